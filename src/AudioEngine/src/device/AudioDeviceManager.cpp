// Device manager: construction, the engine registry and the tear-down, and
// the fan-out of local PCM to the application's taps.
#include "device/AudioDeviceManager.h"

#include "capture/QixAeAudioCapture.h"
#include "capture/QixAeAudioExternalCapture.h"
#include "capture/QixAeAudioSharingCapture.h"
#include "playback/QixAeAudioExternalPlayback.h"
#include "playback/QixAeAudioPlayback.h"

#include <algorithm>
#include <memory>

#include "device/AudioDeviceManagerJobs.h"
#include "device/DeviceEnumeratorFactory.h"
#include "foundation/Varod.h"

namespace ulmarin {

using namespace device_detail;

namespace {

// Flow of a device id: the first u32 of the record.
bool IsKnownEngineFlow(uint32_t flow) { return flow <= 6 && flow != 3; }

// An engine may answer kResultNotImpl to a set-up step it does not support; that counts as passed,
// so creation goes on. Every other non-zero code rejects the engine.
bool AcceptableStep(int result) { return result == 0 || result == kResultNotImpl; }

}  // namespace

// Without settings the call id keeps its in-class value, and every engine made later receives the
// same null m_pVarod.
AudioDeviceManager::AudioDeviceManager(Varod* settings) : m_pVarod(settings) {
    if (settings != nullptr) m_nCallID = static_cast<int32_t>(settings->m_uEngineId);
    // Both proxies hold a raw this, so the manager must stay at one address for as long as a proxy
    // can be called. The destructor empties them once the engines are gone.
    m_CaptureDataProxy.m_fn = [this](const unsigned char* d, unsigned n, const QixWaveFormat* f, unsigned r) {
        return CaptureSendData(d, n, f, r);
    };
    m_PlaybackDataProxy.m_fn = [this](const unsigned char* d, unsigned n, const QixWaveFormat* f, unsigned r) {
        return PlaybackSendData(d, n, f, r);
    };
}

AudioDeviceManager::~AudioDeviceManager() {
    // Engines left by an engine that was never terminated: stopped and deleted
    // here, with our sinks taken away first (the derived faces are gone).
    for (AudioDeviceInterface* e : m_DeviceEngineList) {
        if (e == nullptr) continue;
        e->SetErrorMessageSink(nullptr);
        e->SetMetricsSink(nullptr);
        // Unlike EngineTearDown, both sinks go before Close and UnInit here, so neither call can
        // report into a manager that is already being destroyed.
        e->Close(kAudioDeviceCloseForce);
        e->UnInit();
        delete e;
    }
    m_DeviceEngineList.clear();
    // _uninit clears this pointer when it releases the adaptor, but it gets there only with a
    // share volume control set. This branch covers the remaining case, and the null check keeps
    // the release from happening twice.
    if (m_pVirtualDeviceAdaptor != nullptr) {
        m_pVirtualDeviceAdaptor->Terminate();
        m_pVirtualDeviceAdaptor->Release();
        m_pVirtualDeviceAdaptor = nullptr;
    }
    m_CaptureDataProxy.m_fn = nullptr;
    m_PlaybackDataProxy.m_fn = nullptr;
    {
        // The transports belong to the callers, so their lists are only emptied. The processing
        // proxies below are the manager's own objects and are deleted before their lists are
        // cleared.
        CMrGuardRecursive g(m_CaptureLocalTransportLock);
        m_CaptureLocalTransportList.clear();
    }
    {
        CMrGuardRecursive g(m_PlaybackLocalTransportLock);
        m_PlaybackLocalTransportList.clear();
    }
    {
        CMrGuardRecursive g(m_CaptureExternalProcessingLock);
        for (CDataExternalProcessingProxy* h : m_CaptureExternalProcessingList) delete h;
        m_CaptureExternalProcessingList.clear();
    }
    {
        CMrGuardRecursive g(m_PlaybackExternalProcessingLock);
        for (CDataExternalProcessingProxy* h : m_PlaybackExternalProcessingList) delete h;
        m_PlaybackExternalProcessingList.clear();
    }
    m_pVarod = nullptr;
}

// Maps a flow to a fresh engine that the caller must either register or tear down. Both sharing
// flows use one class. A flow without a case gives null, which _createDeviceEngine passes on as a
// failed creation.
AudioDeviceInterface* AudioDeviceManager::NewDeviceEngine(uint32_t flow) {
    switch (flow) {
        case QIXAE_DEVICE_CAPTURE:
            return new CQixAeAudioCapture(m_pVarod);
        case QIXAE_DEVICE_SHARING_CAPTURE:
        case QIXAE_DEVICE_PROCESS_SHARING_CAPTURE:
            return new CQixAeAudioSharingCapture(m_pVarod);
        case QIXAE_DEVICE_EXTERNAL_CAPTURE:
            return new CQixAeAudioExternalCapture(m_pVarod);
        case QIXAE_DEVICE_RENDER:
            return new CQixAeAudioPlayback(m_pVarod);
        case QIXAE_DEVICE_EXTERNAL_RENDER:
            return new CQixAeAudioExternalPlayback(m_pVarod);
        default:
            return nullptr;
    }
}

int AudioDeviceManager::NewDeviceEnumerator(bool flag, IQIXDeviceEnumerator*& out) {
    // Cleared first, so a factory call that fails without writing leaves null and not the caller's
    // old pointer.
    out = nullptr;
    return CreateDeviceEnumerator(&out, flag, m_pVarod);
}

int AudioDeviceManager::Init(QixAEdeviceID* id, QixWaveFormat* format) {
    QIXAE_DM_ENTRY("AudioDeviceManager::Init", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::Init(), pDeviceID is null.");
        return kResultPointer;
    }
    if (format == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::Init(), format is null.");
        return kResultPointer;
    }
    // The caller gets slot, not RunDeviceJob's own result. Starting it at a failure code means a
    // job that never stores its result cannot read as success. The lambda refers to this stack
    // frame, so the job has to finish before Init returns.
    int slot = kResultAudioFail;
    RunDeviceJob(slot, [&]() {
        int r = _init(id, format);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::Init()" << ", sync, pDeviceID = " << static_cast<const void*>(id)
                                         << ", format = " << static_cast<const void*>(format) << ", result = " << r);
        return r;
    });
    return slot;
}

