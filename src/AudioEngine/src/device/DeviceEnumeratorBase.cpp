#include "device/DeviceEnumeratorBase.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/TaskThread.h"

namespace ulmarin {

namespace {

constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);

template <class F>
ICmEvent* MakeJob(F fn) {
    return new CMrInvokeEvent<F>(std::move(fn));
}

}  // namespace

DeviceEnumeratorBase::DeviceEnumeratorBase(uint32_t callId) : m_uCallId(callId) {
    if (CreateUserTaskThread("a-deviceEnum", &m_pAcmThread, 1, 1, -1, -1) == 0 && m_pAcmThread != nullptr) {
        QIXAE_TRACE_CID(2, m_uCallId,
                        "AudioDeviceEnumerator::AudioDeviceEnumerator(), CreateUserTaskThread() success, m_pAcmThread = "
                            << static_cast<const void*>(m_pAcmThread));
    } else {
        m_pAcmThread = nullptr;
    }
}

DeviceEnumeratorBase::~DeviceEnumeratorBase() {
    ClearVolumeControl();
    {
        std::lock_guard<std::recursive_mutex> g(m_DispatcherLock);
        m_Dispatchers.clear();
    }
    if (m_pAcmThread != nullptr) {
        m_pAcmThread->Stop();
        const int joined = m_pAcmThread->Join();
        if (joined == 0 || joined == MR_ERROR_WOULD_BLOCK) {
            // The last reference may go inside a job on the thread itself:
            // Destory then detaches it and the thread deletes itself on exit.
            m_pAcmThread->Destory(0);
        } else {
            QIXAE_TRACE_CID(0, m_uCallId, "AudioDeviceEnumerator::~AudioDeviceEnumerator(), dispatcher_("
                                              << static_cast<const void*>(m_pAcmThread) << ")->Join() fail");
        }
        m_pAcmThread = nullptr;
    }
    // Sinks hold no enumerator reference here; the list simply goes.
    m_Observers.clear();
}

uint32_t DeviceEnumeratorBase::AddRef() {
    int64_t now = m_nRefCount.fetch_add(1) + 1;
    QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::AddRef(), Reference count = " << now);
    return static_cast<uint32_t>(now);
}

uint32_t DeviceEnumeratorBase::Release() {
    int64_t before = m_nRefCount.fetch_sub(1);
    QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::Release(), Reference count = " << before);
    if (before == 1) {
        delete this;
        return 0;
    }
    return static_cast<uint32_t>(before - 1);
}

bool DeviceEnumeratorBase::TryAddRef() {
    int64_t now = m_nRefCount.load();
    while (now > 0) {
        if (m_nRefCount.compare_exchange_weak(now, now + 1)) return true;
    }
    return false;
}

int DeviceEnumeratorBase::AddDispatcher(IQixAeDispatch* dispatch) {
    if (dispatch == nullptr) return static_cast<int>(TAV_E_POINTER);
    std::lock_guard<std::recursive_mutex> g(m_DispatcherLock);
    if (std::find(m_Dispatchers.begin(), m_Dispatchers.end(), dispatch) == m_Dispatchers.end())
        m_Dispatchers.push_back(dispatch);
    return 0;
}

int DeviceEnumeratorBase::RemoveDispatcher(IQixAeDispatch* dispatch) {
    std::lock_guard<std::recursive_mutex> g(m_DispatcherLock);
    auto it = std::find(m_Dispatchers.begin(), m_Dispatchers.end(), dispatch);
    if (it != m_Dispatchers.end()) m_Dispatchers.erase(it);
    return 0;
}

IQixAeDispatch* DeviceEnumeratorBase::GetMainDispatcher() {
    if (m_bOwnThread.load()) return this;
    std::lock_guard<std::recursive_mutex> g(m_DispatcherLock);
    return m_Dispatchers.empty() ? nullptr : m_Dispatchers.front();
}

int DeviceEnumeratorBase::Invoke(ICmEvent* job, bool async, int target) {
    (void)target;
    if (job == nullptr) return static_cast<int>(TAV_E_POINTER);
    if (m_pAcmThread == nullptr) {
        job->OnDestorySelf();
        return static_cast<int>(TAV_E_NO_DISPATCHER);
    }
    CMrEventQueue* queue = m_pAcmThread->GetEventQueue();
    if (async) return queue->PostEvent(job, CM_EVENT_PRIORITY_NORMAL);
    if (IsEqualCurrentThread(m_pAcmThread->GetThreadId())) {
        int r = job->OnEventFire();
        job->OnDestorySelf();
        return r;
    }
    return queue->SendEvent(job);
}

