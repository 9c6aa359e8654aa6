// Device selection: the capture and playback devices the caller chooses, the
// swap of a running device engine, the devices read back, and the small
// device predicates selection relies on.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/AudioSystemVolumeAutoAdjust.h"
#include "engine/EngineDeviceRecords.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "vintrel/Vintrel.h"

namespace {

// Moves a device choice from the caller's thread onto the engine's job thread and carries it
// through to a running device engine. SetRecordDevice and SetPlaybackDevice wait for a job that
// checks the id, stops a running engine, stores the id, creates a device engine if there is none,
// restarts and reports. The volume control is swapped afterwards, inside that job or, when the
// enumerator has its own thread, by the setter through a second job, and a volume refresh is
// queued last. The selected ids are written and read back under m_deviceIdMutex. One volume sink
// serves both directions, so it must leave the old control before a slot is overwritten.
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);

// Wraps a callable as the event Invoke takes. std::function needs copyable captures, so a job that
// owns data holds it by shared_ptr; a unique_ptr capture would not compile. Raw pointers in a
// capture must stay valid until the job has run.
ICmEvent* MakeJob(std::function<int()> body) { return new CMrInvokeEvent<>(std::move(body)); }

}  // namespace

void CQixAudioEngineImpl::VolumeFollowSink::OnVolumeChange(const QixAEdeviceID& id, unsigned volume,
                                                           QixAEVolumeCtrlType type) {
    CQixAudioEngineImpl& engine = m_engine;
    // Already on the engine's thread there is nothing to hand over, so the change goes straight
    // through, with no copy and no queueing.
    if (engine.IsInMainThread()) {
        engine.ForwardVolumeChange(id, volume, type);
        return;
    }
    // The control calls under its sink lock on the enumerator's own thread;
    // the processor may wait there for a job on "a-engine" (its dB read),
    // while "a-engine" waits for that lock (a control changed, the tear-down)
    // or that thread. Handed over to "a-engine", nobody waits on the other.
    auto copy = std::make_shared<QixAEdeviceID>();
    // The job runs after this callback has returned, when the caller's id may be gone, so it
    // carries its own copy.
    CopyDeviceId(copy.get(), &id);
    // Posted without waiting; waiting here would bring back the deadlock described above. The job
    // holds a plain reference to the engine, which therefore has to outlive it.
    engine.Invoke(MakeJob([&engine, copy, volume, type] {
                      engine.ForwardVolumeChange(*copy, volume, type);
                      return 0;
                  }),
                  true, -1);
}

// Reads the adjuster pointer when the change is delivered, not when it was queued: a job that
// finds it null drops the change.
void CQixAudioEngineImpl::ForwardVolumeChange(const QixAEdeviceID& id, unsigned volume, QixAEVolumeCtrlType type) {
    ulmarin::AudioSystemVolumeAutoAdjust* p = m_pSystemVolumeAutoAdjust;
    if (p != nullptr) p->OnVolumeChange(id, volume, static_cast<uint32_t>(type));
}

// Mute changes are deliberately a no-op here; only volume changes reach the adjuster.
void CQixAudioEngineImpl::VolumeFollowSink::OnMuteChange(const QixAEdeviceID&, bool, QixAEVolumeCtrlType) {}

// Does nothing for a null control or without an adjuster, so callers pass a slot that may be empty
// without testing it first.
void CQixAudioEngineImpl::FollowVolumeControl(IQIXVolumeControl* control, bool follow) {
    if (control == nullptr || m_pSystemVolumeAutoAdjust == nullptr) return;
    if (follow) {
        control->RegisterNotification(&m_volumeFollowSink);
    } else {
        control->UnregisterNotification(&m_volumeFollowSink);
    }
}

// Takes the device by value because the terminator below is written into it; the caller's record
// stays untouched.
bool CQixAudioEngineImpl::IsVirtualDriverDevice(QixAEdeviceID device) {
    // Bounds the comparison even if the id fills the whole array; such an id loses its last
    // character.
    device.sCoreID[sizeof device.sCoreID - 1] = '\0';
    int difference = -1;
    // strcmp_s returns whether the comparison could be made and puts its outcome in difference.
    // Both must be 0 for a match; starting difference at -1 keeps a failed call from reading as
    // equal.
    return strcmp_s(device.sCoreID, sizeof device.sCoreID, kVirtualAudioDeviceUid, &difference) == 0 &&
           difference == 0;
}

