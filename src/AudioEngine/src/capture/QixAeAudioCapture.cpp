/*
 * Controls the life of a capture engine: it creates the platform, starts and stops it on behalf of
 * several users, and hands device and format changes to the underscore-named workers. Init must
 * come before Open, and UnInit before destruction. In async mode start, stop and device changes
 * run as jobs on the a-cap-ctrl thread, otherwise on the caller's thread; Restart uses that thread
 * in either mode. Settings are read from the Varod record, and the platform's device properties
 * are written back to it in UnInit.
 */
#include "capture/QixAeAudioCapture.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "capture/Broadcaster.h"
#include "capture/CapturePlatformFactory.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"
#include "moru/TaskThread.h"

namespace ulmarin {

namespace {
// Gives the wanted and the current format a defined starting value, so GetWaveFormat has something
// to return before a device is opened.
QixWaveFormat ConstructionFormat() {
    QixWaveFormat f{};
    f.dwSize = 28;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.nAvgBytesPerSec = 1000;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    f.dwAudioCsi = 0xFFFFFFFFu;
    f.bNonInterleaved = 1;
    return f;
}
}  // namespace

CQixAeAudioCapture::CQixAeAudioCapture() { InitDefaults(); }

CQixAeAudioCapture::CQixAeAudioCapture(Varod* varod) : audio_varod_(varod) {
    InitDefaults();
    if (varod != nullptr) {
        m_uCallId = varod->m_uEngineId;
        m_uAsyncMode = varod->m_nAsyncMode;
    }
}

void CQixAeAudioCapture::InitDefaults() {
    m_deviceId.Reset();
    m_wantedFormat = ConstructionFormat();
    m_format.Store(m_wantedFormat);
    // One reading serves all four marks, so the callback and processing windows begin at the same
    // instant.
    const uint64_t now = mr_steady_now_ns();
    m_lastCallbackNs = m_callbackWindowStartNs = m_processWindowStartNs = m_processStartNs = now;
}

// Releases only the hooks, the dump file and the interleave buffer. The control thread, the
// platform and the broadcaster are released by UnInit, which therefore has to run first.
CQixAeAudioCapture::~CQixAeAudioCapture() {
    m_iCapture_Count = 0;
    audio_varod_ = nullptr;
    {
        CaptureSpinGuard g(m_processingLock);
        m_hooks.clear();
    }
    CUlmarinDataDumpFile* file = nullptr;
    {
        // The pointer is detached under the lock and the file closed after it, so a thread
        // spinning on m_dumpLock does not wait for file work.
        CaptureSpinGuard g(m_dumpLock);
        file = m_pDumpfile;
        m_pDumpfile = nullptr;
    }
    if (file != nullptr) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::destruct,m_pDumpfile:" << static_cast<const void*>(file));
        CUlmarinDataDumpManager::CloseDataDumpFile(file);
    }
    std::free(m_pInterleaveBuffer);
}

long CQixAeAudioCapture::PlatformTypeFor() const {
    if (audio_varod_ == nullptr) return 1;
    return static_cast<AudioAECAlgorithmType>(audio_varod_->m_nAECType) == AUDIO_AEC_TYPE_BUILTIN ? 0 : 1;
}

int CQixAeAudioCapture::Init() {
    if (audio_varod_ == nullptr) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::Init, audio_varod_ is null");
        return static_cast<int>(TAV_E_POINTER);
    }
    const long type = PlatformTypeFor();
    // A failure here does not fail Init: the engine goes on without a control thread, and RunJob
    // then answers TAV_E_POINTER. A thread left by an earlier Init is used again.
    if (m_pDispatcher == nullptr && CreateUserTaskThread("a-cap-ctrl", &m_pDispatcher, 1, 1, -1, -1) != 0) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::Init, CreateUserTaskThread fail");
        m_pDispatcher = nullptr;
    }
    IQixAeAudioCapturePlatform* p = nullptr;
    if (QixAeCreateCapturePlatformExWithVarod(&p, type, audio_varod_) != 0) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::CQixAeAudioCapture() CreateCapturePlatform erro");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    if (p == nullptr) return static_cast<int>(TAV_E_AUDIO_FAIL);
    m_pLocalAudioCapPlatform = p;
    p->SetSink(this);
    m_pAudioCapPlatformUsing = p;
    // Starts the platform with the device properties stored in the settings record, the same ones
    // UnInit saves back.
    p->SetDeviceProperty(audio_varod_->m_deviceProperty.Load());
    {
        CaptureSpinGuard g(m_receiverLock);
        m_receivers.clear();
    }
    {
        CaptureSpinGuard g(m_transportLock);
        m_localTransports.clear();
    }
    m_bFormatKnown = false;
    raw_data_broadcaster_ = new (std::nothrow) Broadcaster();
    if (raw_data_broadcaster_ == nullptr) return static_cast<int>(TAV_E_AUDIO_FAIL);
    return 0;
}