int DeviceEnumeratorBase::SendToMainDispatcher(ICmEvent* job, ICmEvent* fallback) {
    (void)job;
    (void)fallback;
    return static_cast<int>(TAV_E_NO_DISPATCHER);
}

bool DeviceEnumeratorBase::InvokeRegistration(ICmEvent* job) {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        job->OnDestorySelf();
        return false;
    }
    int r;
    if (m_bOwnThread.load())
        r = d->Invoke(job, false, -1);
    else if (m_bRegisterSinkSync.load())
        r = d->Invoke(job, false, 0);
    else
        r = d->Invoke(job, true, 0);
    return r == 0;
}

void DeviceEnumeratorBase::RegisterBody(IQIXDeviceEnumeratorInternalSink* sink) {
    // One rule for duplicates: the first registration stands, later ones
    // change nothing.
    if (std::find(m_Observers.begin(), m_Observers.end(), sink) != m_Observers.end()) {
        QIXAE_TRACE_CID(1, m_uCallId, "AudioDeviceEnumerator::RegisterNotification(), async already register a sink.");
        return;
    }
    m_Observers.push_back(sink);
}

void DeviceEnumeratorBase::UnregisterBody(IQIXDeviceEnumeratorInternalSink* sink) {
    auto it = std::find(m_Observers.begin(), m_Observers.end(), sink);
    if (it != m_Observers.end()) {
        m_Observers.erase(it);
        QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::UnregisterNotification(), async sink found!");
    }
}

int DeviceEnumeratorBase::RegisterNotification(IQIXDeviceEnumeratorInternalSink* sink) {
    if (sink == nullptr) return static_cast<int>(TAV_E_OPERATION_FAILED);
    QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::RegisterNotification, pSink=" << static_cast<const void*>(sink));
    if (GetMainDispatcher() == nullptr) {
        RegisterBody(sink);
        return 0;
    }
    AddRef();
    ICmEvent* job = MakeJob([this, sink]() {
        RegisterBody(sink);
        Release();
        return 0;
    });
    if (!InvokeRegistration(job)) {
        // A refused job was disposed without running: do its work here.
        QIXAE_TRACE_CID(1, m_uCallId, "AudioDeviceEnumerator::RegisterNotification(), failed to invoke");
        RegisterBody(sink);
        Release();
    }
    return 0;
}

int DeviceEnumeratorBase::UnregisterNotification(IQIXDeviceEnumeratorInternalSink* sink, bool sinkIsRef) {
    (void)sinkIsRef;  // the sinks of this face are not reference counted
    if (sink == nullptr) return static_cast<int>(TAV_E_OPERATION_FAILED);
    if (GetMainDispatcher() == nullptr) {
        UnregisterBody(sink);
        return 0;
    }
    AddRef();
    ICmEvent* job = MakeJob([this, sink]() {
        UnregisterBody(sink);
        Release();
        return 0;
    });
    if (InvokeRegistration(job)) {
        QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::UnregisterNotification(), invoke ok");
    } else {
        UnregisterBody(sink);
        Release();
    }
    return 0;
}

template <class F>
ICmEvent* DeviceEnumeratorBase::MakeNotifyJob(F call) {
    return MakeJob([this, call]() {
        // A snapshot keeps the pass valid when a sink (un)registers inline.
        std::vector<IQIXDeviceEnumeratorInternalSink*> sinks(m_Observers.begin(), m_Observers.end());
        for (IQIXDeviceEnumeratorInternalSink* s : sinks)
            if (s != nullptr) call(s);
        Release();  // the reference PostNotification took; may end the enumerator
        return 0;
    });
}

bool DeviceEnumeratorBase::PostNotification(ICmEvent* job, const char* what, const char* tail) {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(0, m_uCallId,
                        "AudioDeviceEnumerator::" << what << "(), failed to post to OnIdle thread! (dispathcer == nullptr)");
        job->OnDestorySelf();
        return false;
    }
    AddRef();
    if (d->Invoke(job, true, 0) != 0) {
        QIXAE_TRACE_CID(1, m_uCallId, "AudioDeviceEnumerator::" << what << "(), failed to post to OnIdle thread!");
        Release();
        return false;
    }
    QIXAE_TRACE_CID(2, m_uCallId,
                    "AudioDeviceEnumerator::" << what << "(), post to OnIdle thread [" << static_cast<const void*>(d) << tail);
    return true;
}