// Decides from two independent signs: the form factor first, then a piece of the friendly name.
// The name is looked at only when the form factor is not 2.
bool CQixAudioEngineImpl::IsLeftChannelOnlyMicrophone(const QixAEdeviceID& device) {
    if (device.nFormFactor == 2) {
        QIXAE_TRACE(2, "CQixAudioEngineImpl::IsLeftChannelOnly(), it's Line In, use left channel only!");
        return true;
    }
    // strnlen stops at the array's end, so a name without a terminator is not read past its field.
    std::string name(device.sFriendlyName, strnlen(device.sFriendlyName, sizeof device.sFriendlyName));
    std::string lower = name;
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed. Only the copy is lowered; name keeps its
    // spelling for the trace.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("codi a050") != std::string::npos) {
        QIXAE_TRACE(2, "CQixAudioEngineImpl::IsLeftChannelOnly(), it's " << MaskNameForLog(name).c_str()
                                                                         << " use left channel only!");
        return true;
    }
    return false;
}

void CQixAudioEngineImpl::PrintDevice(const QixAEdeviceID& d) {
    // Hardware identifiers beyond the core id are masked like the name.
    auto text = [](const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); };
    // Every text field goes through the bounded copy above, so a field that fills its array
    // without a terminator can still be printed.
    QIXAE_TRACE(2, "CQixAudioEngineImpl::PrintDevice(),Begin."
                       << ", flow:" << d.flow << ", nDeviceType:" << d.nDeviceType << ", dwWaveID:" << d.dwWaveID
                       << ", sFriendlyName:" << MaskNameForLog(text(d.sFriendlyName, sizeof d.sFriendlyName)).c_str()
                       << ", sCoreID:" << MaskNameForLog(text(d.sCoreID, sizeof d.sCoreID)).c_str()
                       << ", sGUID:" << MaskNameForLog(text(d.sGUID, sizeof d.sGUID)).c_str()
                       << ", sInterfaceID:" << text(d.sInterfaceID, sizeof d.sInterfaceID).c_str()
                       << ", nFormFactor:" << d.nFormFactor
                       << ", sUSBSerialNum:" << MaskNameForLog(text(d.sUSBSerialNum, sizeof d.sUSBSerialNum)).c_str()
                       << ", nBTMode:" << d.nBTMode
                       << ", sBTAdapterID:" << MaskNameForLog(text(d.sBTAdapterID, sizeof d.sBTAdapterID)).c_str());
}

// ---- Steps both directions share ------------------------------------------

int CQixAudioEngineImpl::CheckSelectedDevice(QixAEdeviceID* device, QixAEdeviceID& local,
                                             const char* virtualDeviceText) {
    // Returns 0 only for a usable device. Null also sets the error message, while a virtual device
    // is traced and refused with kAudioFail; in both cases the callers return before touching the
    // current selection.
    if (device == nullptr) {
        SetErrorMessage(kPointer, "", -1, nullptr, -1, 0);
        return kPointer;
    }
    PrintDevice(*device);
    // From here on the job works on local, and the caller's record is not read again.
    CopyDeviceId(&local, device);
    if (IsVirtualDriverDevice(local)) {
        QIXAE_TRACE_CID(2, m_uCallID, virtualDeviceText);
        return kAudioFail;
    }
    return 0;
}

void CQixAudioEngineImpl::StoreSelectedDevice(QixAEdeviceID& selected, const QixAEdeviceID& device,
                                              QixWaveFormat format) {
    {
        // Pairs with the lock in CopySelectedDevice, so a reader on another thread cannot see the
        // id between Reset and the copy. The scope closes before the engine lookup, which keeps
        // engine creation outside the lock.
        CMrGuardRecursive g(m_deviceIdMutex);
        selected.Reset();
        CopyDeviceId(&selected, &device);
    }
    // A device chosen before may still have its engine, which is then reused; format only matters
    // for a newly created one.
    if (_getDeviceEngine(&selected) == nullptr) _createDeviceEngine(&selected, &format);
}

// Fills only the kind and the device. The record lives on this stack frame, so the pointer handed
// on is good only for the duration of the call.
void CQixAudioEngineImpl::ReportSelectedDevice(uint32_t kind, const QixAEdeviceID& device) {
    QixAEHardwareMetricsRecord record;
    record.kind = kind;
    CopyDeviceId(&record.device, &device);
    const int size = static_cast<int>(sizeof record);
    OnMetricsDataChanged(kQixAeMetricsHardware, &record, size);
}

