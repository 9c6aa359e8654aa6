/*
 * Drives a capture platform that it creates itself and plugs into the base engine, which does the
 * starting, stopping and block handling. Init comes first, SetDevice picks the device and leaves
 * capture stopped, and Open then stores the format in the settings record and starts the base.
 * Blocks arrive through OnData, are counted and go on to the base. Start, stop, data and open-cost
 * events become share-engine records sent straight to the stored sink. The process-sharing flag
 * set by SetDevice decides the format slot, the accepted device flow and whether the open cost is
 * reported.
 */
#include "capture/QixAeAudioSharingCapture.h"

#include "capture/CapturePlatformFactory.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTime.h"

// Every line names the call; the platform in use is handed to the base as an
// application platform, so the base's start leaves the microphone's settings
// (device property, capture format) alone and reports the start result.
#define SHARE_TRACE(level, text)                                                                            \
    QIXAE_TRACE(level, " [Callid=" << m_uCallId << "]" << text << " [cid=" << m_uCallId << "] [this=0x" \
                                   << static_cast<const void*>(this) << "]")

namespace ulmarin {

namespace {
constexpr long kPlatformTypeCoreAudio = 2;
constexpr long kPlatformTypeSystemAudio = 3;
}  // namespace

CQixAeAudioSharingCapture::CQixAeAudioSharingCapture(Varod* varod) : CQixAeAudioCapture(varod), m_varod(varod) {
    QIXAE_TRACE(2, "CQixAeAudioSharingCapture::CQixAeAudioSharingCapture() audio_varod = "
                       << static_cast<const void*>(varod) << " [this=0x" << static_cast<const void*>(this) << "]");
    if (varod != nullptr) {
        m_uCallId = varod->m_uEngineId;
        // The switch is read once, here. DestroyPlatform derives the platform type from this copy
        // again, so the copy must not change while a platform exists.
        m_bSystemAudio = varod->m_bSCKAudioSharinglOnMacEnable.Load() != 0;
    }
    m_uChannelHandlingMode = 2;
}

// Capture stops first, while the base can still reach the platform; then the base lets go of the
// pointer, and only then is the platform destroyed.
CQixAeAudioSharingCapture::~CQixAeAudioSharingCapture() {
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::~CQixAeAudioSharingCapture()");
    // Without UnInit the platform would outlive us still pointing at our sink.
    if (m_pPlatform != nullptr) {
        if (IsStarted()) _stopCapture();
        _setExternalCapturePlatform(nullptr);
        DestroyPlatform();
    }
}

// Call it only after the base has been detached, since the base would otherwise keep a pointer to
// a destroyed platform. The data sink is cleared before the platform goes, so that teardown can't
// deliver a block into this engine.
void CQixAeAudioSharingCapture::DestroyPlatform() {
    if (m_pPlatform == nullptr) return;
    m_pPlatform->SetVarodSink(nullptr);
    m_pPlatform->SetSink(nullptr);
    QixAeDestroyCapturePlatformEx(m_pPlatform, m_bSystemAudio ? kPlatformTypeSystemAudio : kPlatformTypeCoreAudio);
    m_pPlatform = nullptr;
}

// A second Init replaces the platform: the old one is stopped, detached and destroyed before the
// factory is asked again. On failure m_pPlatform stays null, and SetDevice then returns
// TAV_E_POINTER.
int CQixAeAudioSharingCapture::Init() {
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::Init()");
    if (m_pPlatform != nullptr) {
        if (IsStarted()) _stopCapture();
        _setExternalCapturePlatform(nullptr);
        DestroyPlatform();
    }
    IQixAeAudioCapturePlatform* p = nullptr;
    const long type = m_bSystemAudio ? kPlatformTypeSystemAudio : kPlatformTypeCoreAudio;
    const int r = QixAeCreateCapturePlatformExWithVarod(&p, type, m_varod);
    if (r != 0) {
        SHARE_TRACE(0, "CQixAeAudioSharingCapture::Init() CreateCapturePlatform erro");
        delete p;
        return r;
    }
    if (p == nullptr) {
        SHARE_TRACE(0, "CQixAeAudioSharingCapture::Init() pLocalAudioCapPlatform = NULL");
        return static_cast<int>(TAV_E_POINTER);
    }
    m_pPlatform = p;
    p->SetVarodSink(m_varod);
    // Has to be set before the device is opened, because the Mac platform passes the flag into its
    // open and start metrics.
    p->SetShareCaptureFlag(true);
    _setExternalCapturePlatform(p);  // sink, settings record, metrics and error sinks
    return 0;
}

int CQixAeAudioSharingCapture::UnInit() {
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::UnInit(), Begin, m_bStarted = " << IsStarted());
    CQixAeAudioCapture::UnInit();  // stops, empties the lists, detaches the platform in use
    DestroyPlatform();
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::UnInit(), End");
    return 0;
}

int CQixAeAudioSharingCapture::Open(Audio_DeviceOpenType type) {
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::Open() type = " << static_cast<int>(type));
    if (type != kAudioDeviceOpenSharing) return static_cast<int>(TAV_E_NOTIMPL);
    m_uOpenStartTick = static_cast<uint32_t>(get_tick_count());
    const int r = StartCapture();
    // Both ticks are cut to 32 bits and subtracted unsigned, so the cost holds across a wrap:
    // start 0xFFFFFFF0 and end 0x00000010 give 32. Failed starts are measured too.
    const uint32_t cost = static_cast<uint32_t>(get_tick_count()) - m_uOpenStartTick;
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::Open() open cost = " << cost << ", m_bProcessBasedSharing = "
                                                                   << m_bProcessBasedSharing);
    if (m_bProcessBasedSharing) SetMetricsForOpenCost(cost);
    return r;
}

