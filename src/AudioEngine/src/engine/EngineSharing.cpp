// Sharing (the machine's audio output as a second stream), its restart after
// a change of the default output device, the reports of new default
// communication devices, and the external capture stream.
#include <functional>
#include <string>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/ChangeMark.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/AudioStreamEncodeChannelImpl.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/EngineDeviceRecords.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"

namespace {

// Both codes are cast once to int because the job bodies and the private methods below return int.
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);

// Wraps a body that returns int as a heap-allocated event. The pointer goes straight into Invoke,
// which takes it over: a refused job is freed there without having run, so callers neither keep
// nor delete it.
ICmEvent* MakeJob(std::function<int()> body) { return new CMrInvokeEvent<>(std::move(body)); }

// Comfort noise of the playback channel: off sets the flag false, on true;
// both raise the setting's change mark and the channel's.
void SwitchPlaybackCng(ulmarin::AudioPlaybackChannelImpl* channel, bool on) {
    // The flag is written through UpdateSwitches before either mark is raised, so whoever reacts
    // to a mark finds the new value. Only the channel's switch is written here; the engine's own
    // comfort noise setting is not assigned, which lets the stop path ask for that setting again.
    channel->UpdateSwitches([on](ulmarin::PlaybackSwitches& s) { s.cng_enable = on ? 1 : 0; });
    ulmarin::RaiseMark(channel->Share().cng_property.config_changed);
    channel->RaiseConfigChange();
}

}  // namespace

// Runs _startSharing as a synchronous job, so the sharing state is changed from the dispatcher and
// not from the caller's thread. The int result is cast to unsigned bit for bit: -1 would come back
// as 4294967295, so callers should test for zero and not for a negative value.
uint32_t CQixAudioEngineImpl::StartSharing() {
    return static_cast<uint32_t>(Invoke(MakeJob([this] {
                                            const int r = _startSharing();
                                            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startSharing()"
                                                                              << ", sync, result = " << r);
                                            return r;
                                        }),
                                        false, -1));
}

uint32_t CQixAudioEngineImpl::StopSharing() {
    return static_cast<uint32_t>(Invoke(MakeJob([this] {
                                            const int r = _stopSharing();
                                            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_stopSharing()"
                                                                              << ", sync, result = " << r);
                                            return r;
                                        }),
                                        false, -1));
}

// Prepares the sharing device, reports what it is, starts sharing in the channel manager and then
// switches playback comfort noise off. A second call while sharing runs returns 0 and changes
// nothing.
int CQixAudioEngineImpl::_startSharing() {
    if (m_bSharingStarted) return 0;
    m_uSharingStartTick = static_cast<uint32_t>(get_tick_count());
    const int prepared = PrepareSharingDevice(m_pShareChannel, m_pShareChannel2);
    const uint32_t now = static_cast<uint32_t>(get_tick_count());
    // The 32-bit tick may have wrapped since the start.
    const uint32_t cost = now >= m_uSharingStartTick ? now - m_uSharingStartTick : now + (0xFFFFFFFFu - m_uSharingStartTick);
    // The cost is recorded whether or not the preparation succeeded.
    if (m_pAudioMetrics != nullptr) m_pAudioMetrics->SetShareDeviceOpenCostTimeMs(cost);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startSharing(), prepare sharing device cost = " << cost);
    int result = prepared;
    if (prepared == 0) {
        // Must be set before the manager is started below: _stopSharing returns at once while this
        // flag is false, so the rollback would otherwise do nothing.
        m_bSharingStarted = true;
        QixAEdeviceID sharing;
        if (m_pDeviceEnum == nullptr || m_pDeviceEnum->GetSharingDevice(sharing, true) != 0) {
            if (m_pAudioMetrics != nullptr) m_pAudioMetrics->SetShareDeviceNameInfo("GetSharingDeviceFail");
        } else {
            QixAEHardwareMetricsRecord record;
            record.kind = kQixAEHardwareSharingDevice;
            CopyDeviceId(&record.device, &sharing);
            auto* mac = dynamic_cast<QIXDeviceEnumeratorMac*>(m_pDeviceEnum);
            // Without a Mac enumerator both version fields get their failure text, so the metrics
            // record still goes out with its device identifier.
            if (mac == nullptr || mac->GetSharingDeviceOldVersion(record.sharingDeviceOldVersion) != 0)
                record.sharingDeviceOldVersion = "GetShareDevOldVersionFail";
            if (mac == nullptr || mac->GetSharingDeviceNewVersion(record.sharingDeviceNewVersion) != 0)
                record.sharingDeviceNewVersion = "GetShareDevNewVersionFail";
            const int size = static_cast<int>(sizeof record);
            OnMetricsDataChanged(kQixAeMetricsHardware, &record, size);
            // Only kNotInited counts as a failure here. The rollback then undoes the prepared
            // device, and the caller gets TAV_E_FAIL whatever _stopSharing returned.
            if (AudioChannelManagerImpl::StartSharing() == kNotInited) {
                _stopSharing();
                return static_cast<int>(TAV_E_FAIL);
            }
        }
    }
    // Starts as false, so if the query fails without writing a value the channel's switch is left
    // alone. Comfort noise is switched only when the setting is on, and _stopSharing makes the
    // same test before it switches it back.
    bool cng = false;
    GetPlaybackCNG(cng);
    if (m_pPlaybackChannel != nullptr && cng) {
        SwitchPlaybackCng(m_pPlaybackChannel, false);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startSharing(), Disable CNG!");
    }
    return result;
}