// Expects m_pDeviceEnum to be non-null and the sink already taken off the old control: once the
// slot is cleared, nothing here could reach that control to unregister it.
int CQixAudioEngineImpl::AttachVolumeControl(const QixAEdeviceID& device, IQIXVolumeControl*& slot, bool resetBus) {
    slot = nullptr;  // forgotten, not released: the enumerator owns it
    const int r = m_pDeviceEnum->GetVolumeControl(device, slot, true);
    if (resetBus && m_pAudioBusService != nullptr && m_pAudioBusService->bus != nullptr)
        m_pAudioBusService->bus->Reset();
    // If the fetch left the slot null, this does nothing. Both callers ignore the returned result,
    // so a device without a volume control still counts as selected.
    FollowVolumeControl(slot, true);
    return r;
}

void CQixAudioEngineImpl::PostSystemVolumeRefresh(bool capture, const char* traceText) {
    if (dispatcher_ == nullptr) return;
    // Queued, not waited for. The job keeps only the pointer traceText, so pass a string literal
    // or other text that outlives the job.
    Invoke(MakeJob([this, capture, traceText] {
               return capture ? GetRecordSystemVolumeEvent(traceText) : GetPlaybackSystemVolumeEvent(traceText);
           }),
           true, -1);
}

// ---- Capture device -----------------------------------------------------------

int CQixAudioEngineImpl::SetRecordDevice(QixAEdeviceID* device) {
    // Waits for the result, which is why the job may use the caller's raw device pointer.
    int r = Invoke(MakeJob([this, device] { return _setRecordDevice(device); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), send to dispatcher, result = " << r);
    // With the enumerator on its own thread the volume control is fetched
    // here, after the job, and only for a device the job accepted.
    if (m_bEnumeratorOwnThread && r == 0 && device != nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), get volume ctrl");
        if (m_pDeviceEnum != nullptr) {
            // Fetched here, installed on "a-engine" (the slot's only writer).
            IQIXVolumeControl* control = nullptr;
            // Runs on the calling thread. Its result g is only traced and does not alter what the
            // setter returns.
            const int g = m_pDeviceEnum->GetVolumeControl(*device, control, true);
            // The old control must be unfollowed here too: _setRecordDevice returns 0 early for a
            // device already capturing, and its control is then still followed. Doing the swap in
            // one job keeps other engine jobs from seeing it half done.
            Invoke(MakeJob([this, control] {
                       FollowVolumeControl(m_pMicVolumeCtrl, false);
                       m_pMicVolumeCtrl = control;
                       if (m_pAudioBusService != nullptr && m_pAudioBusService->bus != nullptr)
                           m_pAudioBusService->bus->Reset();
                       FollowVolumeControl(control, true);
                       return 0;
                   }),
                   false, -1);
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), get volume control result:"
                                              << g << ", m_pMicVolumeCtrl:" << static_cast<const void*>(control));
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), get volume end");
        // Queued after the swap job has finished, so the refresh runs with the new control in
        // place.
        PostSystemVolumeRefresh(true, "CQixAudioEngineImpl::SetRecordDevice(),GetRecordSystemVolumeEvent,result:");
    }
    return r;
}

