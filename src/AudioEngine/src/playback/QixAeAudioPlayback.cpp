// Life cycle, control thread and pass-through operations of the speaker engine.
#include "playback/QixAeAudioPlayback.h"

#include <cstring>

#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrEvent.h"
#include "playback/PlaybackPlatformFactory.h"

namespace ulmarin {

namespace {
int Code(uint32_t c) { return static_cast<int>(c); }
}  // namespace

CQixAeAudioPlayback::CQixAeAudioPlayback(Varod* varod) : m_pVarod(varod) {
    QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::CQixAeAudioPlayback begin");
    ResetFormat();
    if (varod != nullptr) {
        m_uCallId = varod->m_uEngineId;
        m_uAsyncMode = static_cast<uint32_t>(varod->m_nAsyncMode.Load());
    }
    m_transports.reserve(16);
    m_interleave.assign(2 * kScratchBytes, 0);
    std::memset(m_scratch, 0, sizeof m_scratch);
    m_dumpHeader.format = "short16";
    ResetMetricsForSystemCallbackOrProcessing();
    QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::CQixAeAudioPlayback end");
}

CQixAeAudioPlayback::~CQixAeAudioPlayback() {
    // An engine deleted without UnInit (the device manager does so when its
    // set-up fails) would leave its control thread running and its platform
    // pointing at a freed sink.
    if (m_pDispatcher != nullptr || m_pLocalAudioPlaybackPlatform != nullptr ||
        m_pAudioPlaybackPlatformUsing.load() != nullptr) {
        UnInit();
    }
    m_pVarod = nullptr;
    CUlmarinDataDumpFile* f = m_pDumpfile.exchange(nullptr);
    if (f != nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::destruct, m_pDumpfile:" << static_cast<const void*>(f));
        CUlmarinDataDumpManager::CloseDataDumpFile(f);
    }
    ClosePendingDump();
    DropQueue(true);
}

void CQixAeAudioPlayback::ClosePendingDump() {
    CUlmarinDataDumpFile* f = m_pDumpClosePending.exchange(nullptr);
    if (f != nullptr) CUlmarinDataDumpManager::CloseDataDumpFile(f);
}

void CQixAeAudioPlayback::ResetFormat() {
    QixWaveFormat f{};
    f.nChannels = 1;
    f.dwAudioCsi = 0xFFFFFFFFu;
    f.bNonInterleaved = 1;
    m_format.Store(f);
}

void CQixAeAudioPlayback::DropQueue(bool zeroDelay) {
    m_mediaLock.Lock();
    for (CQixAeMediaBlock* b : m_mediaQueue) b->ReleaseReference();
    m_mediaQueue.clear();
    if (zeroDelay) m_lDelay = 0;
    m_mediaLock.UnLock();
}

int CQixAeAudioPlayback::PostOrSend(ICmEvent* ev, bool post) {
    if (m_pDispatcher == nullptr) {
        delete ev;
        return Code(TAV_E_POINTER);
    }
    CMrEventQueue* q = m_pDispatcher->GetEventQueue();
    return post ? q->PostEvent(ev, CM_EVENT_PRIORITY_NORMAL) : q->SendEvent(ev);
}

int CQixAeAudioPlayback::RunJob(int (CQixAeAudioPlayback::*job)(), bool post) {
    if (!Async()) return (this->*job)();
    return PostOrSend(new CMrInvokeEvent<>([this, job] { return (this->*job)(); }), post);
}

int CQixAeAudioPlayback::Init() {
    SetRingtoneDataProvider(nullptr);
    if (CreateUserTaskThread("a-pb-ctrl", &m_pDispatcher, 1, 1, -1, -1) != 0) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::Init, CreateUserTaskThread fail");
        m_pDispatcher = nullptr;
    }
    IQixAeAudioPlayPlatform* p = nullptr;
    if (QixAeCreatePlaybackPlatform(&p, m_pVarod, -1) != 0) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::CQixAeAudioPlayback() QixAeCreatePlaybackPlatform fail.");
        return Code(TAV_E_AUDIO_FAIL);
    }
    if (p == nullptr) return Code(TAV_E_AUDIO_FAIL);
    m_pLocalAudioPlaybackPlatform = p;
    p->SetSink(this);
    m_pAudioPlaybackPlatformUsing.store(p);
    if (m_pVarod != nullptr) {
        p->SetDeviceProperty(m_pVarod->m_deviceProperty.Load());
        m_uCallId = m_pVarod->m_uEngineId;
    }
    m_bFormatKnown = false;
    return 0;
}