int AudioDeviceManager::_init(QixAEdeviceID* id, QixWaveFormat* format) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_init", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_init(), pDeviceID is null.");
        return kResultPointer;
    }
    if (format == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_init(), format is null.");
        return kResultPointer;
    }
    // Repeated initialisation of one device succeeds without touching the engine. The format of
    // the second call is not applied: the engine keeps the one it was bound with.
    if (_getDeviceEngine(id) != nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_init(), device already exist, pDeviceID->sCoreID = "
                                         << MaskedCoreId(id));
        return 0;
    }
    // A null result covers an unknown flow as well as a failed Init, InitParam or SetDevice; the
    // caller sees the same kResultAudioFail for all of them.
    if (_createDeviceEngine(id, format) == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_init(), device create fail., pDeviceID->sCoreID = "
                                         << MaskedCoreId(id));
        return kResultAudioFail;
    }
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_init(), success, pDeviceID->sCoreID = " << MaskedCoreId(id));
    return 0;
}

// Sets up the device enumerator, not an engine. An enumerator that is already there is kept. If
// creation fails the pointer stays null, the registration steps are skipped, and only the trace
// shows it, since nothing is returned.
void AudioDeviceManager::_init(bool flag) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_init", QIXAE_DM_NO_EXTRA);
    if (m_pDeviceEnum == nullptr) {
        IQIXDeviceEnumerator* created = nullptr;
        if (NewDeviceEnumerator(flag, created) == 0) m_pDeviceEnum = created;
    }
    QIXAE_TRACE_CID(2, m_nCallID, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "Device enumerator pointer = "
                                                 << static_cast<const void*>(m_pDeviceEnum));
    if (m_pDeviceEnum != nullptr) {
        // The dispatcher is added before Init and the notification registered after it. _uninit
        // undoes the two registrations in reverse order before it releases the enumerator.
        m_pDeviceEnum->AddDispatcher(this);
        m_pDeviceEnum->Init();
        m_pDeviceEnum->RegisterNotification(this);
    }
}

AudioDeviceInterface* AudioDeviceManager::_getDeviceEngine(const QixAEdeviceID* id) {
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_getDeviceEngine(), pDeviceID is null.");
        return nullptr;
    }
    // The lock guards the list, not the engine: the raw pointer returned is good only until
    // _deleteDevice or _uninitDevice tears that engine down. Callers should use it within the same
    // job and not store it.
    CMrGuardRecursive g(m_DeviceEngineListLock);
    for (AudioDeviceInterface* e : m_DeviceEngineList) {
        if (e != nullptr && e->IsSameDevice(id)) return e;
    }
    return nullptr;
}