int CQixAudioEngineImpl::_setRecordDevice(QixAEdeviceID* device) {
    // A job queued behind the tear-down must not build device engines again.
    if (IsTerminated()) return static_cast<int>(TAV_E_WRONG_STATE);
    QixAEdeviceID local;
    const int refused =
        CheckSelectedDevice(device, local, "CQixAudioEngineImpl::_setRecordDevice(),set a virtual device, ignore it!");
    if (refused != 0) return refused;
    // The shortcut needs capture to be running. Choosing the same device while stopped goes
    // through all steps, so a missing engine is created and the volume control fetched anew.
    if (m_bCaptureStarted && CompareDeviceId(m_CaptureDeviceID, local)) return 0;
    FollowVolumeControl(m_pMicVolumeCtrl, false);
    // Remembered before the stop, because the restart below depends on the state as it was on
    // entry.
    const bool wasStarted = m_bCaptureStarted;
    if (wasStarted) _stopCaptureEngine();
    PrintDevice(m_CaptureDeviceID);
    // Sits between stop and start on purpose: the old engine is stopped while m_CaptureDeviceID
    // still names its device, and the start finds the new one.
    StoreSelectedDevice(m_CaptureDeviceID, local, m_captureFormat.Load());
    // Worked out from the newly stored device and set before the restart, so capture does not
    // start with the previous microphone's setting.
    m_bLeftChannelOnly = static_cast<uint8_t>(IsLeftChannelOnlyMicrophone(m_CaptureDeviceID) ? 1 : 0);
    if (wasStarted) _startCaptureEngine();  // a failed restart leaves capture stopped; still 0
    ReportSelectedDevice(kQixAEHardwareCaptureDevice, m_CaptureDeviceID);
    // With an enumerator on its own thread this step is left to SetRecordDevice, after the job.
    if (!m_bEnumeratorOwnThread) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setRecordDevice(),get mic volume ctrl, begin");
        if (m_pDeviceEnum != nullptr) AttachVolumeControl(m_CaptureDeviceID, m_pMicVolumeCtrl, true);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setRecordDevice(), get mic volume ctrl, end");
        PostSystemVolumeRefresh(true, "CQixAudioEngineImpl::_setRecordDevice(), GetRecordSystemVolumeEvent, result:");
    }
    return 0;
}

int CQixAudioEngineImpl::GetRecordSystemVolumeEvent(const char* traceText) {
    unsigned volume = 0;
    const int r = static_cast<int>(_getMicVolume(volume));
    // Failure is stored as 0xFFFFFFFF so that it differs from a real volume of 0: result 0 with
    // volume 120 stores 120, any other result stores the marker. Without a bus service the old
    // value stays.
    if (m_pAudioBusService != nullptr) m_uMicVolume = r == 0 ? volume : 0xFFFFFFFFu;
    QIXAE_TRACE_CID(2, m_uCallID, traceText << r);
    return r;
}

// ---- Playback device ------------------------------------------------------------

int CQixAudioEngineImpl::GetPlaybackSystemVolumeEvent(const char* traceText) {
    unsigned volume = 0;
    const int r = static_cast<int>(_getSpeakerVolume(volume));
    // Same rule as for the microphone: the volume on success, the all-ones marker on failure,
    // nothing stored without a bus service.
    if (m_pAudioBusService != nullptr) m_uSpeakerVolume = r == 0 ? volume : 0xFFFFFFFFu;
    QIXAE_TRACE_CID(2, m_uCallID, traceText << r);
    return r;
}