int CQixAeAudioPlayback::UnInit() {
    SetRingtoneDataProvider(nullptr);
    if (m_pDispatcher != nullptr) {
        m_pDispatcher->Stop(nullptr);
        if (m_pDispatcher->Join() != 0) {
            QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::UnInit, m_Dispatcher_(" << "thread" << ")->Join() fail");
        }
        m_pDispatcher->Destory(0);
        m_pDispatcher = nullptr;
    } else {
        QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::UnInit, m_pDispatcher == nullptr");
    }
    if (m_bStarted) _stopRender();
    m_bFormatKnown = false;
    QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::UnInit, release the media queue");
    DropQueue(false);
    IQixAeAudioPlayPlatform* using_ = m_pAudioPlaybackPlatformUsing.exchange(nullptr);
    if (using_ != nullptr) {
        if (m_pVarod != nullptr) m_pVarod->SetAudioPlaybackDeviceProperty(using_->GetDeviceProperty());
        using_->SetVarodSink(nullptr);
        using_->SetSink(nullptr);
    }
    if (m_pLocalAudioPlaybackPlatform != nullptr) {
        QixAeDestroyPlaybackPlatform(m_pLocalAudioPlaybackPlatform, 1);
        m_pLocalAudioPlaybackPlatform = nullptr;
    }
    return 0;
}

int CQixAeAudioPlayback::InitParam() {
    UpdateVarod();
    return 0;
}

int CQixAeAudioPlayback::Open(Audio_DeviceOpenType type) {
    if (type == kAudioDeviceOpenEngine) m_bPlainOpen = true;
    return StartRender();
}

int CQixAeAudioPlayback::Close(Audio_DeviceOpenType type) {
    if (type == kAudioDeviceOpenEngine) {
        m_bPlainOpen = false;
        return StopRender();
    }
    if (type == kAudioDeviceCloseForce) return StopRender();
    return m_bPlainOpen ? 0 : StopRender();
}

int CQixAeAudioPlayback::StartRender() {
    m_uStartTick.store(static_cast<uint32_t>(get_tick_count()));
    return RunJob(&CQixAeAudioPlayback::_startRender, true);
}

int CQixAeAudioPlayback::StopRender() { return RunJob(&CQixAeAudioPlayback::_stopRender, true); }

int CQixAeAudioPlayback::_startRender() {
    if (m_bStarted) return 0;
    DropQueue(false);
    m_uFirstFrameTick.store(m_uStartTick.load());
    ResetMetricsForSystemCallbackOrProcessing();
    ResetStartCounters();
    if (!m_bDeviceSet) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::_startRender() m_bDeviceSet not set erro. return:"
                                << TAV_E_DEVICE_NOT_SET);
        return Code(TAV_E_DEVICE_NOT_SET);
    }
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p == nullptr) return Code(TAV_E_START_DEVICE_FAILED);
    QixWaveFormat fmt = m_format.Load();
    if (!m_bFormatKnown) {
        int r = p->GetDefaultFormat(&fmt);
        if (r != 0) return r;
        m_format.Store(fmt);
        m_bFormatKnown = true;
        QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_startRender() Format set by GetDefaultFormat, ChannelNum = "
                                << fmt.nChannels << ", SamplesPerSec = " << fmt.nSamplesPerSec
                                << ", BitsPerSample = " << fmt.wBitsPerSample);
    }
    if (m_pVarod != nullptr) p->SetRawDataMode(m_pVarod->GetRawDataModeForSpk());
    if (p->OpenDevice(&fmt) != 0) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::_startRender() OpenDevice erro. return:" << TAV_E_OPEN_DEVICE_FAILED);
        return Code(TAV_E_OPEN_DEVICE_FAILED);
    }
    m_format.Store(fmt);
    if (Async()) UpdateAsyncPlaybackStatus(Code(TAV_S_PLAYBACK_START_PENDING));
    if (m_bFormatKnown) FillDumpHeader();
    UpdateVarod();
    if (m_pVarod != nullptr) m_pVarod->m_playbackFormat.Store(fmt);
    int r = p->StartPlayback();
    if (m_bExternalPlatform) SetMetricsForStartRender(r, r != 0, 0, kNoTick, 0, 0);
    if (r != 0) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::_startRender StartPlayback erro. return:" << TAV_E_START_DEVICE_FAILED);
        p->CloseDevice();
        return Code(TAV_E_START_DEVICE_FAILED);
    }
    if (Async()) UpdateAsyncPlaybackStatus(Code(TAV_S_PLAYBACK_STARTED));
    m_uLastReportMs.store(static_cast<uint32_t>(get_tick_count()));
    m_uCallbackCount.store(0);
    m_bStarted = true;
    EnableDump(m_bDumpEnabled);
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_startRender() end, started");
    return 0;
}