AudioDeviceInterface* AudioDeviceManager::_createDeviceEngine(QixAEdeviceID* id, QixWaveFormat* format) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_createDeviceEngine", QIXAE_DM_NO_EXTRA);
    if (id == nullptr || !IsKnownEngineFlow(id->flow)) return nullptr;
    AudioDeviceInterface* engine = NewDeviceEngine(id->flow);
    if (engine == nullptr) return nullptr;
    // The && stops at the first failure, so InitParam never runs on an engine whose Init failed.
    bool ok = AcceptableStep(engine->Init()) && AcceptableStep(engine->InitParam());
    if (ok) {
        // Both sinks are attached before SetDevice, so what the engine reports while binding the
        // device already reaches the manager.
        engine->SetMetricsSink(this);
        engine->SetErrorMessageSink(this);
        ok = AcceptableStep(engine->SetDevice(id, format));
    }
    if (!ok) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_createDeviceEngine(), ini device fail.");
        // A half-initialised engine still holds our sinks until UnInit.
        EngineTearDown(engine);
        return nullptr;
    }
    // Registration comes last, so a lookup can never find a half-built engine. The slow set-up
    // steps above run without the list lock.
    CMrGuardRecursive g(m_DeviceEngineListLock);
    m_DeviceEngineList.push_back(engine);
    return engine;
}

// Expects a non-null engine that is not, or no longer, in m_DeviceEngineList, because it ends in
// delete. The metrics sink stays attached through UnInit so final metrics can still be delivered,
// while error messages are cut off beforehand.
void AudioDeviceManager::EngineTearDown(AudioDeviceInterface* engine) {
    engine->SetErrorMessageSink(nullptr);
    engine->UnInit();
    engine->SetMetricsSink(nullptr);
    delete engine;
}

int AudioDeviceManager::DeleteDevice(const QixAEdeviceID* id, bool async) {
    QIXAE_DM_ENTRY("AudioDeviceManager::DeleteDevice", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::DeleteDevice(), pDeviceID is null.");
        return kResultAudioFail;
    }
    // The job may run after we returned, or be refused without running: it
    // owns its copy of the id either way.
    auto copy = std::make_shared<QixAEdeviceID>();
    CopyDeviceId(copy.get(), id);
    // The lambda shares ownership of the id copy, so the copy lives as long as the job does. It
    // holds the manager only as a raw this, so the manager must outlive a queued deletion.
    auto* job = new CMrInvokeEvent<std::function<int()>>([this, copy]() {
        int r = _deleteDevice(copy.get());
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::DeleteDevice(), sync, friend name = "
                                         << MaskedFriendlyName(copy.get()) << ", result = " << r);
        return r;
    });
    int r = Invoke(job, async, -1);
    return r;
}

int AudioDeviceManager::_deleteDevice(const QixAEdeviceID* id) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_deleteDevice", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_deleteDevice(), pDeviceID is null.");
        return kResultPointer;
    }
    // The selected device is forgotten before the engine is looked up. Deleting the active
    // playback id when no engine exists for it therefore still resets m_PlaybackDeviceID, then
    // returns kResultInvalidArg. The id must not refer to the member itself, or Reset would wipe
    // it before the search; DeleteDevice passes its own copy.
    if (id->flow == QIXAE_DEVICE_RENDER && CompareDeviceId(m_PlaybackDeviceID, *id)) {
        QIXAE_TRACE_CID(2, m_nCallID,
                        "AudioDeviceManager::_deleteDevice(), activated playback device is deleted, reset to null.");
        m_PlaybackDeviceID.Reset();
    } else if (id->flow == QIXAE_DEVICE_CAPTURE && CompareDeviceId(m_CaptureDeviceID, *id)) {
        QIXAE_TRACE_CID(2, m_nCallID,
                        "AudioDeviceManager::_deleteDevice(), activated capture device is deleted, reset to null.");
        m_CaptureDeviceID.Reset();
    }
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_deleteDevice(), Running. Device sFriendlyName is "
                                     << MaskedFriendlyName(id));
    // The engine leaves the list under the lock and is torn down after the lock is released. No
    // lookup can return it once UnInit starts, and other users of the list do not wait for the
    // tear-down.
    AudioDeviceInterface* found = nullptr;
    {
        CMrGuardRecursive g(m_DeviceEngineListLock);
        auto it = std::find_if(m_DeviceEngineList.begin(), m_DeviceEngineList.end(),
                               [id](AudioDeviceInterface* e) { return e != nullptr && e->IsSameDevice(id); });
        if (it == m_DeviceEngineList.end()) return kResultInvalidArg;
        found = *it;
        m_DeviceEngineList.erase(it);
    }
    EngineTearDown(found);
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_deleteDevice(), delete success. ");
    return 0;
}

void AudioDeviceManager::OnDeviceChange(const QixAEdeviceID* id, QIXAEDeviceChangeType type, bool flag) {
    // Only a removal with an id and a false flag deletes the engine. The asynchronous form keeps
    // the notifying thread from waiting for the tear-down, and the result is dropped.
    if (type == kQixAEDeviceRemoved && id != nullptr && !flag) DeleteDevice(id, true);
}