int CQixAeAudioSharingCapture::StartCapture() {
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::StartCapture() begin");
    IQixAeAudioCapturePlatform* p = PlatformInUse();
    // A running capture is refused before the counters and the format slot are touched, so a
    // repeated Open doesn't disturb the figures of the current run.
    if (p == nullptr || IsStarted()) {
        SHARE_TRACE(0, "CQixAeAudioSharingCapture::StartCapture() AudioSharingCapPlatform was not created.");
        return static_cast<int>(TAV_E_START_DEVICE_FAILED);
    }
    m_uCallbacks = 0;
    m_uCountAtReport = 0;
    // The share channel reads its input format from the sharing slot; the
    // system-audio platform's start then writes its fixed format over the
    // first slot.
    // Neither platform takes a caller's format, so the base opens with the
    // platform's default; the engine's own record may still hold the
    // construction placeholder here.
    QixWaveFormat f{};
    if (p->GetDefaultFormat(&f) != 0) GetWaveFormat(f);
    // Filled before the start, so that the format is in place before the first block is delivered.
    // It stays there if the start fails.
    if (m_varod != nullptr) {
        if (m_bProcessBasedSharing) {
            m_varod->m_processSharingFormat.Store(f);
        } else {
            m_varod->m_sharingFormat.Store(f);
        }
    }
    const int r = _startCapture();
    // A start failure keeps its own code; any other error from the base is returned as
    // TAV_E_OPEN_DEVICE_FAILED, so callers can't tell those apart.
    if (r == static_cast<int>(TAV_E_START_DEVICE_FAILED)) {
        SHARE_TRACE(0, "CQixAeAudioSharingCapture::StartCapture() StartCapture erro. return:" << TAV_E_START_DEVICE_FAILED);
        return r;
    }
    if (r != 0) {
        SHARE_TRACE(0, "CQixAeAudioSharingCapture::StartCapture() OpenDevice erro m_format.samplesrate = "
                           << f.nSamplesPerSec << ", return:" << TAV_E_OPEN_DEVICE_FAILED);
        return static_cast<int>(TAV_E_OPEN_DEVICE_FAILED);
    }
    UpdateVarod();
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::StartCapture() end");
    return 0;
}

int CQixAeAudioSharingCapture::Close(Audio_DeviceOpenType type) {
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::Close() type = " << static_cast<int>(type));
    if (type != kAudioDeviceOpenSharing) return static_cast<int>(TAV_E_NOTIMPL);
    return _stopCapture();
}

