#pragma once
// The platform-independent part of the device enumerator: its reference
// count, the dispatchers its work runs on (with an own task thread
// "a-deviceEnum"), and the list of change sinks.
//
// Rules:
//  1. AddRef, Release, AddDispatcher, RemoveDispatcher, GetMainDispatcher,
//     RegisterNotification, UnregisterNotification and the Notify* calls:
//     any thread.
//  2. The sink list is touched only by job bodies on the main dispatcher
//     (the first added dispatcher, or the enumerator itself while the own
//     thread is enabled); with no dispatcher, registration and removal run on
//     the calling thread and notifications are dropped.
//  3. Notifications are always posted (asynchronous, target 0); sinks are
//     called with no enumerator lock held.
//  4. EnableOwnThread / EnableRegisterSinkSync: once, at start-up.
//
// Ownership: reference counted; the last Release deletes (also from a job on
// "a-deviceEnum": the thread is then detached and ends itself). Sinks stay their
// owners'; a sink removed with UnregisterNotification must outlive the
// removal job. Dispatchers stay their owners'.
//
//   enumerator->AddDispatcher(engineDispatch);
//   enumerator->RegisterNotification(sink);
//   enumerator->NotifyDefaultDeviceChange(kQixAEDeviceTypePlayback);  // posted
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "device/IQIXDeviceEnumerator.h"
#include "device/IQIXVolumeControl.h"
#include "foundation/IQixAeDispatch.h"
#include "foundation/QixAEdeviceID.h"

class ACmThread;

// Which default device changed.
enum QixAEDeviceType : int32_t {
    kQixAEDeviceTypeCapture = 0,
    kQixAEDeviceTypePlayback = 1,
    kQixAEDeviceTypeCommCapture = 100,
    kQixAEDeviceTypeCommPlayback = 101,
};

namespace ulmarin {

// A volume control the enumerator's registry owns: Destroy gives back the
// control's own reference (the registry never calls anything else to end it).
class IQIXOwnedVolumeControl : public IQIXVolumeControl {
public:
    virtual void Destroy() = 0;
};

class DeviceEnumeratorBase : public AudioDeviceEnumerator, public IQixAeDispatch {
public:
    explicit DeviceEnumeratorBase(uint32_t callId);
    ~DeviceEnumeratorBase() override;
    DeviceEnumeratorBase(const DeviceEnumeratorBase&) = delete;
    DeviceEnumeratorBase& operator=(const DeviceEnumeratorBase&) = delete;

    // IQIXDeviceEnumerator
    uint32_t AddRef() override;
    uint32_t Release() override;
    // Keeps one entry per dispatcher; null is refused (TAV_E_POINTER).
    int AddDispatcher(IQixAeDispatch* dispatch) override;
    // 0 also when the dispatcher is not in the list.
    int RemoveDispatcher(IQixAeDispatch* dispatch) override;
    int Init() override { return 0; }
    // Null sink: TAV_E_OPERATION_FAILED; else 0. A sink registered twice is
    // kept once.
    int RegisterNotification(IQIXDeviceEnumeratorInternalSink* sink) override;
    // Null sink: TAV_E_OPERATION_FAILED; else 0 (also when not registered).
    int UnregisterNotification(IQIXDeviceEnumeratorInternalSink* sink, bool sinkIsRef) override;
    int PrepareSharingDevice() override;
    int GetSharingDevice(QixAEdeviceID& id, bool preparing) override;
    int DeleteSharingDevice() override;
    int GetProcessBasedSharingDevice(QixAEdeviceID& id, bool preparing) override;
    // The device's control, created on first use and kept until erased; the
    // caller borrows it. 0, or TAV_E_FAIL (no dispatcher, or none could be
    // made; control is then null). Waits for the main dispatcher.
    int GetVolumeControl(const QixAEdeviceID& id, IQIXVolumeControl*& control, bool create) override;
    // Destroys the device's control, if any; always 0. Waits.
    int EraseVolumeControl(QixAEdeviceID id) override;
    // Destroys every control, in key order. Waits.
    void ClearVolumeControl();
    void PrepareForShutdown() override { ClearVolumeControl(); }
    // Makes an unregistered control; the platform's override builds one.
    virtual int CreateVolumeControl(const QixAEdeviceID& id, IQIXOwnedVolumeControl*& control, bool exitRecover);
    size_t VolumeControlCount() const { return m_VolumeControls.size(); }