void DeviceEnumeratorBase::NotifyDeviceChange(const QixAEdeviceID& device, QIXAEDeviceChangeType change, bool flag) {
    auto copy = std::make_shared<QixAEdeviceID>();
    CopyDeviceId(copy.get(), &device);
    QIXAE_TRACE_CID(2, m_uCallId,
                    "[CheckPoint]" << "[DeviceEnumerator]" << (device.flow == 0 ? "[Capture]" : "[Playback]")
                                   << (change == kQixAEDeviceAdded ? "[DeviceAdded]New device name is "
                                                                   : "[DeviceRemoved]Removed device name is ")
                                   << MaskedFriendlyName(device));
    // The job owns the copy; a refused job frees it with itself.
    ICmEvent* job = MakeNotifyJob([this, copy, change, flag](IQIXDeviceEnumeratorInternalSink* s) {
        QIXAE_TRACE_CID(2, m_uCallId,
                        "AudioDeviceEnumerator::NotifyDeviceChange(), async pSink = " << static_cast<const void*>(s));
        s->OnDeviceChange(copy.get(), change, flag);
    });
    PostNotification(job, "NotifyDeviceChange");
}

void DeviceEnumeratorBase::NotifyDefaultDeviceChange(QixAEDeviceType type) {
    switch (type) {
        case kQixAEDeviceTypeCapture:
            QIXAE_TRACE_CID(2, m_uCallId, "[CheckPoint]" << "[DeviceEnumerator]" << "[Capture]"
                                                         << "Default Capture Device is changed.");
            break;
        case kQixAEDeviceTypePlayback:
            QIXAE_TRACE_CID(2, m_uCallId, "[CheckPoint]" << "[DeviceEnumerator]" << "[Playback]"
                                                         << "Default playback Device is changed.");
            break;
        case kQixAEDeviceTypeCommCapture:
            QIXAE_TRACE_CID(2, m_uCallId, "[CheckPoint]" << "[DeviceEnumerator]" << "[Capture]"
                                                         << "Default Communication Capture Device is changed.");
            break;
        case kQixAEDeviceTypeCommPlayback:
            QIXAE_TRACE_CID(2, m_uCallId, "[CheckPoint]" << "[DeviceEnumerator]" << "[Playback]"
                                                         << "Default Communication playback Device is changed.");
            break;
        default:
            break;
    }
    ICmEvent* job = MakeNotifyJob([](IQIXDeviceEnumeratorInternalSink* s) { s->OnDefaultDeviceChange(); });
    PostNotification(job, "NotifyDefaultDeviceChange", "] end.");
}

void DeviceEnumeratorBase::NotifyMacIOSEvent(QIX_MACIOS_EVENT event, MACIOS_RouteType route) {
    QIXAE_TRACE_CID(2, m_uCallId,
                    "AudioDeviceEnumerator::NotifyMacIOSEvent, iosEnvet=" << static_cast<int>(event)
                                                                          << ", param=" << static_cast<int>(route));
    // The sinks get the constant 2, not the event given.
    ICmEvent* job = MakeNotifyJob([route](IQIXDeviceEnumeratorInternalSink* s) { s->OnMacIOSEvent(2, route); });
    PostNotification(job, "NotifyMacIOSEvent", "] end.");
}

void DeviceEnumeratorBase::NotifyAudioSessionDisconnected(int reason, const QixAEdeviceID* device) {
    QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::NotifyAudioSessionDisconnected, nReason=" << reason);
    if (device == nullptr) return;
    auto copy = std::make_shared<QixAEdeviceID>();
    CopyDeviceId(copy.get(), device);
    ICmEvent* job = MakeNotifyJob([copy, reason](IQIXDeviceEnumeratorInternalSink* s) {
        QixAEdeviceID* own = new QixAEdeviceID();
        CopyDeviceId(own, copy.get());
        s->OnAudioSessionDisconnected(reason, own);  // the sink owns it
    });
    PostNotification(job, "NotifyAudioSessionDisconnected");
}

int DeviceEnumeratorBase::PrepareSharingDevice() { return kNotImpl; }
int DeviceEnumeratorBase::GetSharingDevice(QixAEdeviceID& id, bool preparing) {
    (void)id;
    (void)preparing;
    return kNotImpl;
}
int DeviceEnumeratorBase::DeleteSharingDevice() { return kNotImpl; }
int DeviceEnumeratorBase::GetProcessBasedSharingDevice(QixAEdeviceID& id, bool preparing) {
    (void)id;
    (void)preparing;
    return kNotImpl;
}
DeviceEnumeratorBase::VolumeControlKey DeviceEnumeratorBase::MakeVolumeControlKey(const QixAEdeviceID& id) {
    size_t n = 0;
    while (n < sizeof id.sCoreID && id.sCoreID[n] != '\0') ++n;
    return VolumeControlKey(std::string(id.sCoreID, n), id.dwWaveID * 10u + id.flow);
}

