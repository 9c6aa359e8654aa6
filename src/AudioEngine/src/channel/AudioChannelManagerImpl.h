#pragma once
// Steers the channels as a group: starts and stops content sharing across
// the share, record and playback channels, keeps the sharing modes, applies
// the echo-cancellation type and the noise-reduction, BNR and echo options to
// the right channel, hands out the codec channels for shared audio (21) and
// the second stream (22), routes local data taps and external processing
// hooks to the channel that serves each tap point, and forwards sharing sync
// calls to the application's sync object. It owns no channel and processes no
// audio; it writes channel settings value first and the channel's marks last.
//
// Threads:
//  1. Init, UnInit, the mode operations, StartSharing and StopSharing: the
//     engine's dispatcher thread "a-engine" (the per-call wrapper may call the
//     sharing start and stop on its own thread; callers keep calls from
//     overlapping: the manager adds no lock of its own).
//  2. OnAudioSync: any thread; it calls the sync object under the sync lock,
//     so SetAudioSharingSync never replaces it during a call.
//
// Life cycle: the engine creates the channels, stores them in the channel
// members (the first share channel always, the second only with process-based
// sharing), then calls Init, which installs the manager as the share
// channels' sync object and starts sharing with its echo cancellation off.
// StartSharing without the first share channel answers TAV_E_POINTER and
// touches no channel. Nothing is rolled back when a channel of a group is
// missing: the others keep what was written.
//
// Codec channels: the sharing codec channel is the share channel's loopback
// codec channel (IQixAeLoopbackRecordChannel.h); it takes the send codec. Its
// FEC switch, digital mute, statistics, local taps and capture hooks are not
// part of that face: a tap or hook asked of an existing sharing codec channel
// answers TAV_E_NOTIMPL, the statistics and dropped milliseconds 0, and mute
// reaches the settings record only. The audio-stream codec channel is stored
// as the stream-encode channel hands it out and receives no call.
//
// Ownership: channels, codec channels, taps, hooks and the sync object stay
// the engine's or the application's. The engine clears a channel member
// before it deletes that channel: the destructor detaches from the share
// channels still set.
//
//   mgr.m_pShareChannel = share;     // engine start-up
//   mgr.m_pRecordChannel = record;
//   mgr.m_pPlaybackChannel = playback;
//   mgr.Init();
//   mgr.SetAudioSharingMode(mode);
//   mgr.StartSharing();
//   mgr.SetVOIPAECType(AUDIO_AEC_TYPE_ALPHA, true);
#include <cstdint>

#include "channel/AudioChannelManagerInterface.h"
#include "channel/AudioSyncInterface.h"
#include "moru/MrMutex.h"

class CQixAeRecordChannel;
class IQixAeAudioDataExternalTransport;
class IQixAeMediaExternalProcessing;

namespace ulmarin {

class IQixAeLoopbackRecordChannel;

class AudioRecordChannelImpl;
class AudioShareChannelImpl;
class AudioPlaybackChannelImpl;
class AudioStreamEncodeChannelImpl;
class Varod;

class AudioChannelManagerImpl : public AudioSyncInterface, public AudioChannelManagerInterface {
public:
    static constexpr uint32_t kNotInited = 0xFFFFFFFFu;            // -1
    static constexpr uint32_t kUnsupportedSharingAec = 0xFFFFFFFEu;  // -2
    static constexpr uint32_t kSharingCodecChannelId = 21;
    static constexpr uint32_t kAudioStreamCodecChannelId = 22;
    // Platform codes of ConfigAECType.
    enum OS : uint32_t { kOsMac = 0, kOsWindows = 1, kOsAndroid = 2, kOsIos = 3, kOsLinux = 4 };

    explicit AudioChannelManagerImpl(Varod* varod);
    ~AudioChannelManagerImpl() override;

    void Init();
    void UnInit();
    bool IsInited() const { return m_bInited; }

    uint32_t OnAudioSync(uint32_t value, uint64_t value64) override;

