/*
 * Captures from a Core Audio device through a record channel that is created when the device is
 * opened and deleted when capture stops. SetDevice stores the device's UID and ID, OpenDevice
 * builds the channel and fills in the real channel count and rate, and StartCapture runs it; after
 * a stop, OpenDevice is needed again. Recorded blocks enter through WriteRecordedAudioData and go
 * to the data sink under the same spin lock that guards a sink change. A channel error in open,
 * start or stop is returned and also sent as an error notification.
 */
#include "capture/mac/AudioCapturePlatformMac.h"

#include <cstring>
#include <new>
#include <string>

#include "capture/IQixAeAudioDataSink.h"
#include "capture/mac/AudioUnitRecordChannel.h"
#include "capture/mac/RecordChannelTrace.h"
#include "foundation/Varod.h"
#include "moru/MrSampleConvert.h"
#include "vintrel/Vintrel.h"

namespace {

// The text is taken by length, not up to a terminator. Capping the length at QIXAE_DEVICE_TEXT_LEN
// keeps a larger value in the record from causing a read beyond that many characters.
std::string MaskedName(const QixAEdeviceID& d) {
    const uint32_t n = d.nFriendlyNameLen < QIXAE_DEVICE_TEXT_LEN ? d.nFriendlyNameLen : QIXAE_DEVICE_TEXT_LEN;
    return MaskNameForLog(std::string(d.sFriendlyName, n));
}

}  // namespace

QixAeAudioCapturePlatformMac::QixAeAudioCapturePlatformMac(ulmarin::Varod* varod) {
    if (varod != nullptr) {
        m_pVarod = varod;
        m_uCallID = varod->m_uEngineId;
    }
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::QixAeAudioCapturePlatformMac end.");
}

// The order matters. Clearing the sink under the lock waits for a block in delivery and drops
// later ones, so nothing reaches the sink while the channel is taken down. The UID is released
// last because the channel was given it in Init.
QixAeAudioCapturePlatformMac::~QixAeAudioCapturePlatformMac() {
    {
        ulmarin::CaptureSpinGuard g(m_SinkMutex);
        m_pDataSink = nullptr;
    }
    QixAeAudioCapturePlatformMac::CloseDevice();
    if (m_DeviceUID != nullptr) CFRelease(m_DeviceUID);
    m_DeviceUID = nullptr;
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::~QixAeAudioCapturePlatformMac end.");
}

void QixAeAudioCapturePlatformMac::SetVarodSink(ulmarin::Varod* varod) {
    if (varod == nullptr) return;
    m_pVarod = varod;
    m_uCallID = varod->m_uEngineId;
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::SetVarodSink end, callid:"
                                      << m_uCallID << ", varod:" << static_cast<const void*>(varod));
}

bool QixAeAudioCapturePlatformMac::IsFormatSupport(const QixWaveFormat& format) {
    (void)format;
    return false;
}

// Reports the device's nominal rate with 32-bit samples. If the rate can't be read, the last one
// read successfully is used and the call still returns 0: after an earlier 44100, a failed query
// yields 44100. With no such rate it fails and tells the metrics and error sinks. A null format
// returns 0 without a query.
int QixAeAudioCapturePlatformMac::GetDefaultFormat(QixWaveFormat* format) {
    if (format == nullptr) return 0;
    std::memset(format, 0, sizeof *format);
    AudioObjectPropertyAddress a{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    OSStatus err = AudioObjectGetPropertyData(m_DeviceID, &a, 0, nullptr, &size, &rate);
    if (err == 0) {
        format->nSamplesPerSec = static_cast<uint32_t>(rate);
        m_dNominalSampleRate = rate;
    } else {
        QIXAE_MAC_TRACE_PLAIN(0, "QixAeAudioCapturePlatformMac::GetDefaultFormat, call AudioHardwareServiceGetPropertyData failed, err = " << err);
        if (m_dNominalSampleRate > 0) {
            format->nSamplesPerSec = static_cast<uint32_t>(m_dNominalSampleRate);
        } else {
            UpdateOpenDevMetrics(static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED), err, false, 3600000, 0);
            SendCaptureErrorNotification(&m_DeviceRecord, static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED), err,
                                         ErrorDetail(), 0);
            QIXAE_MAC_TRACE_PLAIN(1, "QixAeAudioCapturePlatformMac::GetDefaultFormat fail, err = " << err);
            return static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED);
        }
    }
    format->dwSize = 28;
    format->wBitsPerSample = 32;
    // Before OpenDevice there is no channel to ask, so 1 is assumed, and the count can change once
    // the device is open. With 2 channels at 48000 Hz, nBlockAlign is 8 and nAvgBytesPerSec
    // 384000.
    format->nChannels = static_cast<uint16_t>(m_RecordChannel != nullptr ? m_RecordChannel->GetDeviceChnNum() : 1);
    format->formattag = 1;
    format->nBlockAlign = static_cast<uint16_t>(4 * format->nChannels);
    format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
    return 0;
}