// Takes sharing down in the order manager, mode, device, then restores comfort noise. It returns
// the result of the device deletion, or 0 when sharing was not started.
int CQixAudioEngineImpl::_stopSharing() {
    if (!m_bSharingStarted) return 0;
    AudioChannelManagerImpl::StopSharing();
    SetAudioSharingMode(AUDIO_SHARING_MODE_NONE);
    const int deleted = DeleteSharingDevice(m_pShareChannel, m_pShareChannel2);
    // Both flags are cleared only when the device is really gone. If DeleteSharingDevice returns
    // 5, for example, m_bSharingStarted stays true and a later stop tries again instead of
    // returning early.
    if (deleted == 0) {
        m_bSharingStarted = false;
        m_bSharingRestart.store(false);
    }
    // This runs even when the deletion failed, so playback does not stay without comfort noise
    // because of a device error.
    bool cng = false;
    GetPlaybackCNG(cng);
    if (m_pPlaybackChannel != nullptr && cng) {
        SwitchPlaybackCng(m_pPlaybackChannel, true);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_stopSharing(), restore CNG!");
    }
    return deleted;
}

void CQixAudioEngineImpl::OnDefaultDeviceChange() {
    // The enumerator's sink does not say which default changed: a change of
    // the default output is recognised by its UID.
    auto* mac = dynamic_cast<QIXDeviceEnumeratorMac*>(m_pDeviceEnum);
    if (mac == nullptr) return;
    QixAEdeviceID output;
    mac->GetSystemDefaultOutputDevice(output);
    // The length is bounded by the array size, so an identifier that fills the whole array without
    // a terminating zero is still read within bounds.
    const std::string uid(output.sCoreID, strnlen(output.sCoreID, sizeof output.sCoreID));
    if (uid == m_sLastDefaultOutputUid) return;
    // The new UID is remembered before anything decides on a restart. If the typed overload then
    // declines, for instance because sharing is off, a further notification with the same UID does
    // not ask again.
    m_sLastDefaultOutputUid = uid;
    OnDefaultDeviceChange(kQixAEDeviceTypePlayback);
}

