/*
 * Plays through a platform supplied from outside rather than one made here. Control calls attach
 * this object as the platform's sink and settle a format; the platform then pulls PCM through
 * OnNeedData, which takes one channel from the receiver, copies it to the others and runs the
 * processing hooks. The two sides meet in the format, loaded and stored as a whole, and in the
 * atomic receiver pointer. The started flag is kept even without a platform, so one set later
 * starts at once.
 */
#include "playback/QixAeAudioExternalPlayback.h"

#include <cstring>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "playback/PlaybackEngineMetrics.h"

namespace ulmarin {

namespace {
// Shared answer of the operations this engine does not support. They leave their reference
// arguments unwritten, so a caller must check the result before reading one.
int NotImpl() { return static_cast<int>(TAV_E_NOTIMPL); }
}  // namespace

CQixAeAudioExternalPlayback::CQixAeAudioExternalPlayback(Varod* varod) {
    // A null varod is allowed and leaves the call id at its initial value.
    if (varod != nullptr) m_uCallId = varod->m_uEngineId;
}

CQixAeAudioExternalPlayback::~CQixAeAudioExternalPlayback() {
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::~CQixAeAudioExternalPlayback()");
    // The application's platform must not call a freed sink.
    if (m_pPlatform != nullptr) m_pPlatform->SetSink(nullptr);
}

int CQixAeAudioExternalPlayback::Init() {
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::Init()");
    // Attaches a platform set before Init; one set afterwards is attached by
    // SetExternalPlayPlatform.
    if (m_pPlatform != nullptr) m_pPlatform->SetSink(this);
    return 0;
}

int CQixAeAudioExternalPlayback::UnInit() {
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::UnInit(), begin");
    if (m_pPlatform != nullptr) {
        m_pPlatform->SetSink(nullptr);
        if (m_bStarted) {
            m_pPlatform->StopPlayback();
            m_bStarted = false;
        }
    }
    // The pointer is dropped, not deleted, as the platform is not owned. Until another is set,
    // Open and Close only change the started flag.
    m_pPlatform = nullptr;
    return 0;
}

int CQixAeAudioExternalPlayback::InitParam() { return NotImpl(); }

int CQixAeAudioExternalPlayback::Open(Audio_DeviceOpenType type) {
    (void)type;
    // A repeated Open neither starts the platform again nor sends a second start record.
    if (m_bStarted) return 0;
    if (m_pPlatform != nullptr) m_pPlatform->StartPlayback();
    m_bStarted = true;
    if (m_pMetricsSink != nullptr) {
        tagQIXAEPlaybackEngineMetrics r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.kind = kPlaybackMetricsStartResult;
        const int size = sizeof r;
        m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &r, size);
    }
    return 0;
}

int CQixAeAudioExternalPlayback::Close(Audio_DeviceOpenType type) {
    (void)type;
    // The sink stays attached, so a later Open can resume without setting the platform again.
    if (m_bStarted && m_pPlatform != nullptr) m_pPlatform->StopPlayback();
    m_bStarted = false;
    return 0;
}

void CQixAeAudioExternalPlayback::SetExternalPlayPlatform(IQixAeAudioPlayPlatform* platform) {
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::CQixAeAudioExternalPlayback(), set external playback platform to: "
                            << static_cast<const void*>(platform));
    // Setting the current platform again must not interrupt a running stream.
    if (platform == m_pPlatform) return;
    if (m_pPlatform != nullptr) {
        m_pPlatform->SetSink(nullptr);
        m_pPlatform->StopPlayback();
    }
    // m_bStarted is left as it was while the old platform is stopped, so the new one takes over
    // the running state below.
    m_pPlatform = platform;
    if (platform == nullptr) return;
    // Starts from the current format, so fields the platform does not fill keep their present
    // values.
    QixWaveFormat f = m_format.Load();
    platform->GetDefaultFormat(&f);
    // Stored before the sink is attached, so the new platform's first pull already works with its
    // own format.
    m_format.Store(f);
    platform->SetSink(this);
    if (m_bStarted) platform->StartPlayback();
}