int CQixAeAudioCapture::UnInit() {
    // The control thread is stopped and joined first, so no queued job can touch the platform,
    // lists or broadcaster while they are taken down.
    if (m_pDispatcher != nullptr) {
        m_pDispatcher->Stop(nullptr);
        if (m_pDispatcher->Join() != 0) {
            QIXAE_TRACE(0, "CQixAeAudioCapture::UnInit, m_Dispatcher_(" << static_cast<const void*>(m_pDispatcher)
                                                                        << ")->Join() fail");
        }
        m_pDispatcher->Destory(0);
        m_pDispatcher = nullptr;
    }
    // Called directly, because RunJob has no thread left to run it on.
    if (m_bStarted) _stopCapture();
    m_bFormatKnown = false;
    {
        CaptureSpinGuard g(m_receiverLock);
        m_receivers.clear();
    }
    {
        CaptureSpinGuard g(m_transportLock);
        m_localTransports.clear();
    }
    if (m_pAudioCapPlatformUsing != nullptr && audio_varod_ != nullptr) {
        // The properties must be saved before the platform is destroyed further down.
        audio_varod_->SetAudioCaptureDeviceProperty(m_pAudioCapPlatformUsing->GetDeviceProperty());
        m_pAudioCapPlatformUsing->SetVarodSink(nullptr);
        m_pAudioCapPlatformUsing->SetSink(nullptr);
    }
    m_pAudioCapPlatformUsing = nullptr;
    // Only the platform made by Init is destroyed. An external one in use was merely detached
    // above and stays with its owner.
    if (m_pLocalAudioCapPlatform != nullptr) {
        m_pLocalAudioCapPlatform->SetVarodSink(nullptr);
        m_pLocalAudioCapPlatform->SetSink(nullptr);
        QixAeDestroyCapturePlatformEx(m_pLocalAudioCapPlatform, 1);
        m_pLocalAudioCapPlatform = nullptr;
    }
    if (raw_data_broadcaster_ != nullptr) {
        raw_data_broadcaster_->Stop();
        QIXAE_TRACE(2, "CQixAeAudioCapture::UnInit, delete raw_data_broadcaster_");
        delete raw_data_broadcaster_;
        raw_data_broadcaster_ = nullptr;
    }
    std::free(m_pInterleaveBuffer);
    // Null and zero make the destructor's free a no-op and leave no stale size behind for a later
    // allocation.
    m_pInterleaveBuffer = nullptr;
    m_nInterleaveBufferSize = 0;
    return 0;
}

int CQixAeAudioCapture::InitParam() {
    if (audio_varod_ == nullptr) return 0;
    m_uTimerInterval = static_cast<uint32_t>(audio_varod_->m_uFrameDurationMs);
    InitParamMacOS(audio_varod_->m_nAECType, audio_varod_->GetNSType(), audio_varod_->GetDAGCTypeParameters());
    UpdateVarod();
    return 0;
}

// A null dagc returns after AEC and NS are set and leaves AGC as it was; InitParam does not look
// at this result and still calls UpdateVarod.
int CQixAeAudioCapture::InitParamMacOS(AudioAECAlgorithmType aec, tagNSType ns, const tagDagcTypeSettings* dagc) {
    SetAECStatus(aec == AUDIO_AEC_TYPE_BUILTIN ? 1 : 0);
    SetNSStatus(ns == NS_TYPE_BUILTIN ? 1 : 0);
    if (dagc == nullptr) return static_cast<int>(TAV_E_AUDIO_FAIL);
    SetAGCStatus(dagc->micAgcType == 1 ? 1 : 0);
    return 0;
}

// Jobs capture this, so the engine has to outlive them; the join in UnInit sees to that. Without a
// control thread the job is not run at all.
int CQixAeAudioCapture::RunJob(std::function<int()> job, bool post) {
    if (m_pDispatcher == nullptr) return static_cast<int>(TAV_E_POINTER);
    auto* ev = new CMrInvokeEvent<>(std::move(job));
    CMrEventQueue* q = m_pDispatcher->GetEventQueue();
    return post ? q->PostEvent(ev, CM_EVENT_PRIORITY_NORMAL) : q->SendEvent(ev);
}

int CQixAeAudioCapture::Open(Audio_DeviceOpenType type) {
    QIXAE_TRACE(2, "CQixAeAudioCapture::Open(), type = " << static_cast<int>(type));
    // Only an engine open is remembered here; other open types start capture without holding it
    // open through this flag.
    if (type == kAudioDeviceOpenEngine) voip_is_started_ = true;
    return StartCapture();
}

int CQixAeAudioCapture::Close(Audio_DeviceOpenType type) {
    if (type == kAudioDeviceOpenEngine) voip_is_started_ = false;
    // A result of 0 can also mean that capture goes on for another user. For example, an engine
    // close with one local transport registered clears voip_is_started_, finds the list non-empty
    // and returns without stopping. A forced close skips the check.
    if (type != kAudioDeviceCloseForce && !CanCloseCapture()) return 0;
    return StopCapture();
}