std::string DeviceEnumeratorBase::MaskedFriendlyName(const QixAEdeviceID& id) {
    size_t n = 0;
    while (n < sizeof id.sFriendlyName && id.sFriendlyName[n] != '\0') ++n;
    return MaskNameForLog(std::string(id.sFriendlyName, n));
}

int DeviceEnumeratorBase::CreateVolumeControl(const QixAEdeviceID& id, IQIXOwnedVolumeControl*& control,
                                              bool exitRecover) {
    (void)id;
    (void)exitRecover;
    control = nullptr;
    return kNotImpl;
}

IQIXOwnedVolumeControl* DeviceEnumeratorBase::FindVolumeControl(const QixAEdeviceID& id) {
    auto it = m_VolumeControls.find(MakeVolumeControlKey(id));
    return it == m_VolumeControls.end() ? nullptr : it->second;
}

int DeviceEnumeratorBase::GetVolumeControl(const QixAEdeviceID& id, IQIXVolumeControl*& control, bool create) {
    (void)create;
    auto copy = std::make_shared<QixAEdeviceID>();
    CopyDeviceId(copy.get(), &id);
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(1, m_uCallId, "AudioDeviceEnumerator::GetVolumeControl, failed to get main dispatch!");
        return static_cast<int>(TAV_E_FAIL);
    }
    AddRef();
    // The job writes into a slot of its own: a refused job leaves control null.
    IQIXVolumeControl* found = nullptr;
    ICmEvent* job = MakeJob([this, copy, &found]() -> int {
        IQIXOwnedVolumeControl* c = FindVolumeControl(*copy);
        if (c == nullptr) {
            CreateVolumeControl(*copy, c, true);
            if (c == nullptr) {
                QIXAE_TRACE_CID(1, m_uCallId,
                                "AudioDeviceEnumerator::GetVolumeControl, async,failed to create new volume controler!");
                return static_cast<int>(TAV_E_FAIL);
            }
            m_VolumeControls.emplace(MakeVolumeControlKey(*copy), c);
        }
        found = c;
        Release();
        return 0;
    });
    if (d->Invoke(job, false, -1) != 0) {
        control = nullptr;
        Release();
        QIXAE_TRACE_CID(1, m_uCallId, "AudioDeviceEnumerator::GetVolumeControl(), failed to send to Main thread!");
        return static_cast<int>(TAV_E_FAIL);
    }
    control = found;
    return 0;
}

int DeviceEnumeratorBase::EraseVolumeControl(QixAEdeviceID id) {
    QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::EraseVolumeControl, friendlyName = " << MaskedFriendlyName(id));
    auto copy = std::make_shared<QixAEdeviceID>();
    CopyDeviceId(copy.get(), &id);
    AddRef();
    auto body = [this, copy]() {
        auto it = m_VolumeControls.find(MakeVolumeControlKey(*copy));
        if (it != m_VolumeControls.end()) {
            IQIXOwnedVolumeControl* c = it->second;
            m_VolumeControls.erase(it);
            if (c != nullptr) c->Destroy();
        }
        Release();
        return 0;
    };
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(1, m_uCallId,
                        "AudioDeviceEnumerator::EraseVolumeControl(), Main thread is null and call erase volume control directlly!");
        body();
    } else if (d->Invoke(MakeJob(body), false, -1) != 0) {
        QIXAE_TRACE_CID(1, m_uCallId, "AudioDeviceEnumerator::EraseVolumeControl(), failed to send to Main thread!");
        Release();
    }
    return 0;
}

void DeviceEnumeratorBase::ClearVolumeControlBody() {
    // Taken out first: a control's Destroy may reach back into the enumerator.
    std::map<VolumeControlKey, IQIXOwnedVolumeControl*> all;
    all.swap(m_VolumeControls);
    for (auto& kv : all) {
        if (kv.second == nullptr) continue;
        QIXAE_TRACE_CID(2, m_uCallId,
                        "AudioDeviceEnumerator::ClearVolumeControl, event destroy control:" << static_cast<const void*>(kv.second));
        kv.second->Destroy();
    }
    QIXAE_TRACE_CID(2, m_uCallId, "AudioDeviceEnumerator::ClearVolumeControl(), event End!");
}

void DeviceEnumeratorBase::ClearVolumeControl() {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        ClearVolumeControlBody();
        return;
    }
    if (d->Invoke(MakeJob([this]() {
                      ClearVolumeControlBody();
                      return 0;
                  }),
                  false, -1) != 0) {
        QIXAE_TRACE_CID(1, m_uCallId, "AudioDeviceEnumerator::ClearVolumeControl(), failed to send to Main thread!");
        ClearVolumeControlBody();
    }
}

}  // namespace ulmarin
