// The dump switch: one module number turns on or off the dump switches of
// the components that produce that audio (settings-record flags, device
// engines through the device manager, processing-channel dump bytes and the
// codec channels). A missing component is skipped; the result is always 0.
#include <cstdint>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"

namespace {

enum DumpModule : int {
    kDumpCapture = 1,
    kDumpCaptureResample = 2,
    kDumpAecOutput = 4,
    kDumpMicDagcOutput = 8,
    kDumpEncoder = 16,
    kDumpDecoder = 32,
    kDumpExternalCapture = 64,
    kDumpMixOutput = 256,
    kDumpSpkDagcOutput = 512,
    kDumpPlaybackResample = 1024,
    kDumpPlayback = 2048,
    kDumpAudioContent = 4096,
    kDumpAll = 6973,  // 1 + 2048 + 16 + 32 + 256 + 4 + 8 + 512 + 4096
};

// A processing channel's dump byte, then its configuration-changed flag.
template <class Group>
void SetChannelDump(ulmarin::AudioChannelInterface* channel, Group ulmarin::AudioDataShare::*group, bool on) {
    if (channel == nullptr) return;
    ulmarin::StoreSettingByte((channel->Share().*group).dump_enable, on);
    channel->RaiseConfigChange();
}

}  // namespace

int CQixAudioEngineImpl::SetDumpdataEnable(AudioDataModuleType module, int enable) {
    const int m = static_cast<int>(module);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetDumpdataEnable(),DataModuleType = " << m << ", "
                                                                                              << "enable" << "=" << enable);
    const bool on = enable == 1;
    ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
    ulmarin::AudioPlaybackChannelImpl* playback = m_pPlaybackChannel;

    auto capture = [&] {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpCaptureDataModule,enable dump:" << enable);
        m_bDumpCapture = on ? 1 : 0;
        EnableDump(&m_CaptureDeviceID, on);
    };
    auto playbackDevice = [&] {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpPlaybackDataModule,enable dump:" << enable);
        m_bDumpPlayback = on ? 1 : 0;
        EnableDump(&m_PlaybackDeviceID, on);
    };
    auto encoder = [&] {
        if (m_pCodecRecordChannel != nullptr) m_pCodecRecordChannel->SetDumpEnable(static_cast<uint32_t>(enable));
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpEncoderDataModule,enable dump:" << enable);
    };
    auto decoder = [&] {
        {
            CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
            for (CQixAePlaybackChannel* channel : m_pPlaybackChannels)
                if (channel != nullptr) channel->SetDumpEnable(static_cast<uint32_t>(enable));
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpDecoderDataModule,enable dump:" << enable);
    };
    auto mixOutput = [&] {
        SetChannelDump(playback, &ulmarin::AudioDataShare::mixer_property, on);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpMixOutputDataModule,enable dump:" << enable);
    };
    auto aecOutput = [&] {
        SetChannelDump(record, &ulmarin::AudioDataShare::aec_property, on);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpAECOutputDataModule,enable dump:" << enable);
    };
    auto micDagc = [&] {
        SetChannelDump(record, &ulmarin::AudioDataShare::dagc_property, on);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpMicDigtalAGCOutputDataModule,enable dump:" << enable);
    };
    auto spkDagc = [&] {
        SetChannelDump(playback, &ulmarin::AudioDataShare::dagc_property, on);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpSpkDigtalAGCOutputDataModule,enable dump:" << enable);
    };
    auto content = [&] {
        // The second content-share channel when it exists, else the first.
        ulmarin::AudioShareChannelImpl* share = m_pShareChannel2 != nullptr ? m_pShareChannel2 : m_pShareChannel;
        if (share == nullptr) return;
        share->UpdateSwitches([on](ulmarin::ShareSwitches& s) { s.aec_dump_enable = s.resample_dump_enable = on ? 1 : 0; });
        share->RaiseConfigChange();
    };

    switch (m) {
        case kDumpCapture: capture(); break;
        case kDumpCaptureResample:
            SetChannelDump(record, &ulmarin::AudioDataShare::resample_property, on);
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpCaptureResampleDataModule, enable dump:" << enable);
            break;
        case kDumpAecOutput: aecOutput(); break;
        case kDumpMicDagcOutput: micDagc(); break;
        case kDumpEncoder: encoder(); break;
        case kDumpDecoder: decoder(); break;
        case kDumpExternalCapture:
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpExternalCaptureDataModule,enable dump:" << enable);
            m_bDumpCapture = on ? 1 : 0;
            EnableDump(&m_ExternalCaptureDeviceID, on);
            break;
        case kDumpMixOutput: mixOutput(); break;
        case kDumpSpkDagcOutput: spkDagc(); break;
        case kDumpPlaybackResample:
            SetChannelDump(playback, &ulmarin::AudioDataShare::resample_property, on);
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::DumpPlaybackResampleDataModule, enable dump:" << enable);
            break;
        case kDumpPlayback: playbackDevice(); break;
        case kDumpAudioContent: content(); break;
        case kDumpAll:
            capture();
            playbackDevice();
            encoder();
            decoder();
            mixOutput();
            aecOutput();
            micDagc();
            spkDagc();
            content();
            break;
        default: break;
    }
    return 0;
}