bool CQixAeAudioCapture::CanCloseCapture() {
    if (voip_is_started_) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::CanCloseCapture(), voip_is_started_ == true");
        return false;
    }
    // The answer is copied out so that the spin lock is already free when the trace is written.
    bool transports;
    {
        CaptureSpinGuard g(m_transportLock);
        transports = !m_localTransports.empty();
    }
    if (transports) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::CanCloseCapture(), m_CaptureLocalDataTransportList.size > 0");
        return false;
    }
    if (raw_data_broadcaster_ != nullptr && raw_data_broadcaster_->GetListenerCount() > 0) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::CanCloseCapture(), raw_data_broadcaster_->GetListenerCount() > 0");
        return false;
    }
    QIXAE_TRACE(2, "CQixAeAudioCapture::CanCloseCapture(), return true;");
    return true;
}

int CQixAeAudioCapture::StartCapture() {
    // Taken before the job is queued, so a time measured from this tick includes the wait in the
    // queue.
    m_uStartTick = static_cast<uint32_t>(get_tick_count());
    if (AsyncMode()) return RunJob([this] { return _startCapture(); }, true);
    return _startCapture();
}

int CQixAeAudioCapture::StopCapture() {
    if (AsyncMode()) return RunJob([this] { return _stopCapture(); }, true);
    return _stopCapture();
}

int CQixAeAudioCapture::SetDevice(QixAEdeviceID* id, QixWaveFormat* format) {
    if (id == nullptr || format == nullptr) {
        QIXAE_TRACE(1, "CQixAeAudioCapture::SetDevice() point erro, return:" << TAV_E_SET_DEVICE_FAILED);
        return static_cast<int>(TAV_E_SET_DEVICE_FAILED);
    }
    {
        // The values are copied into members because the job may run after the caller's id and
        // format are gone. The job carries only this, so a second SetDevice before it runs
        // replaces what it will read.
        std::lock_guard<std::mutex> guard(m_deviceLock);
        CopyDeviceId(&m_deviceId, id);
        m_wantedFormat = *format;  // taken by the device job once capture is stopped
    }
    if (AsyncMode()) return RunJob([this] { return _setDevice(); }, true);
    return _setDevice();
}

void CQixAeAudioCapture::GetDeviceID(QixAEdeviceID* out) {
    std::lock_guard<std::mutex> guard(m_deviceLock);
    CopyDeviceId(out, &m_deviceId);
}

bool CQixAeAudioCapture::IsSameDevice(const QixAEdeviceID* id) {
    // A playback device is refused before the ids are compared, and without a platform in use no
    // device counts as the same.
    if (id == nullptr || m_pAudioCapPlatformUsing == nullptr || id->flow != QIXAE_DEVICE_CAPTURE) return false;
    std::lock_guard<std::mutex> guard(m_deviceLock);
    return CompareDeviceId(m_deviceId, *id);
}

int CQixAeAudioCapture::GetWaveFormat(QixWaveFormat& format) {
    format = m_format.Load();
    return 0;
}

int CQixAeAudioCapture::Restart(bool recreatePlatform) {
    // Posts only in mode 2; in other modes, or without settings, the job goes through SendEvent.
    // Unlike StartCapture, this never runs _restart directly on the caller's thread, so it needs
    // the control thread even in synchronous mode.
    const bool post = audio_varod_ != nullptr && audio_varod_->m_nAsyncMode == 2;
    return RunJob([this, recreatePlatform] { return _restart(recreatePlatform); }, post);
}

void CQixAeAudioCapture::SetExternalCapturePlatform(IQixAeAudioCapturePlatform* platform) {
    if (!AsyncMode()) {
        _setExternalCapturePlatform(platform);
        return;
    }
    // Goes through SendEvent rather than PostEvent, unlike the start, stop and device jobs.
    RunJob(
        [this, platform] {
            _setExternalCapturePlatform(platform);
            return 0;
        },
        false);
}

void CQixAeAudioCapture::SetMetricsSink(IQixAudioMetricsDataSink* sink) {
    m_pMetricsSink = sink;
    if (m_pAudioCapPlatformUsing != nullptr) m_pAudioCapPlatformUsing->SetMetricsDataSink(sink);
}

int CQixAeAudioCapture::SetErrorMessageSink(AudioErrorMessageInterface* sink) {
    // The sink is stored even when no platform is in use, so TAV_E_POINTER here means it was not
    // passed on, not that it was forgotten.
    m_pErrorMessageSink = sink;
    if (m_pAudioCapPlatformUsing == nullptr) return static_cast<int>(TAV_E_POINTER);
    return m_pAudioCapPlatformUsing->SetErrorMessageSink(sink);
}

}  // namespace ulmarin
