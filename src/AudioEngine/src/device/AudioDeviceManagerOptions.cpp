// Device manager: the settings switches, the per-device modes, and the local
// data transports and processing hooks of the engine's data ports.
#include <algorithm>

#include "device/AudioDeviceManager.h"
#include "device/AudioDeviceManagerJobs.h"
#include "foundation/Varod.h"

namespace ulmarin {

using namespace device_detail;

// Switches: one settings field on the caller's thread; always 0. Without a
// settings record nothing is written and getters leave their value.
int AudioDeviceManager::SetVPIOEnable(bool enable) {
    if (m_pVarod != nullptr) m_pVarod->SetVPIOFlag(enable);
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetVPIOEnable,  bEnabled:" << enable << ".");
    return 0;
}
int AudioDeviceManager::SetRawDataModeForPlayback(bool enable) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetRawDataModeForPlayback: " << enable << " .");
    if (m_pVarod != nullptr) m_pVarod->SetRawDataModeForSpk(enable);
    return 0;
}
int AudioDeviceManager::GetRawDataModeForPlayback(bool& enable) {
    if (m_pVarod != nullptr) enable = m_pVarod->GetRawDataModeForSpk();
    return 0;
}
int AudioDeviceManager::SetRawDataModeForCapture(bool enable) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetRawDataModeForCapture: " << enable << " .");
    if (m_pVarod != nullptr) m_pVarod->SetRawDataModeForMic(enable);
    return 0;
}
int AudioDeviceManager::GetRawDataModeForCapture(bool& enable) {
    if (m_pVarod != nullptr) enable = m_pVarod->GetRawDataModeForMic();
    return 0;
}
int AudioDeviceManager::SetMusicModeForMultiChannelPreprocess(bool enable) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::UpdateMusicModeStatusForMultiChannelPreprocess: " << enable << " .");
    if (m_pVarod != nullptr) m_pVarod->SetMusicModeFlagForMultiChannelPreprocess(enable);
    return 0;
}
int AudioDeviceManager::SetMultiChannelPreprocess(bool enable) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetMultiChannelPreprocess: " << enable << " .");
    if (m_pVarod != nullptr) m_pVarod->SetMultiChannelPreprocessFlag(enable);
    return 0;
}
int AudioDeviceManager::GetMultiChannelPreprocess(bool& enable) {
    if (m_pVarod != nullptr) enable = m_pVarod->GetMultiChannelPreprocessFlag();
    return 0;
}
int AudioDeviceManager::SetUsingLeftChannelOnly(bool enable) {
    if (m_pVarod != nullptr) m_pVarod->m_bLeftChannelOnly.Store(enable ? 1 : 0);
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetUsingLeftChannelOnly,  bEnabled:" << enable << ".");
    return 0;
}
int AudioDeviceManager::GetUsingLeftChannelOnly(bool& enable) {
    if (m_pVarod != nullptr) enable = m_pVarod->m_bLeftChannelOnly.Load() != 0;
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::GetUsingLeftChannelOnly,  bEnabled:" << enable << ".");
    return 0;
}
int AudioDeviceManager::SetTrainSolutionFlag(bool enable) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetTrainSolutionFlag: " << enable << " .");
    if (m_pVarod != nullptr) m_pVarod->SetTrainFlag(enable);
    return 0;
}
int AudioDeviceManager::GetTrainSolutionFlag(bool& enable) {
    if (m_pVarod != nullptr) enable = m_pVarod->m_bTrainSolution.Load() != 0;
    return 0;
}

int AudioDeviceManager::SetExclusiveMode(QixAEdeviceID* id, bool exclusive) {
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetExclusiveMode(), pDeviceID is null.");
        return kResultPointer;
    }
    int slot = kResultPointer;
    return RunDeviceJob(slot, [&]() {
        AudioDeviceInterface* e = _getDeviceEngine(id);
        if (e == nullptr) {
            QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetExclusiveMode(), can not find the device, "
                                          "pDeviceID->sCoreID = " << MaskedCoreId(id));
            return kResultPointer;
        }
        return e->SetExclusiveMode(exclusive);
    });
}