int CQixAeAudioExternalPlayback::SetDevice(QixAEdeviceID* id, QixWaveFormat* format) {
    if (id == nullptr || format == nullptr) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioExternalPlayback::SetDevice()" << ", pDeviceID = " << static_cast<const void*>(id)
                                                                        << ", pFormat = "
                                                                        << static_cast<const void*>(format)
                                                                        << ", point erro return:"
                                                                        << TAV_E_SET_DEVICE_FAILED);
        return static_cast<int>(TAV_E_SET_DEVICE_FAILED);
    }
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::SetDevice() want format" << " rate = " << format->nSamplesPerSec
                                                                                << ", channels = " << format->nChannels
                                                                                << ", bytes = "
                                                                                << format->nAvgBytesPerSec
                                                                                << ", tag = " << format->formattag
                                                                                << ", bits = "
                                                                                << format->wBitsPerSample);
    // Without a platform this succeeds but records neither the device nor the format.
    if (m_pPlatform == nullptr) return 0;
    m_pPlatform->SetDevice(id);
    QixWaveFormat f = *format;
    // An unsupported format is replaced, not refused. If the caller wants 44100 Hz stereo and the
    // platform's default is 48000 Hz mono, both format and m_format end up as 48000 Hz mono. When
    // no default can be had, the return comes before the stores, so m_format and m_deviceId keep
    // their old values.
    if (!m_pPlatform->IsFormatSupport(f)) {
        // The caller's record receives the platform's default.
        int r = m_pPlatform->GetDefaultFormat(const_cast<QixWaveFormat*>(format));
        if (r != 0) {
            QIXAE_TRACE_THIS(0, "CQixAeAudioExternalPlayback::SetDevice() GetDefaultFormat erro return:" << r);
            return r;
        }
        f = *format;
    }
    m_format.Store(f);
    CopyDeviceId(&m_deviceId, id);
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::SetDevice() the result format" << " rate = " << f.nSamplesPerSec
                                                                                      << ", channels = " << f.nChannels);
    return 0;
}

void CQixAeAudioExternalPlayback::GetDeviceID(QixAEdeviceID* out) {
    if (out != nullptr) CopyDeviceId(out, &m_deviceId);
}

void CQixAeAudioExternalPlayback::SetMetricsSink(IQixAudioMetricsDataSink* sink) {
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::SetMetricsSink() pSink = " << static_cast<const void*>(sink));
    m_pMetricsSink = sink;
}

int CQixAeAudioExternalPlayback::SetErrorMessageSink(AudioErrorMessageInterface*) { return NotImpl(); }
// Only flow decides; the stored m_deviceId is not compared.
bool CQixAeAudioExternalPlayback::IsSameDevice(const QixAEdeviceID* id) { return id != nullptr && id->flow == 5; }
int CQixAeAudioExternalPlayback::SetDigitalVolume(unsigned int) { return NotImpl(); }
int CQixAeAudioExternalPlayback::GetDigitalVolume(unsigned int&) { return NotImpl(); }
int CQixAeAudioExternalPlayback::GetWaveFormat(QixWaveFormat&) { return NotImpl(); }
int CQixAeAudioExternalPlayback::Restart(bool) { return NotImpl(); }
int CQixAeAudioExternalPlayback::SetExclusiveMode(bool) { return NotImpl(); }
int CQixAeAudioExternalPlayback::GetExclusiveMode(bool&) { return NotImpl(); }
void CQixAeAudioExternalPlayback::EnableDump(bool) {}
int CQixAeAudioExternalPlayback::DisposeIOSAudioUnit() { return NotImpl(); }
int CQixAeAudioExternalPlayback::ForceStartOrStopIOSAudioUnit(bool) { return NotImpl(); }
int CQixAeAudioExternalPlayback::SpecialInit4Platform() { return NotImpl(); }

int CQixAeAudioExternalPlayback::AddPlaybackReceiver(IPlaybackReceiver* receiver) {
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::AddPlaybackReceiver " << static_cast<const void*>(receiver));
    // There is one receiver slot, so a new receiver replaces the old one. Null is ignored here;
    // clearing is left to RemovePlaybackReceiver.
    if (receiver != nullptr) m_pReceiver.store(receiver);
    return 0;
}

int CQixAeAudioExternalPlayback::RemovePlaybackReceiver() {
    QIXAE_TRACE_THIS(2, "CQixAeAudioExternalPlayback::RemovePlaybackReceiver");
    // Takes effect from the next pull. A pull that has already loaded the pointer finishes with
    // it, so the receiver must outlive that call.
    m_pReceiver.store(nullptr);
    return 0;
}