// Stops capture, moves the platform to the new device and then asks for the default format. The
// query has to come after the platform's SetDevice, because the Mac platform reads the nominal
// rate of the device it was last given.
int CQixAeAudioSharingCapture::SetDevice(QixAEdeviceID* id, QixWaveFormat* format) {
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::SetDevice() begin");
    // Set ahead of the checks below, so the mode holds even when this call fails because Init
    // hasn't run yet.
    if (id != nullptr && id->flow == QIXAE_DEVICE_PROCESS_SHARING_CAPTURE) m_bProcessBasedSharing = true;
    if (m_pPlatform == nullptr) {
        SHARE_TRACE(1, "CQixAeAudioSharingCapture::SetDevice() LocalAudioCapPlatform hasn't been created!");
        return static_cast<int>(TAV_E_POINTER);
    }
    if (id == nullptr) return static_cast<int>(TAV_E_POINTER);
    _stopCapture();
    int r = m_pPlatform->SetDevice(id);
    if (r != 0) {
        SHARE_TRACE(0, "CQixAeAudioSharingCapture::SetDevice() platform setdevice error = " << r);
        return r;
    }
    QixWaveFormat local{};
    QixWaveFormat* f = format != nullptr ? format : &local;
    const int formatResult = PlatformInUse()->GetDefaultFormat(f);
    if (formatResult != 0) {
        SHARE_TRACE(0, "CQixAeAudioSharingCapture::SetDevice() GetDefaultFormat error = " << formatResult);
        // A caller that passed a format gets the error at once. With a null format the device
        // change goes on and the error code is returned at the end.
        if (format != nullptr) return formatResult;
    }
    // The base stores the device and the format (the platform re-reads its
    // default at start when it does not take the format as given).
    r = CQixAeAudioCapture::SetDevice(id, f);
    if (AsyncMode()) r = _setDevice();  // no control thread here: run inline
    if (r != 0) return r;
    SHARE_TRACE(2, "CQixAeAudioSharingCapture::SetDevice() End!");
    return formatResult;
}

// Compares the flow alone; two different devices with the same flow count as the same.
bool CQixAeAudioSharingCapture::IsSameDevice(const QixAEdeviceID* id) {
    if (id == nullptr) return false;
    return id->flow == (m_bProcessBasedSharing ? QIXAE_DEVICE_PROCESS_SHARING_CAPTURE : QIXAE_DEVICE_SHARING_CAPTURE);
}

void CQixAeAudioSharingCapture::EnableDump(bool enable) { (void)enable; }

void CQixAeAudioSharingCapture::SetMetricsSink(IQixAudioMetricsDataSink* sink) {
    m_pShareMetricsSink = sink;
    CQixAeAudioCapture::SetMetricsSink(sink);
}

void CQixAeAudioSharingCapture::OnData(unsigned char* data, int bytes) {
    ++m_uCallbacks;
    CQixAeAudioCapture::OnData(data, bytes);
}

// Without a sink the record is dropped and 0 is returned, so absent metrics don't look like an
// error.
int CQixAeAudioSharingCapture::SendShareRecord(const tagQIXAEShareEngineMetrics& r) {
    if (m_pShareMetricsSink == nullptr) return 0;
    return m_pShareMetricsSink->OnMetricsDataChanged(kQixAeMetricsShareEngine, &r, kShareEngineMetricsSize);
}

int CQixAeAudioSharingCapture::SetMetricsForStartCapture(int result, bool failed, int value, unsigned int, unsigned int,
                                                        short) {
    // Zero initialisation matters: fields this event doesn't use go out as 0.
    tagQIXAEShareEngineMetrics r{};
    r.event = 2;
    r.result = result;
    r.flag = failed ? 1 : 0;
    r.value = value;
    return SendShareRecord(r);
}

int CQixAeAudioSharingCapture::SetMetricsForStartNDKStatus(short status) {
    (void)status;  // not a share-engine event
    return 0;
}

int CQixAeAudioSharingCapture::SetMetricsForStopCapture(int result, bool failed, int value) {
    tagQIXAEShareEngineMetrics r{};
    r.event = 3;
    r.result = result;
    r.flag = failed ? 1 : 0;
    r.value = value;
    return SendShareRecord(r);
}

int CQixAeAudioSharingCapture::SetMetricsForOnData(unsigned int nowMs) {
    (void)nowMs;
    int count = 0;
    GetCaptureCount(count);
    tagQIXAEShareEngineMetrics r{};
    r.event = 5;
    // Frames go out as the difference from the previous report, callbacks as the total since
    // StartCapture. A count of 96000 now and 48000 at the last report sends 48000.
    r.framesSinceReport = static_cast<uint32_t>(count) - m_uCountAtReport;
    r.callbackCount = m_uCallbacks;
    m_uCountAtReport = static_cast<uint32_t>(count);
    return SendShareRecord(r);
}

int CQixAeAudioSharingCapture::SetMetricsForOpenCost(unsigned int cost) {
    tagQIXAEShareEngineMetrics r{};
    r.event = 6;
    r.openCostMs = cost;
    return SendShareRecord(r);
}

}  // namespace ulmarin
