// Device manager: keeping the virtual sharing device's volume and mute state
// equal to the speaker's, in both directions.
#include "device/AudioDeviceManager.h"
#include "playback/IQixAeAudioPlayPlatform.h"
#include "device/AudioDeviceManagerJobs.h"
#include "device/IQIXVolumeControlProtocol.h"


namespace ulmarin {

using namespace device_detail;

// Converting to the base pointer keeps null as null, so a playback device without a platform gives
// a null result that the caller has to test. The playback pointer itself is used unchecked and
// must not be null.
IQIXVolumeControlProtocol* AudioDeviceManager::PlayPlatformVolumeProtocol(AudioPlaybackInterface* playback) {
    // Every playback platform has the volume-control face as its first base.
    return playback->GetPlayPlatform();
}

// Carries a change on the virtual device over to the speaker, one kind per call: a volume of 0 or
// more is a volume change and mute is then ignored; a negative volume makes it a mute change.
// Volume 40 with mute true sets the speaker to 40 and leaves its mute state; -1 with true mutes
// it. Other types and a missing speaker control also give 0, so the result does not tell whether
// anything changed.
int AudioDeviceManager::_AlignSoundcardVolumeV2P(const unsigned short& type, const int& volume, bool mute) {
    QIXAE_DM_ENTRY("AudioDeviceManager::_AlignSoundcardVolumeV2P", QIXAE_DM_NO_EXTRA);
    if (type != kQixAEVolumeCtrlType1) return 0;
    {
        QIXAE_DM_ENTRY("AudioDeviceManager::_AlignSoundcardVolumeV2P, type 1", QIXAE_DM_NO_EXTRA);
        if (m_pSpeakerVolumeCtrl == nullptr) return 0;
        if (volume >= 0) {
            m_pSpeakerVolumeCtrl->SetVolume(static_cast<unsigned>(volume), kQixAEVolumeCtrlType1);
            return 0;
        }
        // The present state is read first, so the speaker is called only when its mute state
        // differs from the wanted one.
        bool speakerMuted = m_pSpeakerVolumeCtrl->IsMute(kQixAEVolumeCtrlType1);
        if (mute && !speakerMuted) {
            m_pSpeakerVolumeCtrl->Mute(kQixAEVolumeCtrlType1);
        } else if (!mute && speakerMuted) {
            m_pSpeakerVolumeCtrl->UnMute(kQixAEVolumeCtrlType1);
        }
    }
    return 0;
}

int AudioDeviceManager::_AlignSoundcardVolumeP2V() {
    QIXAE_DM_ENTRY("AudioDeviceManager::_AlignSoundcardVolumeP2V", QIXAE_DM_NO_EXTRA);
    // Called for its side effect: it creates and keeps m_pShareVolumeCtrl if the sharing device is
    // open and has none yet. Its result can be ignored because the job below tests the member
    // itself.
    IQIXVolumeControl* scratch = nullptr;
    GetMacShareVolumeControl(scratch);
    // The members are read and the controls called on "a-engine", so a close of
    // the sharing device cannot clear the share control in the middle.
    int result = kResultAudioFail;
    // A volume of -2 in the trace means that none was read, as the job found a control missing or
    // sharing closed.
    int volume = -2;
    bool muted = false;
    int slot = 0;
    RunDeviceJob(slot, [&]() {
        if (m_pShareVolumeCtrl != nullptr && m_pSpeakerVolumeCtrl != nullptr && share_device_opened_) {
            volume = m_pSpeakerVolumeCtrl->GetVolume(kQixAEVolumeCtrlType1);
            m_pShareVolumeCtrl->SetVolume(static_cast<unsigned>(volume), kQixAEVolumeCtrlType1);
            muted = m_pSpeakerVolumeCtrl->IsMute(kQixAEVolumeCtrlType1);
            if (muted) {
                m_pShareVolumeCtrl->Mute(kQixAEVolumeCtrlType1);
            } else {
                m_pShareVolumeCtrl->UnMute(kQixAEVolumeCtrlType1);
            }
            result = 0;
        }
        return 0;
    });
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::_AlignSoundcardVolumeP2V(), m_pSpeakerVolumeCtrl ="
                                     << static_cast<const void*>(m_pSpeakerVolumeCtrl) << " ,share_device_opened_ ="
                                     << share_device_opened_ << ", volume = " << volume << " ,muted = "
                                     << (muted ? 1 : 0) << ", result = " << result);
    return result;
}

