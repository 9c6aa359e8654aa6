#include "foundation/Varod.h"

#include <cstring>

#include "foundation/AudioDefaultSettings.h"
#include "stovara/SafeMem.h"

namespace ulmarin {

namespace {

QixWaveFormat InitialWaveFormat() {
    QixWaveFormat f{};
    f.dwSize = 28;
    f.formattag = 0;
    f.nChannels = 1;
    f.nSamplesPerSec = 48000;
    f.nAvgBytesPerSec = 96000;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
}

}  // namespace

Varod::Varod() : m_uEngineId(0xFFFFFFFFu) { InitFromDefualtSetting(); }

Varod::Varod(unsigned int engineId) : m_uEngineId(engineId) { InitFromDefualtSetting(); }

Varod::~Varod() { m_pDagcTypeSettings = nullptr; }

int Varod::InitFromDefualtSetting() {
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(m_uEngineId);
    m_bTrainSolution = store->GetTrainSolutionFlag();
    m_nAECType = store->getAECType(true);
    m_nAECTypeCommMode = store->getAECType(false);
    SetRawDataModeForSpk(store->IsRawDataModeForSpk());
    if (!store->IsRawDataModeForMic()) SetRawDataModeForMic(false);
    SetMultiChannelPreprocessFlag(store->GetMultiChannelPreprocessFlag());
    if (tagDagcTypeSettings* dagc = store->getDAGCTypeParameters()) m_pDagcTypeSettings = dagc;
    m_nNSType = store->getNSType();
    SetVPIOFlag(store->IsVPIOEnabled());
    m_nAndroidAudioMode = store->GetAndroidAudioMode();
    m_nCaptureMode = store->getCaptureMode();
    m_nCaptureModeCommMode = store->getCaptureModeForCommMode();
    m_nPlaybackMode = store->getPlaybackMode();
    m_nPlaybackModeCommMode = store->getPlaybackModeForCommMode();
    m_fSettingsVersion = store->GetVersion();
    m_workingFormat.Store(InitialWaveFormat());
    m_captureFormat.Store(InitialWaveFormat());
    tagMicDeviceText cleared;
    int ret = memset_s(cleared.text, sizeof cleared.text, 0, sizeof cleared.text);
    m_szMicDeviceText.Store(cleared);
    m_playbackFormat.Store(InitialWaveFormat());
    return ret;
}

int Varod::ResetDumpFlags(bool all) {
    m_bDumpMicDagcOutput = 0;
    m_bDumpAecOutput = 0;
    m_bDumpAudioContent = 0;
    m_bDumpSpkDagcOutput = 0;
    m_bDumpMixOutput = 0;
    if (all) m_bDumpAll = 0;
    return 0;
}

void Varod::SetAudioCaptureDeviceProperty(const tagAudioDeviceProperty& p) {
    m_deviceProperty.Update([&p](tagAudioDeviceProperty& cur) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(&p);
        uint8_t* dst = reinterpret_cast<uint8_t*>(&cur);
        dst[4] = src[4];
        dst[8] = src[8];
        dst[10] = src[10];
        dst[11] = src[11];
        std::memcpy(dst + 16, src + 16, 8);
    });
}

void Varod::SetAudioPlaybackDeviceProperty(const tagAudioDeviceProperty& p) {
    m_deviceProperty.Update([&p](tagAudioDeviceProperty& cur) {
        const uint8_t* src = reinterpret_cast<const uint8_t*>(&p);
        uint8_t* dst = reinterpret_cast<uint8_t*>(&cur);
        dst[7] = src[7];
        dst[9] = src[9];
        dst[10] = src[10];
        dst[12] = src[12];
        std::memcpy(dst + 28, src + 28, 8);
    });
}

unsigned int IsValidOSForRawDataCapture() { return 0xFFFFFFFFu; }

}  // namespace ulmarin