int CQixAeAudioPlayback::_stopRender() {
    ResetStartCounters();
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAeAudioPlayback::_stopRender() AudioPlaybackPlatform was not created .");
        if (m_bStarted) return Code(TAV_E_PLAYBACK_PLATFORM_NOTCREATE);
        QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_stopRender() It has already stopped.");
        return 0;
    }
    if (!m_bStarted) {
        QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_stopRender() It has already stopped.");
        return 0;
    }
    DropQueue(true);
    if (p->StopPlayback() != 0) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::_stopRender() StopPlayback erro. return:" << TAV_E_STOP_DEVICE_FAILED);
        p->CloseDevice();
        m_bStarted = false;
        return Code(TAV_E_STOP_DEVICE_FAILED);
    }
    ClosePendingDump();
    if (Async()) UpdateAsyncPlaybackStatus(Code(TAV_S_PLAYBACK_STOP_PENDING));
    SetMetricsForStopRender(0, false, 0);
    ResetMetricsForSystemCallbackOrProcessing();
    if (p->CloseDevice() != 0) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::_stopRender CloseDevice erro. return:" << TAV_E_START_DEVICE_FAILED);
        m_bStarted = false;
        return Code(TAV_E_START_DEVICE_FAILED);
    }
    if (Async()) UpdateAsyncPlaybackStatus(Code(TAV_S_PLAYBACK_STOPPED));
    m_bStarted = false;
    DropQueue(false);
    return 0;
}

int CQixAeAudioPlayback::Restart(bool recreate) {
    const bool post = m_pVarod != nullptr && m_pVarod->m_nAsyncMode.Load() == 2;
    return PostOrSend(new CMrInvokeEvent<>([this, recreate] { return _restart(recreate); }), post);
}

int CQixAeAudioPlayback::_restart(bool recreate) {
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_restart() m_pAudioPlaybackPlatformUsing:"
                            << static_cast<const void*>(m_pAudioPlaybackPlatformUsing.load())
                            << "; m_pLocalAudioPlaybackPlatform:"
                            << static_cast<const void*>(m_pLocalAudioPlaybackPlatform));
    if (m_pVarod != nullptr) m_uAsyncMode = static_cast<uint32_t>(m_pVarod->m_nAsyncMode.Load());
    if (m_pLocalAudioPlaybackPlatform == nullptr || m_bExternalPlatform) return 0;
    const bool wasStarted = m_bStarted;
    int result = wasStarted ? _stopRender() : 0;
    if (recreate) {
        IQixAeAudioPlayPlatform* old = m_pAudioPlaybackPlatformUsing.exchange(nullptr);
        if (old != nullptr) {
            old->SetVarodSink(nullptr);
            old->SetSink(nullptr);
            old->SetMetricsDataSink(nullptr);
        }
        QixAeDestroyPlaybackPlatform(m_pLocalAudioPlaybackPlatform, 1);
        m_pLocalAudioPlaybackPlatform = nullptr;
        IQixAeAudioPlayPlatform* p = nullptr;
        int r = QixAeCreatePlaybackPlatform(&p, m_pVarod, -1);
        if (r != 0 || p == nullptr) {
            QIXAE_TRACE_THIS(1, "CQixAeAudioPlayback::_restart() Failed! Err Code = " << r);
            return Code(TAV_E_AUDIO_FAIL);
        }
        m_pLocalAudioPlaybackPlatform = p;
        QixAEdeviceID device = DeviceSnapshot();
        p->SetDevice(&device);
        p->SetSink(this);
        m_pAudioPlaybackPlatformUsing.store(p);
        p->SetVarodSink(m_pVarod);
        p->SetMetricsDataSink(m_pMetricsSink.load());
        result = 0;
    }
    if (wasStarted) result = _startRender();
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_restart() End! Ret = "
                            << result << "; m_pAudioPlaybackPlatformUsing:"
                            << static_cast<const void*>(m_pAudioPlaybackPlatformUsing.load()));
    return result;
}