// Runs as the job of GetMacShareVolumeControl. Once a control is stored in the member, later calls
// hand out that same pointer without registering for notifications again. With no control and
// sharing closed, control is left alone and the result is kResultAudioFail.
int AudioDeviceManager::GetMacShareVolumeControlJob(IQIXVolumeControl*& control) {
    int result = kResultAudioFail;
    if (m_pShareVolumeCtrl != nullptr) {
        control = m_pShareVolumeCtrl;
        result = 0;
    } else if (share_device_opened_) {
        QixAEdeviceID id;
        result = m_pDeviceEnum->GetSharingDevice(id, true);
        if (result == 0) result = m_pDeviceEnum->GetVolumeControl(id, m_pShareVolumeCtrl, true);
        if (result == 0 && m_pShareVolumeCtrl != nullptr) {
            // An adaptor left from an earlier control is ended and released before the pointer is
            // reused; otherwise its reference would be lost when the new one is stored.
            if (m_pVirtualDeviceAdaptor != nullptr) {
                m_pVirtualDeviceAdaptor->Terminate();
                m_pVirtualDeviceAdaptor->Release();
                m_pVirtualDeviceAdaptor = nullptr;
            }
            CreateVirtualDeviceAdaptor(m_pVirtualDeviceAdaptor, &id, this);
            result = m_pShareVolumeCtrl->RegisterNotification(m_pVirtualDeviceAdaptor);
            control = m_pShareVolumeCtrl;
        }
    }
    QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::GetMacShareVolumeControl()" << ", sync, result = " << result);
    return result;
}

int AudioDeviceManager::GetMacShareVolumeControl(IQIXVolumeControl*& control) {
    QIXAE_DM_ENTRY("AudioDeviceManager::GetMacShareVolumeControl", QIXAE_DM_NO_EXTRA);
    // The caller gets this value if the job never runs.
    int slot = kResultAudioFail;
    control = nullptr;
    if (m_pDeviceEnum == nullptr) return kResultAudioFail;
    IQIXDeviceEnumerator* enumerator = m_pDeviceEnum;
    // This reference keeps the enumerator alive while the job waits. Job and fallback each release
    // it once, so exactly one of the two has to run.
    enumerator->AddRef();
    // Both control and slot are captured by reference, and slot is returned right after the send,
    // so SendToMainDispatcher has to wait until the job is finished or dropped.
    auto* job = new CMrInvokeEvent<std::function<int()>>([this, &control, &slot, enumerator]() {
        slot = GetMacShareVolumeControlJob(control);
        enumerator->Release();
        return 0;
    });
    auto* fallback = new CMrInvokeEvent<std::function<int()>>([enumerator]() {
        enumerator->Release();
        return 0;
    });
    SendToMainDispatcher(job, fallback);
    return slot;
}

int AudioDeviceManager::attachVolumeControl4Playback(QixAEdeviceID* id, IQIXVolumeControl* control) {
    QIXAE_DM_ENTRY("AudioDeviceManager::attachVolumeControl4Playback", QIXAE_DM_NO_EXTRA);
    if (id == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID, "AudioDeviceManager::attachVolumeControl4Playback(), devID is nullptr.");
        return kResultPointer;
    }
    if (control == nullptr) {
        QIXAE_TRACE_CID(2, m_nCallID,
                        "AudioDeviceManager::attachVolumeControl4Playback(), speakerVolumeCtrl is nullptr.");
        return kResultPointer;
    }
    if (id->flow != QIXAE_DEVICE_RENDER) {
        QIXAE_TRACE_CID(2, m_nCallID,
                        "AudioDeviceManager::attachVolumeControl4Playback(), devID->flow is not QIXAE_DEVICE_RENDER.");
        return kResultInvalidArg;
    }
    int slot = kResultAudioFail;
    return RunDeviceJob(slot, [&]() {
        const char* missing = nullptr;
        // A dynamic_cast of a null engine gives null, so all three links can be fetched before any
        // test. The tests then go from engine to platform, and the trace names the first link that
        // is missing.
        AudioDeviceInterface* engine = _getDeviceEngine(id);
        auto* playback = dynamic_cast<AudioPlaybackInterface*>(engine);
        IQIXVolumeControlProtocol* protocol = playback != nullptr ? PlayPlatformVolumeProtocol(playback) : nullptr;
        if (engine == nullptr) {
            missing = "AudioDeviceManager::attachVolumeControl4Playback(), device is nullptr";
        } else if (playback == nullptr) {
            missing = "AudioDeviceManager::attachVolumeControl4Playback(), playback is nullptr";
        } else if (protocol == nullptr) {
            missing = "AudioDeviceManager::attachVolumeControl4Playback(), playback_platform is nullptr";
        }
        if (missing != nullptr) {
            QIXAE_TRACE_CID(2, m_nCallID, missing << ", devID = " << static_cast<const void*>(id)
                                                   << ", devID->sCoreID = " << MaskedCoreId(id));
            return kResultPointer;
        }
        int r = protocol->AttachVolumeControl(control);
        QIXAE_TRACE_CID(1, m_nCallID, "AudioDeviceManager::attachVolumeControl4Playback()." << ", devID = "
                                         << static_cast<const void*>(id) << ", devID->sCoreID = " << MaskedCoreId(id)
                                         << ", speakerVolumeCtrl = " << static_cast<const void*>(control)
                                         << ", result = " << r);
        return r;
    });
}

}  // namespace ulmarin