int AudioDeviceManager::GetExclusiveMode(QixAEdeviceID* id, bool& exclusive) {
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::GetExclusiveMode(), pDeviceID is null.");
        return kResultPointer;
    }
    int slot = kResultPointer;
    return RunDeviceJob(slot, [&]() {
        AudioDeviceInterface* e = _getDeviceEngine(id);
        if (e == nullptr) {
            QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::GetExclusiveMode(), can not find the device, "
                                          "pDeviceID->sCoreID = " << MaskedCoreId(id));
            return kResultPointer;
        }
        return e->GetExclusiveMode(exclusive);
    });
}

int AudioDeviceManager::EnableDump(QixAEdeviceID* id, bool enable) {
    int slot = kResultPointer;
    return RunDeviceJob(slot, [&]() {
        if (id == nullptr) {
            QIXAE_TRACE_CID(1, m_nCallID, "operator()" << ", " << "pDeviceID" << " = nullptr");
            return kResultPointer;
        }
        if (AudioDeviceInterface* e = _getDeviceEngine(id)) e->EnableDump(enable);
        return 0;
    });
}

// The job of a mode or status row: checks inside the job, then call(engine)
// and the success trace that call returns through `success`.
template <class Iface, class Call>
int AudioDeviceManager::ModeJob(const QixAEdeviceID* id, uint32_t flow, const char* kindText, Call&& call) {
    int slot = kResultPointer;
    return RunDeviceJob(slot, [&]() {
        if (id == nullptr) {
            QIXAE_TRACE_CID(1, m_nCallID, "operator()" << ", " << "devID" << " = nullptr");
            return kResultPointer;
        }
        const void* addr = id;
        if (id->flow != flow) {
            QIXAE_TRACE_CID(1, m_nCallID, "operator()" << ", flow error" << ", " << "devID" << " = " << addr << ", "
                                                       << "devID" << "->sCoreID = " << MaskedCoreId(id) << ", "
                                                       << "devID" << "->flow = " << id->flow);
            return kResultInvalidArg;
        }
        AudioDeviceInterface* e = _getDeviceEngine(id);
        auto* face = dynamic_cast<Iface*>(e);
        if (face == nullptr) {
            QIXAE_TRACE_CID(1, m_nCallID, "operator()" << ", " << (e == nullptr ? "device" : kindText) << " = nullptr"
                                                       << ", " << "devID" << " = " << addr << ", " << "devID"
                                                       << "->sCoreID = " << MaskedCoreId(id) << ", " << "devID"
                                                       << "->flow = " << id->flow);
            return kResultPointer;
        }
        call(face);
        return 0;
    });
}

#define QIXAE_DM_ID_PARTS(id)                                                                          \
    ", devID = " << static_cast<const void*>(id) << ", devID->sCoreID = " << MaskedCoreId(id) \
                 << ", devID->flow = " << (id)->flow

int AudioDeviceManager::setPlaybackStreamMode(const QixAEdeviceID* id, QIXAEPlaybackStreamMode mode) {
    return ModeJob<AudioPlaybackInterface>(id, QIXAE_DEVICE_RENDER, "playback", [&](AudioPlaybackInterface* p) {
        p->SetPlaybackStreamMode(mode);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::setPlaybackStreamMode() success"
                                         << ", eMode = " << static_cast<int>(mode) << QIXAE_DM_ID_PARTS(id));
    });
}

int AudioDeviceManager::getPlaybackStreamMode(const QixAEdeviceID* id, QIXAEPlaybackStreamMode& mode) {
    return ModeJob<AudioPlaybackInterface>(id, QIXAE_DEVICE_RENDER, "playback", [&](AudioPlaybackInterface* p) {
        mode = p->GetPlaybackStreamMode();
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::getPlaybackStreamMode() success"
                                         << ", eMode = " << static_cast<int>(mode) << QIXAE_DM_ID_PARTS(id));
    });
}

int AudioDeviceManager::setCaptureSourceMode(const QixAEdeviceID* id, QIXAECaptureSourceMode mode) {
    return ModeJob<AudioCaptureInterface>(id, QIXAE_DEVICE_CAPTURE, "capture", [&](AudioCaptureInterface* c) {
        c->SetCaptureSourceMode(mode);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::setCaptureSourceMode() success"
                                         << ", eMode = " << static_cast<int>(mode) << QIXAE_DM_ID_PARTS(id));
    });
}