// Playback changes may queue a restart of sharing; changes of a communication device queue a
// metrics report. Other types fall through without effect. The work itself is queued and not done
// on the notifying thread.
void CQixAudioEngineImpl::OnDefaultDeviceChange(QixAEDeviceType type) {
    if (type == kQixAEDeviceTypePlayback) {
        // Cheap early exit while sharing is off or a restart is pending. It does not claim the
        // restart; the exchange further down does that.
        if (!m_bSharingStarted || dispatcher_ == nullptr || m_bSharingRestart.load()) return;
        QixAEdeviceID output;
        if (auto* mac = dynamic_cast<QIXDeviceEnumeratorMac*>(m_pDeviceEnum)) mac->GetSystemDefaultOutputDevice(output);
        // A virtual driver as the default output needs no restart. This test comes before the flag
        // is claimed, so returning here leaves nothing to reset.
        if (IsVirtualDriverDevice(output)) {
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnDefaultDeviceChange(), current is virtual device, "
                                          "don't need restart and return");
            return;
        }
        // At most one restart queued at a time.
        if (m_bSharingRestart.exchange(true)) return;
        const int r = Invoke(MakeJob([this] {
                                 _restartAudioSharingEngine();
                                 // Cleared after the restart has finished, whatever its result, so
                                 // changes reported while it runs do not queue another one.
                                 m_bSharingRestart.store(false);
                                 return 0;
                             }),
                             true, -1);
        // A refused job never runs its own reset. Without this line the flag would stay true and
        // block later restarts.
        if (r != 0) m_bSharingRestart.store(false);
        return;
    }
    if (type == kQixAEDeviceTypeCommCapture || type == kQixAEDeviceTypeCommPlayback) {
        if (dispatcher_ == nullptr || m_pDeviceEnum == nullptr || !m_bCommunicationDeviceAsDefault) return;
        // The direction is captured by value because the job runs after this function, and its
        // parameter, are gone.
        const bool capture = type == kQixAEDeviceTypeCommCapture;
        Invoke(MakeJob([this, capture] {
                   CommunicationDeviceReportJob(capture);
                   return 0;
               }),
               true, -1);
    }
}

// Queued by OnDefaultDeviceChange. It looks up the default microphone or speaker when it runs, so
// it reports the device that is current then, which may be newer than the one that caused the
// notification.
void CQixAudioEngineImpl::CommunicationDeviceReportJob(bool capture) {
    // The engine may have terminated between queuing and running, so this is checked here and not
    // only when posting.
    if (IsTerminated()) {
        QIXAE_TRACE_CID(2, m_uCallID,
                        (capture ? "CQixAudioEngineImpl::OnDefaultDeviceChange(), Comm capture device changed, but audioengine has terminated. "
                                 : "CQixAudioEngineImpl::OnDefaultDeviceChange(), Comm playback device changed, but audioengine has terminated. "));
        return;
    }
    auto* mac = dynamic_cast<QIXDeviceEnumeratorMac*>(m_pDeviceEnum);
    if (mac == nullptr) return;
    QixAEHardwareMetricsRecord record;
    record.kind = kQixAEHardwareCommunicationDevice;
    if (capture) {
        mac->GetSysDefaultMicrophone(record.device, 0);
    } else {
        mac->GetSysDefaultSpeaker(record.device, 0);
    }
    const int size = static_cast<int>(sizeof record);
    OnMetricsDataChanged(kQixAeMetricsHardware, &record, size);
}