    // Registry key: the UID text up to its NUL, then wave id x 10 + flow.
    using VolumeControlKey = std::pair<std::string, uint32_t>;
    static VolumeControlKey MakeVolumeControlKey(const QixAEdeviceID& id);
    // The friendly name masked for a trace: the text up to its NUL, read no
    // further than the field (a record may fill all of it).
    static std::string MaskedFriendlyName(const QixAEdeviceID& id);

    // IQixAeDispatch: runs jobs on the own thread; target is ignored.
    // Null job: TAV_E_POINTER; no own thread: the job is disposed and the
    // result is TAV_E_NO_DISPATCHER. Synchronous from the own thread: inline.
    int Invoke(ICmEvent* job, bool async, int target) override;
    // Not offered: TAV_E_NO_DISPATCHER, and the caller keeps both jobs.
    int SendToMainDispatcher(ICmEvent* job, ICmEvent* fallback) override;
    bool IsTerminated() override { return false; }
    bool IsInMainThread() override { return false; }

    // The enumerator itself while the own thread is enabled, else the first
    // added dispatcher, else null.
    IQixAeDispatch* GetMainDispatcher();
    void EnableOwnThread(bool enable) { m_bOwnThread.store(enable); }
    bool IsOwnThreadEnable() const { return m_bOwnThread.load(); }
    void EnableRegisterSinkSync(bool enable) { m_bRegisterSinkSync.store(enable); }
    // AddRef unless the count already reached 0 (the enumerator is going):
    // for callers that hold no reference of their own.
    bool TryAddRef();
    uint32_t RefCount() const { return static_cast<uint32_t>(m_nRefCount.load()); }
    bool HasOwnThread() const { return m_pAcmThread != nullptr; }

    // Posted to the main dispatcher; every sink sees the same copy of device.
    void NotifyDeviceChange(const QixAEdeviceID& device, QIXAEDeviceChangeType change, bool flag);
    void NotifyDefaultDeviceChange(QixAEDeviceType type);
    // Posted; every sink gets OnMacIOSEvent(2, route). No caller on this
    // platform.
    void NotifyMacIOSEvent(QIX_MACIOS_EVENT event, MACIOS_RouteType route);
    // Posted; each internal sink gets its own heap copy (null device: nothing).
    void NotifyAudioSessionDisconnected(int reason, const QixAEdeviceID* device);

protected:
    uint32_t CallId() const { return m_uCallId; }

private:
    // Runs job through the main dispatcher in the registration mode; false
    // when there is none or it refused (the job is then gone).
    bool InvokeRegistration(ICmEvent* job);
    // A posted notification job: call(sink) for each sink registered when it
    // runs, then the reference PostNotification took is given back.
    template <class F>
    ICmEvent* MakeNotifyJob(F call);
    // tail: what the success trace ends with after the dispatcher.
    bool PostNotification(ICmEvent* job, const char* what, const char* tail = "]");
    void RegisterBody(IQIXDeviceEnumeratorInternalSink* sink);
    void UnregisterBody(IQIXDeviceEnumeratorInternalSink* sink);

    std::atomic<int64_t> m_nRefCount{0};
    std::deque<IQIXDeviceEnumeratorInternalSink*> m_Observers;
    IQIXOwnedVolumeControl* FindVolumeControl(const QixAEdeviceID& id);
    void ClearVolumeControlBody();

    std::map<VolumeControlKey, IQIXOwnedVolumeControl*> m_VolumeControls;
    std::recursive_mutex m_DispatcherLock;
    std::deque<IQixAeDispatch*> m_Dispatchers;
    uint32_t m_uCallId;
    ACmThread* m_pAcmThread = nullptr;
    std::atomic<bool> m_bOwnThread{false};
    std::atomic<bool> m_bRegisterSinkSync{false};
};

}  // namespace ulmarin
