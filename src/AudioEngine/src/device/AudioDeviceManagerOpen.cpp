// Device manager: opening and closing devices for the engine and for
// application handlers.
#include "channel/IPlaybackProviderInterface.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "device/AudioDeviceManager.h"
#include "device/AudioDeviceManagerJobs.h"

namespace ulmarin {

using namespace device_detail;

namespace {

bool IsSharingFlow(uint32_t flow) {
    return flow == QIXAE_DEVICE_SHARING_CAPTURE || flow == QIXAE_DEVICE_PROCESS_SHARING_CAPTURE;
}

Audio_DeviceOpenType PublicOpenType(const QixAEdeviceID* id) {
    return IsSharingFlow(id->flow) ? kAudioDeviceOpenSharing : kAudioDeviceOpenExternalTransport;
}

constexpr ulmarin::DataExternalTransportType kTransportAfterChain = static_cast<ulmarin::DataExternalTransportType>(0);

}  // namespace

int AudioDeviceManager::Open(QixAEdeviceID* id, QixWaveFormat* format, DeviceHandler* handler) {
    QIXAE_DM_ENTRY("AudioDeviceManager::Open", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::Open(), pDeviceID is null.");
        return kResultAudioFail;
    }
    int slot = kResultAudioFail;
    RunDeviceJob(slot, [&]() {
        Audio_DeviceOpenType type = PublicOpenType(id);
        int r = _open(id, format, handler, type);
        if (type == kAudioDeviceOpenSharing && r == 0) share_device_opened_ = true;
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::Open()" << ", sync, pDeviceID = " << static_cast<const void*>(id)
                                         << ", format = " << static_cast<const void*>(format) << ", " << "handler" << "="
                                         << static_cast<const void*>(handler) << ", result = " << r);
        return r;
    });
    return slot;
}

int AudioDeviceManager::Close(QixAEdeviceID* id, DeviceHandler* handler) {
    QIXAE_DM_ENTRY("AudioDeviceManager::Close", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::Close(), pDeviceID is null.");
        return kResultAudioFail;
    }
    int slot = kResultAudioFail;
    RunDeviceJob(slot, [&]() {
        Audio_DeviceOpenType type = PublicOpenType(id);
        int r = _close(id, handler, type);
        if (type == kAudioDeviceOpenSharing && r == 0) {
            share_device_opened_ = false;
            if (m_pShareVolumeCtrl != nullptr) {
                DropShareVolumeControl();
                QixAEdeviceID copy;
                CopyDeviceId(&copy, id);
                r = m_pDeviceEnum != nullptr ? m_pDeviceEnum->EraseVolumeControl(copy) : r;
                m_pShareVolumeCtrl = nullptr;
            }
        }
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::Close()" << ", sync, pDeviceID = " << static_cast<const void*>(id)
                                         << ", " << "handler" << "=" << static_cast<const void*>(handler)
                                         << ", result = " << r);
        return r;
    });
    return slot;
}

void AudioDeviceManager::DropShareVolumeControl() {
    if (m_pVirtualDeviceAdaptor == nullptr) return;
    m_pShareVolumeCtrl->UnregisterNotification(m_pVirtualDeviceAdaptor);
    m_pVirtualDeviceAdaptor->Terminate();
    m_pVirtualDeviceAdaptor->Release();
    m_pVirtualDeviceAdaptor = nullptr;
}

int AudioDeviceManager::SetFormat(QixAEdeviceID* id, QixWaveFormat* format) {
    int slot = kResultAudioFail;
    RunDeviceJob(slot, [&]() {
        int r = _setFormat(id, format);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::SetFormat()" << ", sync, pDeviceID = "
                                         << static_cast<const void*>(id) << ", format = "
                                         << static_cast<const void*>(format) << ", result = " << r);
        return r;
    });
    return slot;
}

int AudioDeviceManager::_setFormat(QixAEdeviceID* id, QixWaveFormat* format) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_setFormat", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) return kResultAudioFail;
    AudioDeviceInterface* e = _getDeviceEngine(id);
    return e != nullptr ? e->SetDevice(id, format) : kResultAudioFail;
}

void AudioDeviceManager::OpenAttachPlayback(AudioDeviceInterface* engine, DeviceHandler* handler,
                                            Audio_DeviceOpenType type) {
    auto* playback = dynamic_cast<AudioPlaybackInterface*>(engine);
    if (playback == nullptr) return;
    if (type == kAudioDeviceOpenEngine) {
        playback->AddLocalDataTransport(&m_PlaybackDataProxy, kTransportAfterChain);
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_open(), AddLocalDataTransport, playback = "
                                         << static_cast<const void*>(playback) << ".");
    }
    if (handler != nullptr) {
        // A handler of another kind is not a provider: nothing to attach.
        auto* provider = dynamic_cast<IPlaybackProviderInterface*>(handler);
        int r = provider != nullptr ? playback->AddLocalProvider(provider) : kResultInvalidArg;
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_open(), AddLocalProvider = "
                                         << static_cast<const void*>(handler) << ", result = " << r);
    }
    CMrGuardRecursive g(m_PlaybackExternalProcessingLock);
    for (CDataExternalProcessingProxy* h : m_PlaybackExternalProcessingList) playback->AddExternalDataProcessing(h->m_pHook);
}