int CQixAudioEngineImpl::SetPlaybackDevice(QixAEdeviceID* device) {
    int r = Invoke(MakeJob([this, device] { return _setPlaybackDevice(device); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetPlaybackDevice(), send to dispatcher, result = " << r);
    if (m_bEnumeratorOwnThread && r == 0 && device != nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetPlaybackDevice(), set volume ctrl begin.");
        if (m_pDeviceEnum != nullptr) {
            IQIXVolumeControl* control = nullptr;
            // The fetch result is dropped; if control stays null, the job below empties the slot
            // and follows nothing.
            m_pDeviceEnum->GetVolumeControl(*device, control, true);
            // Unlike the capture side, no audio bus reset goes with this swap.
            Invoke(MakeJob([this, control] {
                       FollowVolumeControl(m_pSpeakerVolumeCtrl, false);
                       m_pSpeakerVolumeCtrl = control;
                       FollowVolumeControl(control, true);
                       return 0;
                   }),
                   false, -1);
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetPlaybackDevice(), set volume ctrl end.");
        PostSystemVolumeRefresh(false, "CQixAudioEngineImpl::SetPlaybackDevice(), GetPlaybackSystemVolumeEvent, result:");
    }
    return r;
}

int CQixAudioEngineImpl::_setPlaybackDevice(QixAEdeviceID* device) {
    // A job queued behind the tear-down must not build device engines again.
    if (IsTerminated()) return static_cast<int>(TAV_E_WRONG_STATE);
    QixAEdeviceID local;
    const int refused =
        CheckSelectedDevice(device, local, "CQixAudioEngineImpl::_setPlaybackDevice(),set a virtual device, ignore it!");
    if (refused != 0) return refused;
    if (m_bPlaybackStarted && CompareDeviceId(m_PlaybackDeviceID, local)) {
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::_setPlaybackDevice(). same device with before and return ok.");
        return 0;
    }
    FollowVolumeControl(m_pSpeakerVolumeCtrl, false);
    // Runs whether or not playback was started, and before the stop, so data buffered for the old
    // device is not left for the new one.
    ClearPlaybackBufferData();
    const bool wasStarted = m_bPlaybackStarted;
    if (wasStarted) _stopPlaybackEngine();
    StoreSelectedDevice(m_PlaybackDeviceID, local, m_playbackFormat.Load());
    // Unlike capture, the restart's result is returned. Even on failure the new device stays
    // selected and is still reported.
    const int result = wasStarted ? _startPlaybackEngine() : 0;  // a failed restart is the caller's to see
    ReportSelectedDevice(kQixAEHardwarePlaybackDevice, m_PlaybackDeviceID);
    if (!m_bEnumeratorOwnThread) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setPlaybackDevice(), set volume ctrl begin.");
        if (m_pDeviceEnum != nullptr) AttachVolumeControl(m_PlaybackDeviceID, m_pSpeakerVolumeCtrl, false);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setPlaybackDevice(), set volume ctrl end.");
        if (dispatcher_ != nullptr) {
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setPlaybackDevice(), GetPlaybackSystemVolumeEvent.");
        }
        // Checks the dispatcher itself, so the test above only governs the trace.
        PostSystemVolumeRefresh(false, "CQixAudioEngineImpl::_setPlaybackDevice(), GetPlaybackSystemVolumeEvent, result:");
    }
    return result;
}

// ---- Devices read back ----------------------------------------------------------

int CQixAudioEngineImpl::CopySelectedDevice(QixAEdeviceID* out, const QixAEdeviceID& selected, const char* traceText) {
    QIXAE_TRACE_CID(3, m_uCallID, traceText << static_cast<const void*>(out));
    if (out == nullptr) {
        SetErrorMessage(kPointer, "", -1, nullptr, -1, 0);
        return kPointer;
    }
    // selected comes in by reference so that it is first read here, under the lock; passed by
    // value it would be copied before the lock is taken. The getters run on the caller's thread,
    // without a job.
    CMrGuardRecursive g(m_deviceIdMutex);
    CopyDeviceId(out, &selected);
    return 0;
}

int CQixAudioEngineImpl::GetRecordDevice(QixAEdeviceID* out) {
    return CopySelectedDevice(out, m_CaptureDeviceID, "CQixAudioEngineImpl::GetRecordDevice(), begin. input pDeviceId = ");
}

int CQixAudioEngineImpl::GetPlaybackDevice(QixAEdeviceID* out) {
    return CopySelectedDevice(out, m_PlaybackDeviceID,
                              "CQixAudioEngineImpl::GetPlaybackDevice(), begin. input pDeviceId = ");
}

int CQixAudioEngineImpl::CopyExternalDevice(QixAEdeviceID* out, const QixAEdeviceID& external, const char* nullText) {
    // A null out pointer is only traced and returned as kPointer; no error message is set, unlike
    // in CopySelectedDevice.
    if (out == nullptr) {
        QIXAE_TRACE_CID(0, m_uCallID, nullText);
        return kPointer;
    }
    CopyDeviceId(out, &external);  // set once by the constructor: no lock
    return 0;
}

int CQixAudioEngineImpl::GetExternalRecordDevice(QixAEdeviceID* out) {
    return CopyExternalDevice(out, m_ExternalCaptureDeviceID,
                              "CQixAudioEngineImpl::GetExternalRecordDevice(). pDeviceID is nullptr");
}

int CQixAudioEngineImpl::GetExternalPlaybackDevice(QixAEdeviceID* out) {
    return CopyExternalDevice(out, m_ExternalPlaybackDeviceID,
                              "CQixAudioEngineImpl::GetExternalPlaybackDevice(). pDeviceID is nullptr");
}

int CQixAudioEngineImpl::SendDeviceNotification(AudioDeviceNotification kind, int value, int more) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SendDeviceNotification(),Begin. deviceNotification = "
                                      << static_cast<int>(kind) << " deviceValue = " << value
                                      << " moreValue = " << more);
    // The notification goes out with the selected capture device whatever its kind; the playback
    // device plays no part.
    return sendDeviceNotification(&m_CaptureDeviceID, kind, value, more);
}
