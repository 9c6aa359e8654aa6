#pragma once
// The face of the codec playback channel (the receive and decode channel of
// one remote stream) as the playback channel uses it. The receive channel
// (codecchannel/QixAePlaybackChannel.h) implements it; the engine installs its
// factory (MakeQixAePlaybackChannelFactory). Without a factory the playback
// channel's stream table stays empty and it renders silence.
//
// Threads:
//  1. GetStatus, PrepareRawData, GetRawData, GetAudioCsi,
//     HaveAudioSlidePacketsInLast5s, the metrics pair, SetJitterBufferDelay,
//     IsSupportAVX2 and NotifyFirstSpeech: the playback I/O thread, once per
//     10 ms step at most; an implementation must not allocate or block there.
//  2. The switches (stereo decode, TSM, BNR, SNR, capabilities, feature
//     toggle): the playback I/O thread inside ConfigProcessing or the
//     engine's control thread.
//
// Ownership: the playback channel owns the sources it creates through the
// factory and deletes them in UnInit (virtual destructor).
//
//   channel.SetCodecPlaybackSourceFactory([](int i, const QixWaveFormat& f, bool lock, unsigned cid) {
//       return new MyDecoder(i, f, lock, cid); });
//   ICodecPlaybackSource* s = channel.CreatQixAePlaybackChannel(0, format, false);
#include <atomic>
#include <cstdint>
#include <functional>

#include "channel/AudioFrame.h"
#include "foundation/QixWaveFormat.h"

namespace ulmarin {

class ICodecPlaybackSource {
public:
    virtual ~ICodecPlaybackSource() = default;

    // 1 while the stream runs; only running sources are pulled.
    virtual int GetStatus() = 0;
    // The word GetStatus reads, valid while the source lives, or null. The
    // gathering reads it directly: one cache line per idle source, no call.
    virtual const std::atomic<uint32_t>* StatusWord() { return nullptr; }
    // Decodes, conceals or zero-fills until `bytes` bytes are held.
    virtual int PrepareRawData(unsigned bytes) = 0;
    // One frame of at most `samples` samples per channel into `frame` (planar
    // stereo), header set. A source short of audio zero-fills the rest and
    // still reports the requested count; 0 means nothing delivered at all.
    virtual int GetRawData(AudioFrame* frame, unsigned samples) = 0;
    // CSI of the last decoded packet; 0 when none.
    virtual uint32_t GetAudioCsi() = 0;
    // False for a content stream after 500 pulls without a new packet.
    virtual bool HaveAudioSlidePacketsInLast5s() = 0;
    virtual void GetPlaybackChannelMetricsElements(tagAudioFrameMetrics& metrics) = 0;
    virtual void ClearPlaybackChannelMetricsElements() = 0;
    // ms pair (minimum, maximum delay).
    virtual int SetJitterBufferDelay(int minimumMs, int maximumMs) = 0;
    virtual int SetJitterBufferFeatureToggle(int feature, bool on) = 0;
    virtual void SetStereoDecodeEnabled(bool on) = 0;
    virtual void EnableStereoTSM(bool on) = 0;
    virtual void EnableRxCallBNR(bool on) = 0;
    virtual void EnableMeasureSNR(bool on) = 0;
    virtual void EnableLatestBNRVersion(bool on) = 0;
    virtual void SetRxCapabilityBNR(bool on) = 0;
    virtual void SetRxCapabilityBWE(bool on) = 0;
    virtual void EnableRxSpeechEnhancements(bool on) = 0;
    virtual bool IsSupportAVX2() = 0;
    // eventType: 5 on the playback side.
    virtual int NotifyFirstSpeech(int eventType) = 0;
};

// Makes the source of slot `index` (0..19) with the stream's wave format, the
// share-lock flag and the call id; null when it cannot.
using CodecPlaybackSourceFactory =
    std::function<ICodecPlaybackSource*(int index, const QixWaveFormat& format, bool shareLock, uint32_t callId)>;

}  // namespace ulmarin