    uint32_t StartSharing() override;
    uint32_t StopSharing() override;
    uint32_t SetAudioSharingMode(AudioSharingMode mode) override;
    uint32_t SetAudioSharingTransportMode(AudioSharingTransportMode mode) override;
    uint32_t GetAudioSharingMode(AudioSharingMode& mode);
    uint32_t GetAudioSharingTransportMode(AudioSharingTransportMode& mode);
    uint32_t SetAudioSharingECStatus(bool enable) override;
    bool GetAudioSharingECStatus() override;
    uint32_t SetAudioShairngECType(AudioAECAlgorithmType type) override;
    AudioAECAlgorithmType GetAudioShairngECType() override;
    uint32_t SetVOIPAECType(AudioAECAlgorithmType type, bool apply) override;
    uint32_t GetVOIPAECType(AudioAECAlgorithmType& type) override;
    uint32_t SetConfigFromAEC(AudioAECAlgorithmType type);
    uint32_t ConfigAECType(AudioAECAlgorithmType& type, OS os);
    uint32_t SetPlaybackNREnable(bool enable) override;
    uint32_t GetPlaybackNREnable(bool& enable) override;
    uint32_t SetRxCallBNREnable(bool enable) override;
    uint32_t GetRxCallBNREnable(bool& enable) override;
    void SetAudioSharingSync(AudioSyncInterface* sync) override;
    uint32_t GetSharingCodecChannel(unsigned ssrc) override;
    uint32_t SetSharingCodec(const tagQixAECodecInst& codec) override;
    uint32_t GetShareEnCoderStatisticInfo(tagQixAECodecStatistics& stats) override;
    uint32_t getEncodeDropFrameInMSForStovara() override;
    uint32_t SetSharingMuteStatus(bool muted) override;
    uint32_t GetSharingMuteStatus(bool& muted) override;
    uint32_t SetAudioStreamMuteStatus(bool muted) override;
    uint32_t GetAudioStreamMuteStatus(bool& muted) override;
    uint32_t GetAudioStreamCodecChannel(unsigned ssrc) override;
    uint32_t SetAudioStreamCodec(const tagQixAECodecInst& codec) override;
    uint32_t EnableLatestBNRVersion(bool enable, bool forRecord) override;
    uint32_t IsLatestBNRVersionEnabled(bool& enabled, bool forRecord) override;
    uint32_t EnableMobileLatestSTVersion(bool enable) override;
    uint32_t IsMobileLatestSTVersionEnabled(bool& enabled) override;
    uint32_t SetAgcOptimalParamConfig(const UlmarinOptimalConfig_LocalAudioAgc* config) override;
    uint32_t SetDesktopVornAECOptStatus(bool enable) override;
    uint32_t GetDesktopVornAECOptStatus(bool& enable) override;
    uint32_t SetStereoAECStatus(bool enable) override;
    uint32_t GetStereoAECStatus(bool& enable) override;
    uint32_t SetVornAECOptStatus(bool enable) override;
    uint32_t GetVornAECOptStatus(bool& enable) override;
    uint32_t EnableQUOM(bool enable) override;
    uint32_t IsQUOMEnabled(bool& enabled) override;

    // Local data taps (transport: not owned, must stay valid until removed).
    // Content before encoding: the sharing codec channel (0 without it).
    uint32_t AddDataTransportAudioContentBeforEncode(IQixAeAudioDataExternalTransport* transport);
    uint32_t RemoveDataTransportAudioContentBeforEncode(IQixAeAudioDataExternalTransport* transport);
    // Playback after its chain (tap type 0) and before mixing (type 1): the
    // playback channel's result (0 without the channel).
    uint32_t AddDataTransportPlaybackAfterAGC(IQixAeAudioDataExternalTransport* transport);
    uint32_t RemoveDataTransportPlaybackAfterAGC(IQixAeAudioDataExternalTransport* transport);
    uint32_t AddDataTransportPlaybacktBeforeMixing(IQixAeAudioDataExternalTransport* transport);
    uint32_t RemoveDataTransportPlaybacktBeforeMixing(IQixAeAudioDataExternalTransport* transport);
    // External processing hooks (not owned). Without the target channel:
    // TAV_E_OBJECT_NOT_EXIST. Playback before AEC is location 5, before
    // mixing location 6.
    uint32_t AddAudioContentExternalProcessingBeforEncode(IQixAeMediaExternalProcessing* hook);
    uint32_t RemoveAudioContentExternalProcessingBeforEncode(IQixAeMediaExternalProcessing* hook);
    uint32_t AddDataExternalProcessingPlaybackBeforeAEC(IQixAeMediaExternalProcessing* hook);
    uint32_t RemoveDataExternalProcessingPlaybackBeforeAEC(IQixAeMediaExternalProcessing* hook);
    uint32_t AddDataExternalProcessingPlaybackBeforeMixing(IQixAeMediaExternalProcessing* hook);
    uint32_t RemoveDataExternalProcessingPlaybackBeforeMixing(IQixAeMediaExternalProcessing* hook);

    // Channel members, written by the engine at start-up.
    Varod* m_pVarod;
    AudioShareChannelImpl* m_pShareChannel = nullptr;
    AudioShareChannelImpl* m_pShareChannel2 = nullptr;
    AudioRecordChannelImpl* m_pRecordChannel = nullptr;
    AudioPlaybackChannelImpl* m_pPlaybackChannel = nullptr;
    AudioStreamEncodeChannelImpl* m_pStreamEncodeChannel = nullptr;
    CQixAeRecordChannel* m_pVoiceCodecChannel = nullptr;
    IQixAeLoopbackRecordChannel* m_pSharingCodecChannel = nullptr;
    CQixAeRecordChannel* m_pAudioStreamCodecChannel = nullptr;

private:
    AudioShareChannelImpl* SharingCodecSource() const;

    bool m_bInited = false;
    AudioSharingMode m_eSharingMode = AUDIO_SHARING_MODE_NONE;
    AudioSharingTransportMode m_eSharingTransportMode = AUDIO_SHARING_TRANSPORT_NONE;
    AudioSyncInterface* m_pAudioSharingSync = nullptr;
    CMrMutexThreadRecursive m_SyncLock;
    int32_t m_nCallId = -1;
};

}  // namespace ulmarin
