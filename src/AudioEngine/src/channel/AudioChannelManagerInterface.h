#pragma once
// The channel manager's public face: content sharing across the channels,
// the echo-cancellation type and the noise-reduction, BNR and echo options of
// each channel, the codec channels for shared audio and the second stream.
// Threads and ownership: AudioChannelManagerImpl.h.
#include <cstdint>

#include "foundation/AudioSettingsTypes.h"
#include "qixaecodec/QixAECodec.h"

class AudioSyncInterface;
struct UlmarinOptimalConfig_LocalAudioAgc;

// 0: no sharing.
enum AudioSharingMode : int32_t { AUDIO_SHARING_MODE_NONE = 0 };
// 1: the record channel mixes the shared audio in.
enum AudioSharingTransportMode : int32_t { AUDIO_SHARING_TRANSPORT_NONE = 0, AUDIO_SHARING_TRANSPORT_MIX = 1 };

class AudioChannelManagerInterface {
public:
    virtual ~AudioChannelManagerInterface() = default;
    virtual uint32_t StartSharing() = 0;
    virtual uint32_t StopSharing() = 0;
    virtual uint32_t SetAudioSharingMode(AudioSharingMode mode) = 0;
    virtual uint32_t SetAudioSharingTransportMode(AudioSharingTransportMode mode) = 0;
    virtual uint32_t SetAudioSharingECStatus(bool enable) = 0;
    virtual bool GetAudioSharingECStatus() = 0;
    virtual uint32_t SetAudioShairngECType(AudioAECAlgorithmType type) = 0;
    virtual AudioAECAlgorithmType GetAudioShairngECType() = 0;
    virtual uint32_t SetVOIPAECType(AudioAECAlgorithmType type, bool apply) = 0;
    virtual uint32_t GetVOIPAECType(AudioAECAlgorithmType& type) = 0;
    virtual uint32_t SetPlaybackNREnable(bool enable) = 0;
    virtual uint32_t GetPlaybackNREnable(bool& enable) = 0;
    virtual uint32_t SetRxCallBNREnable(bool enable) = 0;
    virtual uint32_t GetRxCallBNREnable(bool& enable) = 0;
    virtual void SetAudioSharingSync(AudioSyncInterface* sync) = 0;
    virtual uint32_t GetSharingCodecChannel(unsigned ssrc) = 0;  // channel id 21
    virtual uint32_t SetSharingCodec(const tagQixAECodecInst& codec) = 0;
    virtual uint32_t GetShareEnCoderStatisticInfo(tagQixAECodecStatistics& stats) = 0;
    virtual uint32_t getEncodeDropFrameInMSForStovara() = 0;  // ms
    virtual uint32_t SetSharingMuteStatus(bool muted) = 0;
    virtual uint32_t GetSharingMuteStatus(bool& muted) = 0;
    virtual uint32_t SetAudioStreamMuteStatus(bool muted) = 0;
    virtual uint32_t GetAudioStreamMuteStatus(bool& muted) = 0;
    virtual uint32_t GetAudioStreamCodecChannel(unsigned ssrc) = 0;  // channel id 22
    virtual uint32_t SetAudioStreamCodec(const tagQixAECodecInst& codec) = 0;
    virtual uint32_t EnableLatestBNRVersion(bool enable, bool forRecord) = 0;
    virtual uint32_t IsLatestBNRVersionEnabled(bool& enabled, bool forRecord) = 0;
    virtual uint32_t EnableMobileLatestSTVersion(bool enable) = 0;
    virtual uint32_t IsMobileLatestSTVersionEnabled(bool& enabled) = 0;
    virtual uint32_t SetAgcOptimalParamConfig(const UlmarinOptimalConfig_LocalAudioAgc* config) = 0;
    virtual uint32_t SetDesktopVornAECOptStatus(bool enable) = 0;
    virtual uint32_t GetDesktopVornAECOptStatus(bool& enable) = 0;
    virtual uint32_t SetStereoAECStatus(bool enable) = 0;
    virtual uint32_t GetStereoAECStatus(bool& enable) = 0;
    virtual uint32_t SetVornAECOptStatus(bool enable) = 0;
    virtual uint32_t GetVornAECOptStatus(bool& enable) = 0;
    virtual uint32_t EnableQUOM(bool enable) = 0;
    virtual uint32_t IsQUOMEnabled(bool& enabled) = 0;
};