int CQixAeAudioPlayback::SetDevice(QixAEdeviceID* id, QixWaveFormat* format) {
    if (id == nullptr || format == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAeAudioPlayback::SetDevice() point erro return:" << TAV_E_SET_DEVICE_FAILED);
        return Code(TAV_E_SET_DEVICE_FAILED);
    }
    {
        std::lock_guard<std::mutex> guard(m_deviceLock);
        CopyDeviceId(&m_deviceId, id);
    }
    m_format.Store(*format);
    return RunJob(&CQixAeAudioPlayback::_setDevice, true);
}

QixAEdeviceID CQixAeAudioPlayback::DeviceSnapshot() const {
    QixAEdeviceID device;
    std::lock_guard<std::mutex> guard(m_deviceLock);
    CopyDeviceId(&device, &m_deviceId);
    return device;
}

int CQixAeAudioPlayback::_setDevice() {
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAeAudioPlayback::_setDevice() point erro return:" << TAV_E_SET_DEVICE_FAILED);
        return Code(TAV_E_SET_DEVICE_FAILED);
    }
    QixWaveFormat fmt = m_format.Load();
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_setDevice() want format samplerate = "
                            << fmt.nSamplesPerSec << ", channels = " << fmt.nChannels << ", bits = "
                            << fmt.wBitsPerSample);
    m_bFormatKnown = false;
    const bool wasStarted = m_bStarted;
    if (wasStarted) _stopRender();
    QixAEdeviceID device = DeviceSnapshot();
    int r = p->SetDevice(&device);
    if (r != 0) {
        {
            std::lock_guard<std::mutex> guard(m_deviceLock);
            m_deviceId.Reset();
        }
        ResetFormat();
        m_bDeviceSet = false;
        QIXAE_TRACE_THIS(0, "CQixAeAudioPlayback::_setDevice() platform setdevice error = " << r);
        return r;
    }
    if (p->IsFormatSupport(fmt)) {
        // Unsigned: a device's record may carry any channel count and width.
        fmt.nBlockAlign = static_cast<uint16_t>(uint32_t{fmt.wBitsPerSample} * fmt.nChannels / 8);
        fmt.nAvgBytesPerSec = fmt.nBlockAlign * fmt.nSamplesPerSec;
        m_format.Store(fmt);
        m_bFormatKnown = true;
    } else {
        ResetFormat();
    }
    m_bDeviceSet = true;
    return wasStarted ? _startRender() : 0;
}

void CQixAeAudioPlayback::SetExternalPlayPlatform(IQixAeAudioPlayPlatform* platform) {
    if (!Async()) {
        _setExternalPlayPlatform(platform);
        return;
    }
    PostOrSend(new CMrInvokeEvent<>([this, platform] { return _setExternalPlayPlatform(platform); }), false);
}

int CQixAeAudioPlayback::_setExternalPlayPlatform(IQixAeAudioPlayPlatform* platform) {
    IQixAeAudioPlayPlatform* old = m_pAudioPlaybackPlatformUsing.exchange(nullptr);
    if (old != nullptr) {
        old->SetVarodSink(nullptr);
        old->SetSink(nullptr);
    }
    IQixAeAudioPlayPlatform* now = nullptr;
    if (platform != nullptr) {
        now = platform;
        m_bExternalPlatform = true;
        QixWaveFormat fmt = m_format.Load();
        platform->GetDefaultFormat(&fmt);
        m_format.Store(fmt);
    } else {
        m_bExternalPlatform = false;
        now = m_pLocalAudioPlaybackPlatform;
    }
    if (now != nullptr) {
        now->SetVarodSink(m_pVarod);
        now->SetSink(this);
        if (m_pMetricsSink.load() != nullptr) now->SetMetricsDataSink(m_pMetricsSink.load());
    }
    m_pAudioPlaybackPlatformUsing.store(now);
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::_setExternalPlayPlatform,external platform:"
                            << static_cast<const void*>(platform));
    return 0;
}

int CQixAeAudioPlayback::UpdateVarod() {
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (m_pVarod == nullptr || p == nullptr) return Code(TAV_E_POINTER);
    m_pVarod->SetAudioPlaybackDeviceProperty(p->GetDeviceProperty());
    return 0;
}

void CQixAeAudioPlayback::GetDeviceID(QixAEdeviceID* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(m_deviceLock);
    CopyDeviceId(out, &m_deviceId);
}

void CQixAeAudioPlayback::SetMetricsSink(IQixAudioMetricsDataSink* sink) {
    m_pMetricsSink.store(sink);
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p != nullptr) p->SetMetricsDataSink(sink);
}

int CQixAeAudioPlayback::SetErrorMessageSink(AudioErrorMessageInterface* sink) {
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p == nullptr) return Code(TAV_E_POINTER);
    return p->SetErrorMessageSink(sink);
}