int AudioDeviceManager::getCaptureSourceMode(const QixAEdeviceID* id, QIXAECaptureSourceMode& mode) {
    (void)id;
    (void)mode;
    return kResultNotImpl;
}

int AudioDeviceManager::setAECStatus(const QixAEdeviceID* id, int status) {
    return ModeJob<AudioCaptureInterface>(id, QIXAE_DEVICE_CAPTURE, "capture", [&](AudioCaptureInterface* c) {
        c->SetAECStatus(status);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::setAECStatus() success"
                                         << ", " << "status" << "=" << status << QIXAE_DM_ID_PARTS(id));
    });
}

int AudioDeviceManager::setNSStatus(const QixAEdeviceID* id, int status) {
    return ModeJob<AudioCaptureInterface>(id, QIXAE_DEVICE_CAPTURE, "capture", [&](AudioCaptureInterface* c) {
        c->SetNSStatus(status);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::setNSStatus() success"
                                         << ", " << "status" << "=" << status << QIXAE_DM_ID_PARTS(id));
    });
}

int AudioDeviceManager::setAGCStatus(const QixAEdeviceID* id, int status) {
    QIXAE_DM_ENTRY("AudioDeviceManager::setAGCStatus", QIXAE_DM_NO_EXTRA);
    return ModeJob<AudioCaptureInterface>(id, QIXAE_DEVICE_CAPTURE, "capture", [&](AudioCaptureInterface* c) {
        c->SetAGCStatus(status);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::setAGCStatus() success"
                                         << ", " << "status" << "=" << status << QIXAE_DM_ID_PARTS(id));
    });
}

namespace {

int AddTransport(std::vector<IQixAeAudioDataExternalTransport*>& list, CMrMutexThreadRecursive& lock,
                 IQixAeAudioDataExternalTransport* t) {
    if (t == nullptr) return kResultPointer;
    CMrGuardRecursive g(lock);
    list.push_back(t);
    return 0;
}

int RemoveTransport(std::vector<IQixAeAudioDataExternalTransport*>& list, CMrMutexThreadRecursive& lock,
                    IQixAeAudioDataExternalTransport* t) {
    if (t == nullptr) return kResultPointer;
    CMrGuardRecursive g(lock);
    list.erase(std::remove(list.begin(), list.end(), t), list.end());
    return 0;
}

bool IsCaptureHookFlow(uint32_t f) { return f == 0 || f == 2 || f == 4; }
bool IsPlaybackHookFlow(uint32_t f) { return f == 1 || f == 5; }

// Calls fn on every listed engine of the Face kind whose device flow takes
// hooks of that kind (the caller holds the engine-list lock).
template <class Face, class Fn>
void ForEachHookEngine(const std::vector<AudioDeviceInterface*>& engines, bool (*takesHooks)(uint32_t), Fn fn) {
    for (AudioDeviceInterface* e : engines) {
        auto* face = dynamic_cast<Face*>(e);
        if (face == nullptr) continue;
        QixAEdeviceID id;
        face->GetDeviceID(&id);
        if (takesHooks(id.flow)) fn(face);
    }
}

void DeleteHolders(std::vector<CDataExternalProcessingProxy*>& list, IQixAeMediaExternalProcessing* hook) {
    auto it = std::remove_if(list.begin(), list.end(), [hook](CDataExternalProcessingProxy* h) {
        if (h->m_pHook != hook) return false;
        delete h;
        return true;
    });
    list.erase(it, list.end());
}

}  // namespace

int AudioDeviceManager::AddCaptureLocalDataTransport(IQixAeAudioDataExternalTransport* transport) {
    return AddTransport(m_CaptureLocalTransportList, m_CaptureLocalTransportLock, transport);
}
int AudioDeviceManager::RemoveCaptureLocalDataTransport(IQixAeAudioDataExternalTransport* transport) {
    return RemoveTransport(m_CaptureLocalTransportList, m_CaptureLocalTransportLock, transport);
}
int AudioDeviceManager::AddPlaybackLocalDataTransport(IQixAeAudioDataExternalTransport* transport) {
    return AddTransport(m_PlaybackLocalTransportList, m_PlaybackLocalTransportLock, transport);
}
int AudioDeviceManager::RemovePlaybackLocalDataTransport(IQixAeAudioDataExternalTransport* transport) {
    return RemoveTransport(m_PlaybackLocalTransportList, m_PlaybackLocalTransportLock, transport);
}