// Rebuilds the sharing device while keeping the sharing and transport modes. It runs in the job
// queued by OnDefaultDeviceChange, which ignores the returned code, so the traces are what shows a
// failure.
int CQixAudioEngineImpl::_restartAudioSharingEngine() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_restartAudioSharingEngine()");
    if (m_pShareChannel == nullptr) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::_restartAudioSharingEngine() audio_sharing_channel_ == NULL");
        return kPointer;
    }
    // The second share channel is created at start-up only if process-based sharing was on at that
    // time. Switching the setting on later without that channel ends here.
    if (m_bProcessSharing != 0 && m_pShareChannel2 == nullptr) {
        QIXAE_TRACE_CID(1, m_uCallID,
                        "CQixAudioEngineImpl::_restartAudioSharingEngine() audio_process_based_sharing_channel_ == NULL");
        return kPointer;
    }
    // Sharing may have been stopped while the job waited in the queue. That is a normal outcome
    // and returns 0.
    if (!m_bSharingStarted) {
        QIXAE_TRACE_CID(1, m_uCallID,
                        "CQixAudioEngineImpl::_restartAudioSharingEngine() Audio slide has been stopped! Needn't to restart");
        return 0;
    }
    // Both modes are read before the teardown and written back once the new device is prepared.
    AudioSharingMode mode = AUDIO_SHARING_MODE_NONE;
    AudioSharingTransportMode transport = AUDIO_SHARING_TRANSPORT_NONE;
    GetAudioSharingMode(mode);
    GetAudioSharingTransportMode(transport);
    AudioChannelManagerImpl::StopSharing();
    const int deleted = DeleteSharingDevice(m_pShareChannel, m_pShareChannel2);
    // A failed deletion is only traced; the restart goes on and tries to prepare the device
    // anyway.
    if (deleted != 0) {
        QIXAE_TRACE_CID(0, m_uCallID,
                        "CQixAudioEngineImpl::_restartAudioSharingEngine() failed to Stop AudioSharing Engine! Error code = "
                            << deleted);
    }
    // Cleared for the time of the rebuild and set again only on full success, so both failure
    // returns below leave sharing marked as stopped.
    m_bSharingStarted = false;
    const int prepared = PrepareSharingDevice(m_pShareChannel, m_pShareChannel2);
    SetAudioSharingMode(mode);
    SetAudioSharingTransportMode(transport);
    // The manager is started before the preparation result is examined, so kNotInited takes
    // precedence over an error from PrepareSharingDevice.
    if (AudioChannelManagerImpl::StartSharing() == kNotInited) {
        AudioChannelManagerImpl::StopSharing();
        SetAudioSharingMode(AUDIO_SHARING_MODE_NONE);
        DeleteSharingDevice(m_pShareChannel, m_pShareChannel2);
        m_bSharingRestart.store(false);
        // Comfort noise was switched off when sharing started. It has to be restored here, because
        // _stopSharing returns early once m_bSharingStarted is false. The successful path leaves
        // it off.
        bool cng = false;
        GetPlaybackCNG(cng);
        if (m_pPlaybackChannel != nullptr && cng) SwitchPlaybackCng(m_pPlaybackChannel, true);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_restartAudioSharingEngine() failed");
        return kOperationFailed;
    }
    if (prepared != 0) {
        QIXAE_TRACE_CID(1, m_uCallID,
                        "CQixAudioEngineImpl::_restartAudioSharingEngine() failed to Start AudioSharing Engine! Error code = "
                            << prepared);
        return prepared;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_restartAudioSharingEngine() SUCCEED");
    m_bSharingStarted = true;
    return 0;
}

namespace {

// The channel an external capture stream feeds: the record channel with
// acoustic processing, else the stream-encode channel.
template <class Engine>
ulmarin::AudioChannelImpl* ExternalTarget(Engine& e, bool processed) {
    if (processed) return e.m_pRecordChannel;
    return e.m_pStreamEncodeChannel;
}

// Same choice as ExternalTarget, but converted to the receiver interface. The two must keep
// picking the same channel, or the stream would start one channel and feed another.
template <class Engine>
ICaptureReceiver* ExternalReceiver(Engine& e, bool processed) {
    if (processed) return e.m_pRecordChannel;
    return e.m_pStreamEncodeChannel;
}

}  // namespace

int CQixAudioEngineImpl::StartExternalAudioStream() {
    return Invoke(MakeJob([this] {
                      const int r = _startExternalAudioStream();
                      QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::_startExternalAudioStream()"
                                                        << ", sync, result = " << r);
                      return r;
                  }),
                  false, -1);
}

int CQixAudioEngineImpl::StopExternalAudioStream() {
    return Invoke(MakeJob([this] {
                      const int r = _stopExternalAudioStream();
                      QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::_stopExternalAudioStream()"
                                                        << ", sync, result = " << r);
                      return r;
                  }),
                  false, -1);
}