bool CQixAeAudioPlayback::IsSameDevice(const QixAEdeviceID* id) {
    if (id == nullptr || m_pAudioPlaybackPlatformUsing.load() == nullptr || id->flow != 1) return false;
    std::lock_guard<std::mutex> guard(m_deviceLock);
    return CompareDeviceId(m_deviceId, *id);
}

int CQixAeAudioPlayback::GetWaveFormat(QixWaveFormat& out) {
    out = m_format.Load();
    return 0;
}

int CQixAeAudioPlayback::SetExclusiveMode(bool) { return Code(TAV_E_NOTIMPL); }
int CQixAeAudioPlayback::GetExclusiveMode(bool&) { return Code(TAV_E_NOTIMPL); }

void CQixAeAudioPlayback::SetPlaybackStreamMode(QIXAEPlaybackStreamMode mode) {
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    int32_t v = mode;
    if (p != nullptr) p->SetProperty(1, &v, 4);
}

QIXAEPlaybackStreamMode CQixAeAudioPlayback::GetPlaybackStreamMode() {
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p == nullptr) return QIXAE_PLAYBACK_STREAM_MODE_NONE;
    int32_t v = 0;
    p->GetProperty(1, &v, 4);
    return static_cast<QIXAEPlaybackStreamMode>(v);
}

int CQixAeAudioPlayback::DisposeIOSAudioUnit() {
    auto job = [this] {
        IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
        if (p != nullptr) p->DisposeIOSAudioUnit();
        return 0;
    };
    if (!Async()) return job();
    return PostOrSend(new CMrInvokeEvent<>(job), true);
}

int CQixAeAudioPlayback::ForceStartOrStopIOSAudioUnit(bool start) {
    auto job = [this, start] {
        IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
        return p != nullptr ? p->ForceStartOrStopIOSAudioUnit(start) : Code(TAV_E_OPERATION_FAILED);
    };
    if (!Async()) return job();
    return PostOrSend(new CMrInvokeEvent<>(job), true);
}

int CQixAeAudioPlayback::SpecialInit4Platform() {
    auto job = [this] {
        IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
        return p != nullptr ? p->SpecialInit4Platform() : Code(TAV_E_OPERATION_FAILED);
    };
    if (!Async()) return job();
    return PostOrSend(new CMrInvokeEvent<>(job), true);
}

int CQixAeAudioPlayback::AddPlaybackReceiver(IPlaybackReceiver* receiver) {
    if (receiver == nullptr) return 0;
    m_pReceiver.store(receiver);
    IPlaybackProviderInterface* provider = m_pProvider.load();
    if (provider != nullptr) receiver->SetRingtoneDataProvider(provider);
    return 0;
}

int CQixAeAudioPlayback::RemovePlaybackReceiver() {
    IPlaybackReceiver* r = m_pReceiver.exchange(nullptr);
    if (r != nullptr) r->SetRingtoneDataProvider(nullptr);
    return 0;
}

int CQixAeAudioPlayback::AddLocalProvider(IPlaybackProviderInterface* provider) {
    if (provider == nullptr) return Code(TAV_E_POINTER);
    SetRingtoneDataProvider(provider);
    return 0;
}

int CQixAeAudioPlayback::RemoveLocalProvider(IPlaybackProviderInterface* provider) {
    if (provider == nullptr) return Code(TAV_E_POINTER);
    if (provider != m_pProvider.load()) return 0;
    SetRingtoneDataProvider(nullptr);
    return 0;
}

int CQixAeAudioPlayback::SetRingtoneDataProvider(IPlaybackProviderInterface* provider) {
    m_providerLock.Lock();
    if (provider != m_pProvider.load()) {
        m_pProvider.store(provider);
        IPlaybackReceiver* r = m_pReceiver.load();
        if (r != nullptr) r->SetRingtoneDataProvider(provider);
    }
    m_providerLock.UnLock();
    return 0;
}

int CQixAeAudioPlayback::SetExternalMediaProcess(int type, bool enable, IQixMediaProcess* process) {
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::SetExternalMediaProcess type = " << type);
    m_mediaLock.Lock();
    m_pMediaProcess = enable ? process : nullptr;
    m_mediaLock.UnLock();
    return 0;
}

int CQixAeAudioPlayback::OnPlaybackData(short*, int, unsigned) { return 0; }
int CQixAeAudioPlayback::OnPlaybackData(short*, int, unsigned, unsigned short, short*) { return 0; }

}  // namespace ulmarin