// The format goes in as the wanted one and comes out as the opened one. An existing channel is
// kept and not initialised again, so a second open without a stop leaves the rate as passed and
// refreshes the channel data and sizes.
int QixAeAudioCapturePlatformMac::OpenDevice(QixWaveFormat* format) {
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::OpenDevice, begin.");
    if (format == nullptr || m_DeviceUID == nullptr) {
        CloseDevice();
        m_uOpenChannels = 0;
        m_dOpenSampleRate = 0;
        QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac param wrong.");
        return static_cast<int>(TAV_E_POINTER);
    }
    int result = 0;
    OSStatus initErr = 0;
    if (m_RecordChannel == nullptr) {
        m_RecordChannel = new (std::nothrow) CAudioUnitRecordChannel();
        if (m_RecordChannel == nullptr) return static_cast<int>(TAV_E_OPEN_DEVICE_FAILED);
        // The channel reports its own failures through the same intake.
        m_RecordChannel->SetMetricsDataSink(m_pMetricsSink);
        // Init can write another rate back into this local copy. If 48000 was wanted and 44100
        // comes back, the comparison below notices it and format leaves with 44100.
        UInt32 rate = format->nSamplesPerSec;
        initErr = m_RecordChannel->Init(rate, 10, m_InitDeviceID, m_DeviceUID, this, m_pErrorMessageSink.load(),
                                        &m_DeviceRecord, m_pVarod);
        if (initErr != 0) {
            QIXAE_MAC_TRACE_PLAIN(0, "QixAeAudioCapturePlatformMac::OpenDevice, m_RecordChannel init failed!");
            result = static_cast<int>(TAV_E_OPEN_DEVICE_FAILED);
            // A channel that failed to initialise isn't kept, so the next OpenDevice tries again
            // with a new one.
            delete m_RecordChannel;
            m_RecordChannel = nullptr;
        }
        if (rate != format->nSamplesPerSec) {
            QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::OpenDevice, samplerate is different, want:"
                                              << format->nSamplesPerSec << ", indeed:" << rate);
            format->nSamplesPerSec = rate;
        }
    }
    if (m_RecordChannel != nullptr) {
        format->nChannels = static_cast<uint16_t>(m_RecordChannel->GetDeviceChnNum());
        format->bNonInterleaved = m_RecordChannel->GetDeviceDataNonInterleavedFlag() ? 1 : 0;
    } else {
        format->nChannels = 1;
    }
    // A frame counts all channels, also when they are delivered in separate buffers. One channel
    // of 32 bits at 44100 Hz gives 4 and 176400.
    format->nBlockAlign = static_cast<uint16_t>(uint32_t{format->nChannels} * (format->wBitsPerSample / 8));
    format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::OpenDevice, micChannel Number = "
                                      << format->nChannels << " nAvgBytesPerSec = " << format->nAvgBytesPerSec);
    m_uOpenChannels = format->nChannels;
    m_dOpenSampleRate = format->nSamplesPerSec;
    m_format = *format;
    UpdateOpenDevMetrics(result, initErr, GetShareCaptureFlag(), 3600000, 0);
    QIXAE_TRACE(2, " [Callid=" << m_uCallID << "]" << "[CheckPoint]" << "[Capture]" << "Open Device, it open "
                               << MaskedName(m_DeviceRecord) << " with sample rate =  " << format->nSamplesPerSec
                               << ", channels =  " << format->nChannels << ", bitspersample = " << format->wBitsPerSample
                               << ",  average byes = " << format->nAvgBytesPerSec << ", blockalign = "
                               << format->nBlockAlign << ", formattag = " << format->formattag << ",  result is "
                               << result << " [cid=" << m_uCallID << "]");
    if (initErr != 0) SendCaptureErrorNotification(&m_DeviceRecord, result, initErr, ErrorDetail(), 0);
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::OpenDevice end.");
    return result;
}

// Returns 0 even when StopCapture fails, which it does whenever no channel exists, so closing a
// device that isn't open is no error for the caller.
int QixAeAudioCapturePlatformMac::CloseDevice() {
    StopCapture();
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::CloseDevice, end.");
    return 0;
}

