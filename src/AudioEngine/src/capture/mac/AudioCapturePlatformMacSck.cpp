#include "capture/mac/AudioCapturePlatformMacSck.h"

#include <new>

#include "capture/IQixAeAudioDataSink.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"

#define SCKP_TRACE(level, body)                                                                  \
    QIXAE_TRACE(level, "[MACOSX ]: callID = " << m_uCallId << "," << body << " [this=0x"           \
                                              << static_cast<const void*>(this) << "]")

namespace {

std::string MaskedName(const QixAEdeviceID& d) {
    const uint32_t n = d.nFriendlyNameLen < QIXAE_DEVICE_TEXT_LEN ? d.nFriendlyNameLen : QIXAE_DEVICE_TEXT_LEN;
    return MaskNameForLog(std::string(d.sFriendlyName, n));
}

QixWaveFormat SystemAudioFormat() {
    QixWaveFormat f{};
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.nAvgBytesPerSec = 384000;
    f.nBlockAlign = 8;
    f.wBitsPerSample = 32;
    return f;
}

}  // namespace

QixAeAudioCapturePlatformMacSck::QixAeAudioCapturePlatformMacSck(ulmarin::Varod* varod) {
    m_deviceId.Reset();  // Bluetooth mode -1, form factor -1, 44100 Hz
    if (varod != nullptr) {
        m_varod = varod;
        m_uCallId = varod->m_uEngineId;
    }
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::QixAeAudioCapturePlatformMacSck End");
}

QixAeAudioCapturePlatformMacSck::~QixAeAudioCapturePlatformMacSck() {
    // The session must not keep us as its data source.
    if (m_pSckAudioInstance != nullptr) StopCapture();
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::~QixAeAudioCapturePlatformMacSck End");
}

void QixAeAudioCapturePlatformMacSck::SetVarodSink(ulmarin::Varod* varod) {
    if (varod == nullptr) return;
    m_varod = varod;
    m_uCallId = varod->m_uEngineId;
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::SetVarodSink End");
}

bool QixAeAudioCapturePlatformMacSck::IsFormatSupport(const QixWaveFormat& format) {
    (void)format;
    return false;
}

int QixAeAudioCapturePlatformMacSck::GetDefaultFormat(QixWaveFormat* format) {
    if (format == nullptr) return 0;
    QixWaveFormat f = SystemAudioFormat();
    f.dwSize = 28;
    f.formattag = 1;
    *format = f;
    return 0;
}

int QixAeAudioCapturePlatformMacSck::OpenDevice(QixWaveFormat* format) {
    (void)format;
    return 0;
}

int QixAeAudioCapturePlatformMacSck::CloseDevice() { return 0; }

int QixAeAudioCapturePlatformMacSck::StartCapture() {
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::StartCapture Begin");
    if (m_varod != nullptr) m_varod->m_sharingFormat.Store(SystemAudioFormat());
    InitScreenCaptureAudio();
    StartScreenCaptureAudio();  // no facade: traced only
    return 0;
}

int QixAeAudioCapturePlatformMacSck::StopCapture() {
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::StopCapture");
    StopScreenCaptureAudio();
    UnInitScreenCaptureAudio();
    return 0;
}

int QixAeAudioCapturePlatformMacSck::InitScreenCaptureAudio() {
    if (m_pSckAudioInstance == nullptr) m_pSckAudioInstance = new (std::nothrow) QixAeScreenCaptureAudioInterface();
    if (m_pSckAudioInstance == nullptr) return static_cast<int>(TAV_E_FAIL);
    m_pSckAudioInstance->SCKAudioengine_Init();
    m_pSckAudioInstance->SCKAudioengine_SetCallId(m_uCallId);
    m_pSckAudioInstance->SCKAudioengine_SetDataStorePtr(this);
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::InitScreenCaptureAudio() with"
                      << static_cast<const void*>(m_pSckAudioInstance) << "end");
    return 0;
}

int QixAeAudioCapturePlatformMacSck::StartScreenCaptureAudio() {
    if (m_pSckAudioInstance == nullptr) {
        SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::StartScreenCaptureAudio() m_pSckAudioInstance null");
        return static_cast<int>(TAV_E_FAIL);
    }
    m_pSckAudioInstance->SCKAudioengine_StartCaptureScreenAduio();
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::StartScreenCaptureAudio(), end");
    return 0;
}

int QixAeAudioCapturePlatformMacSck::StopScreenCaptureAudio() {
    if (m_pSckAudioInstance == nullptr) {
        SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::StopScreenCaptureAudio() m_pSckAudioInstance null");
        return static_cast<int>(TAV_E_FAIL);
    }
    m_pSckAudioInstance->SCKAudioengine_StopCaptureScreenAduio();
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::StopScreenCaptureAudio(), end");
    return 0;
}