// Opens the external device, attaches the receiver, starts the channel and then applies the stored
// mute state. A call while the stream runs returns 0.
int CQixAudioEngineImpl::_startExternalAudioStream() {
    if (is_using_external_capture_) return 0;
    // The target is fixed for the stream's life: stop and mute act on the
    // channel attached here even if the processing switch flips meanwhile.
    const bool processed = m_bAcousticProcessingForExternalCapture;
    ulmarin::AudioChannelImpl* target = ExternalTarget(*this, processed);
    if (target == nullptr) return kPointer;
    m_bExternalStreamProcessed = processed;
    // Set before the device is opened: _stopExternalAudioStream returns at once while this is
    // false, so the rollback after a failed Start depends on it, and so does the mute call at the
    // end.
    is_using_external_capture_ = true;
    _open(&m_ExternalCaptureDeviceID, nullptr, nullptr, ulmarin::kAudioDeviceOpenEngine);
    AddCaptureReceiver(&m_ExternalCaptureDeviceID, ExternalReceiver(*this, processed));
    const int started = static_cast<int>(target->Start());
    if (started != 0) {
        // Detaches the receiver and closes the device again. The caller gets the start error, not
        // the result of this cleanup.
        _stopExternalAudioStream();
        return started;
    }
    if (processed && m_pCodecRecordChannel != nullptr) m_pCodecRecordChannel->Start();
    if (is_using_external_capture_) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startExternalAudioStream(), call MuteExternalAudioStream() "
                                      "since m_bNeedMuteLater is true.");
        // Applied for both values: a stored 1 mutes the channel and a stored 0 unmutes it.
        MuteExternalAudioStream(m_bNeedMuteLater != 0);
    }
    return 0;
}

// Undoes the start in reverse: channel, receiver, device. The channel is stopped first so that it
// is no longer running when its input goes away.
int CQixAudioEngineImpl::_stopExternalAudioStream() {
    if (!is_using_external_capture_) return 0;
    is_using_external_capture_ = false;
    // Uses the choice recorded at the start and not the current processing switch, so it finds the
    // channel that was attached.
    ulmarin::AudioChannelImpl* target = ExternalTarget(*this, m_bExternalStreamProcessed);
    if (target == nullptr) return kPointer;
    target->Stop();
    RemoveCaptureReceiver(&m_ExternalCaptureDeviceID, ExternalReceiver(*this, m_bExternalStreamProcessed));
    _close(&m_ExternalCaptureDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
    return 0;
}

// Before the stream runs, the wish is only stored and 0 is returned: Mute(true) followed by a
// start ends in the channel's Mute(). Stopping does not clear the stored value, so a muted stream
// that is started again begins muted.
int CQixAudioEngineImpl::MuteExternalAudioStream(bool muted) {
    if (!is_using_external_capture_) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::MuteExternalAudioStream(), is_using_external_capture_ is "
                                      "false, so set m_bNeedMuteLater = "
                                          << (muted ? 1 : 0));
        m_bNeedMuteLater = static_cast<uint8_t>(muted ? 1 : 0);
        return 0;
    }
    uint32_t r;
    if (m_bExternalStreamProcessed) {
        if (m_pRecordChannel == nullptr) return kPointer;
        r = muted ? m_pRecordChannel->Mute() : m_pRecordChannel->UnMute();
    } else {
        if (m_pStreamEncodeChannel == nullptr) return kPointer;
        r = muted ? m_pStreamEncodeChannel->Mute() : m_pStreamEncodeChannel->UnMute();
    }
    // Remembered only when the channel accepted the change. After a failure the previous value
    // stays and is what the next start applies.
    if (r == 0) m_bNeedMuteLater = static_cast<uint8_t>(muted ? 1 : 0);
    return static_cast<int>(r);
}

int CQixAudioEngineImpl::SetAudioDeviceSettings(const std::string&) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetAudioDeviceSettings, NOT IMPLEMENT");
    return static_cast<int>(TAV_E_NOTIMPL);
}