int QixAeAudioCapturePlatformMac::StartCapture() {
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::StartCapture, begin");
    if (m_DeviceUID == nullptr) {
        QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::StartCapture , device is NULL");
        return static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED);
    }
    // A denied microphone is reported, but the start goes on; the return value depends on the
    // channel alone.
    if (!CanAccessMicrophone()) {
        SendCaptureErrorNotification(&m_DeviceRecord, static_cast<int>(TAV_E_MIC_ACCESS_DENIED), 0, ErrorDetail(), 0);
    }
    int result = 0;
    OSStatus err = 0;
    // There is no channel before a successful OpenDevice or after a stop. err stays 0 in that
    // case, so the failure is returned but not sent as a notification.
    if (m_RecordChannel == nullptr) {
        QIXAE_MAC_TRACE_PLAIN(0, "QixAeAudioCapturePlatformMac::StartCapture, m_RecordChannel is null");
        result = static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED);
    } else {
        err = m_RecordChannel->StartRecordChannel();
        if (err != 0) {
            result = static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED);
            QIXAE_MAC_TRACE_PLAIN(0, "QixAeAudioCapturePlatformMac::StartCapture, call StartRecordChannel fail, err = " << err);
        }
    }
    UpdateStartMetrics(result, err, GetShareCaptureFlag(), 3600000);
    QIXAE_TRACE(2, " [Callid=" << m_uCallID << "]" << "[CheckPoint]" << "[Capture]" << "Start Capture, result is "
                               << result << " [cid=" << m_uCallID << "]");
    if (err != 0) SendCaptureErrorNotification(&m_DeviceRecord, result, err, ErrorDetail(), 0);
    return result;
}

// Deletes the channel even if its stop gave an error, so the object ends up without one and
// OpenDevice must come before the next start. Without a channel the failure code is returned.
int QixAeAudioCapturePlatformMac::StopCapture() {
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::StopCapture, begin.");
    int result = 0;
    OSStatus err = 0;
    if (m_RecordChannel != nullptr) {
        err = m_RecordChannel->StopRecordChannel();
        result = err != 0 ? static_cast<int>(TAV_E_CAPTURE_UNIT_STOP_FAILED) : 0;
        delete m_RecordChannel;
        m_RecordChannel = nullptr;
    } else {
        QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::StopCapture, m_RecordChannel is NULL");
        result = static_cast<int>(TAV_E_CAPTURE_UNIT_STOP_FAILED);
    }
    QIXAE_TRACE(2, " [Callid=" << m_uCallID << "]" << "[CheckPoint]" << "[Capture]" << "Stop Capture, result is "
                               << result << " [cid=" << m_uCallID << "]");
    if (err != 0) SendCaptureErrorNotification(&m_DeviceRecord, result, err, ErrorDetail(), 0);
    return result;
}

// With an open channel, that channel is moved to the new UID; otherwise the UID and ID wait for
// the next OpenDevice. Passing the device already set returns early and leaves the channel alone.
int QixAeAudioCapturePlatformMac::SetDevice(const QixAEdeviceID* device) {
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::SetDevice, begin.");
    const std::string oldName = MaskedName(m_DeviceRecord);
    if (device == nullptr) {
        QIXAE_MAC_TRACE_PLAIN(0, "QixAeAudioCapturePlatformMac::SetDevice, pDeviceID is NULL or sCoreID is NULL!");
    } else if (CompareDeviceId(*device, m_DeviceRecord)) {
        QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::SetDevice, same device");
        return 0;
    } else {
        if (m_DeviceUID != nullptr) CFRelease(m_DeviceUID);
        // One byte longer than the capped length and zeroed, so the string is terminated even when
        // the ID fills the whole field. The CFString can still come out null, for instance for
        // invalid UTF-8, and OpenDevice and StartCapture then refuse to run.
        char uid[QIXAE_DEVICE_TEXT_LEN + 1] = {};
        const uint32_t n = device->nCoreIDLen < QIXAE_DEVICE_TEXT_LEN ? device->nCoreIDLen : QIXAE_DEVICE_TEXT_LEN;
        std::memcpy(uid, device->sCoreID, n);
        m_DeviceUID = CFStringCreateWithCString(kCFAllocatorDefault, uid, kCFStringEncodingUTF8);
        PrintDevice(*device, MaskedName(*device).c_str());
        m_DeviceID = device->dwWaveID;
    }
    if (m_RecordChannel != nullptr) {
        if (!CanAccessMicrophone()) {
            QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::SetDevice, CANNOT Access Microphone!");
            SendCaptureErrorNotification(&m_DeviceRecord, static_cast<int>(TAV_E_MIC_ACCESS_DENIED), 0, ErrorDetail(), 0);
        }
        m_RecordChannel->ReSetDevice(m_DeviceUID, &m_DeviceRecord);
    } else {
        QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::SetDevice, m_RecordChannel is NULL");
    }
    if (device != nullptr) {
        QIXAE_TRACE(2, " [Callid=" << m_uCallID << "]" << "[CheckPoint]" << "[Capture]" << "Set Device, origin device name is "
                                   << oldName << ",  it wants to set to " << MaskedName(*device) << " , result is " << 0
                                   << " [cid=" << m_uCallID << "]");
    } else {
        QIXAE_TRACE(2, " [Callid=" << m_uCallID << "]" << "[CheckPoint]" << "[Capture]" << "Set Device, origin device name is "
                                   << oldName << " , result is " << 0 << " [cid=" << m_uCallID << "]");
    }
    // Copied last: up to here the record describes the previous device, which the comparison above
    // needs.
    CopyDeviceId(&m_DeviceRecord, device);
    return 0;
}