void AudioDeviceManager::OpenAttachCapture(AudioDeviceInterface* engine, QixWaveFormat* format,
                                           DeviceHandler* handler, Audio_DeviceOpenType type) {
    auto* capture = dynamic_cast<AudioCaptureInterface*>(engine);
    if (capture == nullptr) return;
    if (type == kAudioDeviceOpenEngine) capture->AddLocalDataTransport(&m_CaptureDataProxy);
    if (handler != nullptr && (type == kAudioDeviceOpenExternalTransport || type == kAudioDeviceOpenLocalTransport)) {
        QixWaveFormat current{};
        if (format != nullptr && capture->GetWaveFormat(current) == 0 &&
            current.nSamplesPerSec != format->nSamplesPerSec) {
            QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_open(), check sample rate, not match,"
                                             << "                                                   "
                                             << "capture(" << static_cast<const void*>(capture)
                                             << ") sample_rate : " << current.nSamplesPerSec
                                             << ", param sample_rate : " << format->nSamplesPerSec);
        }
        auto* transport = dynamic_cast<IQixAeAudioDataExternalTransport*>(handler);
        if (type == kAudioDeviceOpenExternalTransport) {
            int r = transport != nullptr ? capture->AddExternalDataTransport(transport) : kResultInvalidArg;
            QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_open(), AddExternalDataTransport = "
                                             << static_cast<const void*>(handler) << ", result = " << r);
        } else {
            QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_open(), AddLocalDataTransport = "
                                             << static_cast<const void*>(handler) << ", result = " << 0);
        }
    }
    CMrGuardRecursive g(m_CaptureExternalProcessingLock);
    for (CDataExternalProcessingProxy* h : m_CaptureExternalProcessingList) capture->AddExternalDataProcessing(h->m_pHook);
}

int AudioDeviceManager::_open(QixAEdeviceID* id, QixWaveFormat* format, DeviceHandler* handler,
                              Audio_DeviceOpenType type) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_open", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) return kResultAudioFail;
    AudioDeviceInterface* engine = _getDeviceEngine(id);
    if (engine == nullptr) engine = _createDeviceEngine(id, format);
    if (engine == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_open(),  device create fail, pDeviceID->sCoreID = "
                                         << MaskedCoreId(id) << ", " << "handler" << "="
                                         << static_cast<const void*>(handler) << ", " << "type" << "="
                                         << static_cast<int>(type));
        return kResultAudioFail;
    }
    if (id->flow == QIXAE_DEVICE_RENDER) {
        OpenAttachPlayback(engine, handler, type);
    } else if (id->flow == QIXAE_DEVICE_CAPTURE) {
        OpenAttachCapture(engine, format, handler, type);
    }
    return engine->Open(type);
}

int AudioDeviceManager::_close(QixAEdeviceID* id, DeviceHandler* handler, Audio_DeviceOpenType type) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_close", QIXAE_DM_NO_EXTRA);
    AudioDeviceInterface* engine = _getDeviceEngine(id);
    if (engine == nullptr) return 0;
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_close(), begin, pDeviceID->sCoreID = "
                                     << MaskedCoreId(id) << ", " << "handler" << "="
                                     << static_cast<const void*>(handler));
    if (id->flow == QIXAE_DEVICE_RENDER) {
        if (auto* playback = dynamic_cast<AudioPlaybackInterface*>(engine)) {
            if (type == kAudioDeviceOpenEngine) {
                playback->RemoveLocalDataTransport(&m_PlaybackDataProxy, kTransportAfterChain);
                QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_close(), RemoveLocalDataTransport, playback = "
                                                 << static_cast<const void*>(playback) << ".");
            }
            if (handler != nullptr) {
                auto* provider = dynamic_cast<IPlaybackProviderInterface*>(handler);
                int r = provider != nullptr ? playback->RemoveLocalProvider(provider) : kResultInvalidArg;
                QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_close(), RemoveLocalProvider = "
                                                 << static_cast<const void*>(handler) << ", result = " << r);
            }
        }
    } else if (id->flow == QIXAE_DEVICE_CAPTURE) {
        if (auto* capture = dynamic_cast<AudioCaptureInterface*>(engine)) {
            if (type == kAudioDeviceOpenEngine) capture->RemoveLocalDataTransport(&m_CaptureDataProxy);
            if (handler != nullptr && type == kAudioDeviceOpenExternalTransport) {
                auto* transport = dynamic_cast<IQixAeAudioDataExternalTransport*>(handler);
                int r = transport != nullptr ? capture->RemoveExternalDataTransport(transport) : kResultInvalidArg;
                QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_close(), RemoveExternalDataTransport = "
                                                 << static_cast<const void*>(handler) << ", result = " << r);
            } else if (handler != nullptr && type == kAudioDeviceOpenLocalTransport) {
                QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_close(), RemoveLocalDataTransport = "
                                                 << static_cast<const void*>(handler) << ", result = " << 0);
            }
        }
    }
    return engine->Close(type);
}

}  // namespace ulmarin