int AudioDeviceManager::AddCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* hook) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::AddCaptureDataExternalProcessing(), processing = "
                                     << static_cast<const void*>(hook));
    if (hook == nullptr) {
        QIXAE_TRACE_CID(1, m_nCallID, "AudioDeviceManager::AddCaptureDataExternalProcessing(), processing is null");
        return kResultPointer;
    }
    {
        CMrGuardRecursive g(m_CaptureExternalProcessingLock);
        m_CaptureExternalProcessingList.push_back(new CDataExternalProcessingProxy(hook));
    }
    int result = kResultDeviceNotSet;
    CMrGuardRecursive engines(m_DeviceEngineListLock);
    ForEachHookEngine<AudioCaptureInterface>(m_DeviceEngineList, IsCaptureHookFlow, [&](AudioCaptureInterface* c) {
        result = c->AddExternalDataProcessing(hook);
    });
    return result;
}

int AudioDeviceManager::RemoveCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* hook) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::RemoveCaptureDataExternalProcessing(), processing = "
                                     << static_cast<const void*>(hook));
    if (hook == nullptr) {
        QIXAE_TRACE_CID(1, m_nCallID, "AudioDeviceManager::RemoveCaptureDataExternalProcessing(), processing is null");
        return kResultPointer;
    }
    CMrGuardRecursive g(m_CaptureExternalProcessingLock);
    DeleteHolders(m_CaptureExternalProcessingList, hook);
    CMrGuardRecursive engines(m_DeviceEngineListLock);
    ForEachHookEngine<AudioCaptureInterface>(m_DeviceEngineList, IsCaptureHookFlow, [&](AudioCaptureInterface* c) {
        const int r = c->RemoveExternalDataProcessing(hook);
        if (r != 0) {
            QIXAE_TRACE_CID(1, m_nCallID, "AudioDeviceManager::RemoveCaptureDataExternalProcessing(), remove from device :"
                                             << static_cast<const void*>(c) << ",ret=" << r);
        }
    });
    return 0;
}

int AudioDeviceManager::AddPlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* hook) {
    QIXAE_DM_ENTRY("AudioDeviceManager::AddPlaybackDataExternalProcessing", << ", " << static_cast<const void*>(hook));
    if (hook == nullptr) {
        QIXAE_TRACE_CID(1, m_nCallID, "AudioDeviceManager::AddPlaybackDataExternalProcessing(), processing is null");
        return kResultPointer;
    }
    {
        CMrGuardRecursive g(m_PlaybackExternalProcessingLock);
        m_PlaybackExternalProcessingList.push_back(new CDataExternalProcessingProxy(hook));
    }
    CMrGuardRecursive engines(m_DeviceEngineListLock);
    ForEachHookEngine<AudioPlaybackInterface>(m_DeviceEngineList, IsPlaybackHookFlow, [&](AudioPlaybackInterface* p) {
        p->AddExternalDataProcessing(hook);
    });
    return 0;
}

int AudioDeviceManager::RemovePlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* hook) {
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::RemovePlaybackDataExternalProcessing(), processing = "
                                     << static_cast<const void*>(hook));
    if (hook == nullptr) {
        QIXAE_TRACE_CID(1, m_nCallID, "AudioDeviceManager::RemovePlaybackDataExternalProcessing(), processing is null");
        return kResultPointer;
    }
    CMrGuardRecursive g(m_PlaybackExternalProcessingLock);
    DeleteHolders(m_PlaybackExternalProcessingList, hook);
    CMrGuardRecursive engines(m_DeviceEngineListLock);
    ForEachHookEngine<AudioPlaybackInterface>(m_DeviceEngineList, IsPlaybackHookFlow, [&](AudioPlaybackInterface* p) {
        const int r = p->RemoveExternalDataProcessing(hook);
        if (r != 0) {
            QIXAE_TRACE_CID(1, m_nCallID, "AudioDeviceManager::RemovePlaybackDataExternalProcessing(), remove from device :"
                                             << static_cast<const void*>(p) << ",ret=" << r);
        }
    });
    return 0;
}

}  // namespace ulmarin