// Compares the core ID with the stored UID only; name, flow and numeric ID don't count. False
// while no UID is set.
bool QixAeAudioCapturePlatformMac::IsDeviceSet(const QixAEdeviceID* device) {
    if (device == nullptr || m_DeviceUID == nullptr) return false;
    char uid[QIXAE_DEVICE_TEXT_LEN + 1] = {};
    const uint32_t n = device->nCoreIDLen < QIXAE_DEVICE_TEXT_LEN ? device->nCoreIDLen : QIXAE_DEVICE_TEXT_LEN;
    std::memcpy(uid, device->sCoreID, n);
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, uid, kCFStringEncodingUTF8);
    if (s == nullptr) return false;
    const bool same = CFStringCompare(s, m_DeviceUID, 0) == kCFCompareEqualTo;
    CFRelease(s);
    return same;
}

// WriteRecordedAudioData holds this lock for the whole OnData call, so once SetSink returns, no
// delivery to the old sink is under way. A sink must not call SetSink from OnData, as it would ask
// for a lock its own thread already holds.
int QixAeAudioCapturePlatformMac::SetSink(IQixAeAudioDataSink* sink) {
    {
        ulmarin::CaptureSpinGuard g(m_SinkMutex);
        m_pDataSink = sink;
    }
    QIXAE_MAC_TRACE(2, m_uCallID, "QixAeAudioCapturePlatformMac::SetSink, sink:" << static_cast<const void*>(sink));
    return 0;
}

// Three places need the sink: the member for channels that OpenDevice creates later, the metrics
// base class, and a channel that already exists.
void QixAeAudioCapturePlatformMac::SetMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    m_pMetricsSink = sink;
    CaptureMetricManager::SetMetricsDataSink(sink);
    if (m_RecordChannel != nullptr) m_RecordChannel->SetMetricsDataSink(sink);
}

int QixAeAudioCapturePlatformMac::SetErrorMessageSink(AudioErrorMessageInterface* sink) {
    m_pErrorMessageSink = sink;
    QIXAE_MAC_TRACE(2, m_uCallID, ",QixAeAudioCapturePlatformMac::SetErrorMessageSink, sink:" << static_cast<const void*>(sink));
    return 0;
}

// The block is passed on without a copy here, and dropped when no sink is set; the result is 0
// either way.
int QixAeAudioCapturePlatformMac::WriteRecordedAudioData(void* data, unsigned int bytes) {
    ulmarin::CaptureSpinGuard g(m_SinkMutex);
    if (m_pDataSink != nullptr) m_pDataSink->OnData(static_cast<unsigned char*>(data), static_cast<int>(bytes));
    return 0;
}

// Values are scaled by 32767.5 and cut toward zero: 0.5 gives 16383.75 and so 16383, and 1.0 gives
// 32767, which still fits a short.
void QixAeAudioCapturePlatformMac::Convert_Float32_Int16(const float* in, short* out, unsigned n) {
    mr_sample::FloatToS16(in, out, n, 32767.5f, mr_sample::Rounding::kTowardZero);
}

// The caller passes the name already masked, and the core ID is masked here. The GUID and
// interface ID appear as fixed asterisks, so the log shows neither their value nor their length.
void QixAeAudioCapturePlatformMac::PrintDevice(const QixAEdeviceID& d, const char* maskedName) {
    QIXAE_MAC_TRACE(2, m_uCallID, ",QixAeAudioCapturePlatformMac::PrintDevice() " << ",flow:" << d.flow << ",dwWaveID:"
                                      << d.dwWaveID << ",sFriendlyName:" << maskedName << ",sCoreID:"
                                      << MaskNameForLog(std::string(d.sCoreID, d.nCoreIDLen < QIXAE_DEVICE_TEXT_LEN ? d.nCoreIDLen : QIXAE_DEVICE_TEXT_LEN))
                                      << ",sGUID:" << "******" << ",sInterfaceID:" << "******");
}