int QixAeAudioCapturePlatformMacSck::UnInitScreenCaptureAudio() {
    if (m_pSckAudioInstance == nullptr) {
        SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::UnInitScreenCaptureAudio() m_pSckAudioInstance null");
        return static_cast<int>(TAV_E_FAIL);
    }
    m_pSckAudioInstance->SCKAudioengine_SetDataStorePtr(nullptr);
    m_pSckAudioInstance->SCKAudioengine_UnInit();
    delete m_pSckAudioInstance;
    m_pSckAudioInstance = nullptr;
    SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::UnInitScreenCaptureAudio(), end");
    return 0;
}

int QixAeAudioCapturePlatformMacSck::SetDevice(const QixAEdeviceID* device) {
    const std::string oldName = MaskedName(m_deviceId);
    std::string newName;
    if (device != nullptr && CompareDeviceId(*device, m_deviceId)) {
        SCKP_TRACE(2, "QixAeAudioCapturePlatformMacSck::SetDevice, same device");
        return 0;
    }
    if (device != nullptr) {
        const uint32_t n = device->nCoreIDLen < QIXAE_DEVICE_TEXT_LEN ? device->nCoreIDLen : QIXAE_DEVICE_TEXT_LEN;
        m_deviceUID.assign(device->sCoreID, n);
        newName = MaskedName(*device);
        PrintDevice(*device, newName.c_str());
        m_uWaveId = device->dwWaveID;
    } else {
        SCKP_TRACE(0, "QixAeAudioCapturePlatformMacSck::SetDevice, pDeviceID is NULL or sCoreID is NULL!");
    }
    QIXAE_TRACE(2, " [Callid=" << m_uCallId << "]" << "[CheckPoint]" << "[Capture]" << "Set Device, origin device name is "
                               << oldName << ",  it wants to set to " << newName << " , result is " << 0
                               << " [cid=" << m_uCallId << "]");
    if (device != nullptr) CopyDeviceId(&m_deviceId, device);
    m_deviceId.flow = QIXAE_DEVICE_SHARING_CAPTURE;
    return 0;
}

void QixAeAudioCapturePlatformMacSck::PrintDevice(QixAEdeviceID device, const char* maskedName) {
    auto text = [](const char* s, uint32_t len) {
        return std::string(s, len < QIXAE_DEVICE_TEXT_LEN ? len : QIXAE_DEVICE_TEXT_LEN);
    };
    SCKP_TRACE(2, ",QixAeAudioCapturePlatformMacSck::PrintDevice() "
                      << ",flow:" << device.flow << ",dwWaveID:" << device.dwWaveID << ",sFriendlyName:"
                      << (maskedName != nullptr ? maskedName : "") << ",sCoreID:"
                      << text(device.sCoreID, device.nCoreIDLen) << ",sGUID:" << text(device.sGUID, device.nGUIDLen)
                      << ",sInterfaceID:" << text(device.sInterfaceID, device.nInterfaceIDLen));
}

bool QixAeAudioCapturePlatformMacSck::IsDeviceSet(const QixAEdeviceID* device) {
    (void)device;
    return true;
}

int QixAeAudioCapturePlatformMacSck::SetSink(IQixAeAudioDataSink* sink) {
    ulmarin::CaptureSpinGuard g(m_sinkLock);
    m_pSink = sink;
    return 0;
}

void QixAeAudioCapturePlatformMacSck::SetMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    CaptureMetricManager::SetMetricsDataSink(sink);
}

int QixAeAudioCapturePlatformMacSck::SetErrorMessageSink(AudioErrorMessageInterface* sink) {
    m_pErrorSink = sink;
    return 0;
}

int QixAeAudioCapturePlatformMacSck::WriteRecordedAudioData(void* data, unsigned int bytes) {
    ulmarin::CaptureSpinGuard g(m_sinkLock);
    if (m_pSink != nullptr && data != nullptr && bytes > 0)
        m_pSink->OnData(static_cast<unsigned char*>(data), static_cast<int>(bytes));
    return 0;
}

int QixAeAudioCapturePlatformMacSck::OnMetricsDataChanged(eMetricsErrorType kind, unsigned int code) {
    const uint32_t status = kind >= 0 ? TavSckFailureCode(static_cast<unsigned int>(kind)) : 0u;
    return SendCaptureErrorNotification(&m_deviceId, static_cast<int>(status), static_cast<long>(code), 0, 0);
}