int AudioDeviceManager::Restart(QixAEdeviceID* id) {
    QIXAE_DM_ENTRY("AudioDeviceManager::Restart", QIXAE_DM_NO_EXTRA);
    int slot = kResultPointer;
    return RunDeviceJob(slot, [&]() {
        // The lookup runs inside the job, so no engine pointer is carried over from the calling
        // thread. A null id and an id without an engine both end as kResultPointer.
        AudioDeviceInterface* e = _getDeviceEngine(id);
        return e != nullptr ? e->Restart(false) : kResultPointer;
    });
}

void AudioDeviceManager::_uninitDevice() {
    QIXAE_DM_ENTRY("AudioDeviceManager::_uninitDevice", QIXAE_DM_NO_EXTRA);
    std::vector<AudioDeviceInterface*> engines;
    {
        CMrGuardRecursive g(m_DeviceEngineListLock);
        // Swapping empties the registry in one step, so from here on lookups find nothing while
        // the engines are shut down without the lock.
        engines.swap(m_DeviceEngineList);
    }
    // Two passes: every engine is closed before the first is deleted, so none is destroyed while
    // another of the batch has yet to be closed.
    for (AudioDeviceInterface* e : engines) {
        if (e != nullptr) e->Close(kAudioDeviceCloseForce);
    }
    for (AudioDeviceInterface* e : engines) {
        if (e != nullptr) EngineTearDown(e);
    }
}

void AudioDeviceManager::_uninit() {
    QIXAE_DM_ENTRY("AudioDeviceManager::_uninit", QIXAE_DM_NO_EXTRA);
    // The cast gives null for a missing enumerator or one of another class, and the step is then
    // skipped. It comes first so the enumerator is prepared before the engines go; its release
    // waits until the end.
    if (auto* platformEnum = dynamic_cast<AudioDeviceEnumerator*>(m_pDeviceEnum)) platformEnum->PrepareForShutdown();
    _uninitDevice();
    if (m_pShareVolumeCtrl != nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_uninit() UnregisterNotification() [ShareVolumeCtrl]");
        if (m_pVirtualDeviceAdaptor != nullptr) {
            // The adaptor is unregistered before Terminate and Release, so the volume control no
            // longer holds it as a listener when it goes away. The control itself is not released
            // here, only forgotten.
            m_pShareVolumeCtrl->UnregisterNotification(m_pVirtualDeviceAdaptor);
            m_pVirtualDeviceAdaptor->Terminate();
            m_pVirtualDeviceAdaptor->Release();
            m_pVirtualDeviceAdaptor = nullptr;
        }
        m_pShareVolumeCtrl = nullptr;
    }
    if (m_pDeviceEnum != nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_uninit() Release m_pDeviceEnum");
        m_pDeviceEnum->UnregisterNotification(this, false);
        m_pDeviceEnum->RemoveDispatcher(this);
        m_pDeviceEnum->Release();
        m_pDeviceEnum = nullptr;
    }
}

// Returns 0 both for a delivered block and for one dropped because the lock was taken, so a caller
// cannot tell them apart. The list size is read again on every pass: if the first of two
// transports adds a third during its callback, the loop still reaches index 2 and the new one gets
// this block.
int AudioDeviceManager::FanOut(std::vector<IQixAeAudioDataExternalTransport*>& list, CMrMutexThreadRecursive& lock,
                               const unsigned char* data, unsigned length, const QixWaveFormat* format,
                               unsigned reserved) {
    if (data == nullptr || length == 0) return kResultPointer;
    // A data thread never waits: a block meeting a list change is not delivered.
    if (lock.TryLock() != 0) return 0;
    // By index: a transport may add or remove transports from its callback.
    for (std::size_t i = 0; i < list.size(); ++i) list[i]->OnAudioData(data, length, format, reserved);
    // The lock is held across all callbacks, so another thread that needs it to change the list
    // waits until the current block has been handed out.
    lock.UnLock();
    return 0;
}

// Reached through m_CaptureDataProxy, on whichever thread calls the proxy.
int AudioDeviceManager::CaptureSendData(const unsigned char* data, unsigned length, const QixWaveFormat* format,
                                        unsigned reserved) {
    return FanOut(m_CaptureLocalTransportList, m_CaptureLocalTransportLock, data, length, format, reserved);
}

// Playback has its own list and lock, so a change to the capture transports never costs a playback
// block.
int AudioDeviceManager::PlaybackSendData(const unsigned char* data, unsigned length, const QixWaveFormat* format,
                                         unsigned reserved) {
    return FanOut(m_PlaybackLocalTransportList, m_PlaybackLocalTransportLock, data, length, format, reserved);
}

}  // namespace ulmarin