int CQixAeAudioExternalPlayback::AddLocalProvider(IPlaybackProviderInterface*) { return NotImpl(); }
int CQixAeAudioExternalPlayback::RemoveLocalProvider(IPlaybackProviderInterface*) { return NotImpl(); }
int CQixAeAudioExternalPlayback::GetPlaybackDelay(int&) { return NotImpl(); }
int CQixAeAudioExternalPlayback::GetSystemCallbackSumDuration(float&) { return NotImpl(); }
int CQixAeAudioExternalPlayback::AddLocalDataTransport(IQixAeAudioDataExternalTransport*, ulmarin::DataExternalTransportType) {
    return NotImpl();
}
int CQixAeAudioExternalPlayback::RemoveLocalDataTransport(IQixAeAudioDataExternalTransport*,
                                                          ulmarin::DataExternalTransportType) {
    return NotImpl();
}

int CQixAeAudioExternalPlayback::OnNeedData(unsigned char* data, int bytes, bool flag) {
    (void)flag;
    // One copy serves the whole pull, so a SetDevice on another thread cannot change the channel
    // count between the size calculation and the spread. The zero-channel check below protects the
    // division.
    const QixWaveFormat fmt = m_format.Load();
    if (data == nullptr || bytes < 1 || fmt.nChannels == 0) return 0;
    if (m_uCallbackCount % 1000 == 0) {
        QIXAE_TRACE(2, "[CheckPoint]" << "[Statistics][Playback]" << "[External playback]Calls OnNeedData getevent_num:"
                                      << m_uCallbackCount);
        if (m_uCallbackCount == 0) {
            QIXAE_TRACE(2, "[External playback]CQixAeAudioExternalPlayback::OnNeedData()"
                               << ", nChannels = " << fmt.nChannels << ", wBitsPerSample = " << fmt.wBitsPerSample
                               << ", nSamplesPerSec = " << fmt.nSamplesPerSec << ", nAvgBytesPerSec = "
                               << fmt.nAvgBytesPerSec << ", nBlockAlign = " << fmt.nBlockAlign
                               << ", formattag = " << fmt.formattag);
        }
    }
    ++m_uCallbackCount;
    // Samples per channel, at 2 bytes each: 1920 bytes of stereo give 1920 / 2 / 2 = 480. Bytes
    // beyond the last whole frame are not counted.
    const int samples = bytes / fmt.nChannels / 2;
    IPlaybackReceiver* receiver = m_pReceiver.load(std::memory_order_acquire);
    // This path reports the whole buffer as filled and skips the processing hooks.
    if (receiver == nullptr) {
        // Nothing to play: silence, not whatever the buffer held before.
        std::memset(data, 0, static_cast<size_t>(bytes));
        return bytes;
    }
    short* s = reinterpret_cast<short*>(data);
    // The receiver writes a single channel packed at the front of the buffer. With stereo that is
    // the first half, which leaves room for the spread.
    int got = receiver->OnPlaybackData(s, samples, fmt.nSamplesPerSec);
    // A negative answer counts as no data, so the pull returns 0.
    if (got < 0) got = 0;
    if (got > samples) got = samples;  // the spread below must stay inside the buffer
    if (fmt.nChannels >= 2 && got >= 1) {
        // Spreads in place from the last sample back, since going forward would overwrite samples
        // not yet read. For stereo with a b c, i = 2 writes c to slots 4 and 5, i = 1 writes b to
        // 2 and 3, and i = 0 writes a to 0 and 1. Starting at i = 0 would put a over b in slot 1.
        for (int i = got - 1; i >= 0; --i)
            for (int c = fmt.nChannels - 1; c >= 0; --c) s[i * fmt.nChannels + c] = s[i];
    }
    // The hooks take a non-const format, so they get a copy and cannot alter fmt, which the return
    // value still needs.
    QixWaveFormat f = fmt;
    SendDataToExternalProcessing(data, got * fmt.nChannels * 2, &f);
    // Can be less than was asked: 240 of 480 stereo samples give 960 of 1920 bytes. The rest of
    // the buffer is not cleared, so the platform must go by this count.
    return got * fmt.nChannels * 2;
}

}  // namespace ulmarin
