// AudioPlaybackChannelImpl: the render pull. Each device buffer is filled in
// chunks of at most 960 samples; each chunk makes the 10 ms frames the
// down-stream adapters still lack (playbackProcessing) and lets them resample
// into the buffer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "channel/AudioPlaybackChannelImpl.h"
#include "dsp/hrtf/QixHrtf.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrSampleConvert.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/MixingAndRoutingProcessing.h"
#include "processing/PlaybackAudioProcessing.h"

namespace ulmarin {

namespace {

constexpr uint32_t kContentStream = 2;
constexpr int kFirstSpeechEvent = 5;

// Mean square of n samples over full scale 32768 (squared).
// Each square is at most 2^30, so below 2^23 samples every partial sum is
// exact in a double and the integer sum equals it in any order (pairs of
// squares in 32-bit lanes, summed in 64-bit ones); longer calls keep the
// double sum.
float PowerOf(const short* s, int n) {
    if (n < 1) return 0.0f;
    double sum = 0.0;
    if (n < (1 << 23)) {
        uint64_t exact = 0;
        int i = 0;
#if defined(__SSE2__)
        // Pairs of squares at most 2^31: exact as unsigned 32-bit lanes.
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i m = _mm_madd_epi16(v, v);
            acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(m, zero));
            acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(m, zero));
        }
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
        exact = lanes[0] + lanes[1];
#endif
        for (; i < n; ++i) exact += static_cast<uint64_t>(static_cast<int32_t>(s[i]) * static_cast<int32_t>(s[i]));
        sum = static_cast<double>(exact);
    } else {
        for (int i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
    }
    return static_cast<float>(sum / n / (32768.0 * 32768.0));
}

float LevelDb(float sum) { return std::max(-127.0f, 10.0f * std::log10(sum / 500.0f + 1e-20f)); }

}  // namespace

// The processing-reset mark: both down-stream adapters and both chains.
void AudioPlaybackChannelImpl::ResetAdaptersAndChains() {
    for (AudioStreamAdapter* a : {m_leftAdapter, m_rightAdapter}) {
        if (a != nullptr) a->Reset();
    }
    for (PlaybackAudioProcessing* c : {m_mainChain, m_rightChain}) {
        if (c != nullptr) c->Reset();
    }
}

int AudioPlaybackChannelImpl::OnPlaybackData(short* out, int samples, unsigned rate, unsigned short channels,
                                             short* out_channels) {
    const RenderPass pass(m_renderPasses);
    if (GetState() != kAudioModuleStateRunning) return 0;
    if (out == nullptr || samples < 1) return 0;
    if (!GetPlayBackProcessingEnabledForF2FShare()) {
        std::memset(out, 0, static_cast<size_t>(samples) * sizeof(short));
        if (out_channels != nullptr) *out_channels = 1;
        AddFrames(1);
        return samples;
    }
    short mono = 1;
    if (out_channels == nullptr) {
        out_channels = &mono;  // a caller without the out-value takes mono only
        channels = 1;
    }
    m_share.stereo_property.playback_channels = channels;
    if (HrtfFadeOut()) SetPlaybackHrtfEnabled(false);
    ConfigProcessing();
    if (TakeProcessReset()) {
        ResetAdaptersAndChains();
        ResetHrtf();
    }
    *out_channels = 1;
    int done = 0;
    bool decided = false;
    bool stop = m_leftAdapter == nullptr;
    while (!stop && done < samples) {
        const int chunk = std::min(samples - done, kMaxChunk);
        playbackProcessing(chunk, rate, channels);
        MixChunk(out, samples, done, chunk, rate, channels, out_channels, &decided, &stop);
        done += m_lastLeftCount;
        if (m_lastLeftCount < 1) stop = true;
    }
    if (CodecSource(0) != nullptr) TraceOutputLevel(out, samples, done, *out_channels == 2);
    if (*out_channels == 2) FadeOutDevice(out, samples, done);
    m_hrtfFadeIn.store(false, std::memory_order_release);
    if (m_varod != nullptr) m_varod->m_bPlaybackStereo = *out_channels == 2 ? 1 : 0;
    return done;
}

void AudioPlaybackChannelImpl::MixChunk(short* out, int samples, int done, int chunk, unsigned rate,
                                        unsigned short channels, short* outChannels, bool* decided, bool* stop) {
    AudioFrameArray& left = first_frames;
    AudioFrameArray& right = second_frames;
    const short before = *outChannels;
    if (!*decided && left.current_size > 0) {
        *outChannels = left.frames[0].channels == 2 && channels >= 2 ? 2 : 1;
        *decided = true;
    }
    unsigned inFill = 0, outFill = 0;
    m_leftAdapter->GetWritePosition(inFill, outFill);
    if (!*decided && m_rightAdapter != nullptr) {
        unsigned rIn = 0, rOut = 0;
        m_rightAdapter->GetWritePosition(rIn, rOut);
        const bool stereo = static_cast<unsigned>(chunk) <= outFill && channels == 2 &&
                            static_cast<unsigned>(chunk) <= rOut;
        *outChannels = stereo ? 2 : 1;
    }
    if (*outChannels == 2 && m_rightAdapter == nullptr) *outChannels = 1;
    if (*outChannels == 2 && before != 2 && done > 0) {
        // Earlier chunks of this call went out mono: their second channel is silence.
        std::memset(out + samples, 0, static_cast<size_t>(done) * sizeof(short));
    }
    if (*outChannels == 2) {
        for (uint32_t i = 0; i < left.current_size; ++i) {
            AudioFrame& l = left.frames[i];
            AudioFrame& r = right.frames[i];
            if (l.channels == 2) {
                CopyHeader(r, l);
                const uint32_t n = std::min(l.samples_per_channel, kAudioFrameCapacity / 2);
                std::memcpy(r.samples, l.samples + n, n * sizeof(float));
                r.channels = 1;
            } else {
                CopyFrom(r, l);
            }
        }
        right.current_size = left.current_size;
        m_rightAdapter->SetWritePosition(inFill, outFill);
        if (m_hrtfFadeIn.load(std::memory_order_acquire) && outFill > 0) {
            const unsigned n = std::min<unsigned>(outFill, kDryScratch);
            if (m_leftAdapter->GetResampleOutBufferData(m_dry, n) == 0) m_rightAdapter->SetResampleOutBufferData(m_dry, n);
        }
        int count = chunk;
        uint32_t r = m_leftAdapter->ProcessDownStream(&left, rate, out + done, &count);
        int count2 = chunk;
        m_rightAdapter->ProcessDownStream(&right, rate, out + samples + done, &count2);
        m_lastLeftCount = count;
        m_lastRightCount = count2;
        if (r != 0) *stop = true;
    } else {
        int count = chunk;
        uint32_t r = m_leftAdapter->ProcessDownStream(&left, rate, out + done, &count);
        m_lastLeftCount = count;
        m_lastRightCount = 0;
        if (r != 0) *stop = true;
    }
}

void AudioPlaybackChannelImpl::TraceOutputLevel(const short* out, int samples, int done, bool stereo) {
    const int c1 = std::min(m_lastLeftCount, samples);
    m_levelSum[0] += PowerOf(out, c1);
    if (stereo) {
        const int c2 = std::min(m_lastRightCount, samples);
        m_levelSum[1] += PowerOf(out + done, c2);
    }
    if (m_levelCounter == 0) {
        QIXAE_TRACE_THIS(2, "[Playback_Audio_Processing] Power of 1st channel resampler out = "
                                << LevelDb(m_levelSum[0])
                                << ", 2nd channel resampler out = " << LevelDb(m_levelSum[1]));
        m_levelSum[0] = 0.0f;
        m_levelSum[1] = 0.0f;
    }
    m_levelCounter = static_cast<uint16_t>((m_levelCounter + 1) % kLevelPeriod);
}

void AudioPlaybackChannelImpl::FadeOutDevice(short* out, int samples, int done) {
    if (!m_hrtfFadeOut.load(std::memory_order_acquire) || m_share.stereo_property.playback_channels != 2) return;
    if (!HrtfReady() || m_hrtf[0] == nullptr || !m_hrtf[0]->get_enabled() || done < 1) return;
    short* second = out + samples;
    for (int k = 0; k < done; ++k) {
        const float w = static_cast<float>(k) / static_cast<float>(done);
        second[k] = mr_sample::FloatToS16(out[k] * w + (1.0f - w) * second[k], 1.0f, mr_sample::Rounding::kTowardZero);
    }
}

int AudioPlaybackChannelImpl::OnPlaybackData(short* out, int samples, unsigned rate) {
    const RenderPass pass(m_renderPasses);
    if (GetState() != kAudioModuleStateRunning) return 0;
    if (out == nullptr || samples < 1) return 0;
    ConfigProcessing();
    if (TakeProcessReset()) {
        ResetAdaptersAndChains();
    }
    int done = 0;
    while (m_leftAdapter != nullptr && done < samples) {
        const int chunk = std::min(samples - done, kMaxChunk);
        playbackProcessing(chunk, rate, 1);
        int count = chunk;
        uint32_t r = m_leftAdapter->ProcessDownStream(&first_frames, rate, out + done, &count);
        done += count;
        if (r != 0 || count < 1) break;
    }
    return done;
}

void AudioPlaybackChannelImpl::playbackProcessing(int samples, unsigned rate, unsigned short channels) {
    if (m_leftAdapter == nullptr || m_mainChain == nullptr || m_rightChain == nullptr || rate == 0) return;
    unsigned inFill = 0, fill = 0;
    m_leftAdapter->GetWritePosition(inFill, fill);
    if (samples <= static_cast<int>(fill)) return;
    const uint64_t deficit = static_cast<uint64_t>(samples) - fill;
    uint64_t needed = deficit * 100 / rate;
    if (static_cast<uint64_t>(rate) * needed / 100 < deficit) ++needed;
    const uint32_t present = first_frames.current_size;
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(kFrameArraySize, needed));
    if (present >= wanted) return;
    const uint32_t count = wanted - present;
    const auto batchStart = std::chrono::steady_clock::now();
    uint32_t made = 0;
    while (made < count && RenderFrame(present + made, made, count, channels, batchStart)) ++made;
    // A frame a chain refused goes out as silence, never as what the slot held before.
    for (uint32_t k = made; k < count; ++k) {
        for (AudioFrameArray* a : {&first_frames, &second_frames}) {
            AudioFrame& f = a->frames[present + k];
            f.Reinit();
            f.samples_per_channel = frame_size;
            f.sample_rate = sample_rate;
        }
    }
    AddFrames(count);
    first_frames.current_size = present + count;
    second_frames.current_size = present + count;
}

bool AudioPlaybackChannelImpl::RenderFrame(uint32_t position, uint32_t k, uint32_t count, unsigned short channels,
                                           std::chrono::steady_clock::time_point batchStart) {
    const auto t0 = std::chrono::steady_clock::now();
    GetSource();
    const auto t1 = std::chrono::steady_clock::now();
    uint32_t& maxActive =
        m_mainChain->Share().mixer_property.max_active_streams;
    if (m_sourceCount > maxActive) maxActive = m_sourceCount;
    AudioFrame& left = first_frames.frames[position];
    AudioFrame& right = second_frames.frames[position];
    const bool binaural = BinauralOn() && channels == 2 && AppliedSharingMode() == 0;
    if (binaural) {
        if (!RenderBinaural(position, k, count)) return false;
    } else {
        // GetSource leaves every frame past the gathered ones fresh (silent):
        // the mixer need not read them. Past the one right after them (it may
        // hold a stream that delivered nothing, re-initialised) the headers
        // are as the chain's gathering left them, so it skips those too.
        m_mainChain->SetSilentFrom(m_sourcesA.current_size, m_sourcesA.current_size + 1);
        if (m_mainChain->Process(&m_sourcesA, &left) != 0) return false;
    }
    AudioDAGCProperty& dagc = m_mainChain->Share().dagc_property;
    if (dagc.first_speech != 0 && dagc.first_speech_notified == 0) {
        if (ICodecPlaybackSource* first = CodecSource(0)) first->NotifyFirstSpeech(kFirstSpeechEvent);
        dagc.first_speech_notified = 1;
    }
    AudioWatermarkProperty& wm = m_share.watermark_property;
    if (wm.state == 3 && m_watermarkHandle != nullptr && m_watermark != nullptr) {
        m_watermark->EncodeProcessBlockFP(m_watermarkHandle, left.samples, left.samples, 0);
        if (binaural) m_watermark->EncodeProcessBlockFP(m_watermarkHandle, right.samples, right.samples, 1);
    }
    if (binaural) {
        const uint32_t F = std::min(frame_size, kAudioFrameCapacity / 2);
        std::memcpy(left.samples + F, right.samples, F * sizeof(float));
        left.channels = 2;
    }
    FinishFrame(position);
    SendTiming(batchStart, t0, t1);
    return true;
}

bool AudioPlaybackChannelImpl::RenderBinaural(uint32_t position, uint32_t k, uint32_t count) {
    AudioDAGCProperty& md = m_mainChain->Share().dagc_property;
    AudioDAGCProperty& rd = m_rightChain->Share().dagc_property;
    const uint8_t mainEnable = md.enable;
    if (md.enable != 0 && md.new_agc_enable == 0) {
        md.enable = 0;
        rd.enable = 0;
    }
    const bool fadeIn = m_hrtfFadeIn.load(std::memory_order_acquire);
    const bool fadeOut = m_hrtfFadeOut.load(std::memory_order_acquire);
    const uint32_t F = std::min(frame_size, kDryScratch);
    const float inv = 1.0f / static_cast<float>(F);
    m_rightSamplesWritten = true;
    m_leftSamplesDirty = kMaxStreams;
    for (uint32_t i = 0; i < m_sourcesA.current_size && i < kMaxStreams; ++i) {
        AudioFrame& s = m_sourcesA.frames[i];
        AudioFrame& r = m_sourcesB.frames[i];
        if (s.stream_type != kContentStream && m_hrtf[i] != nullptr) {
            if (fadeIn || fadeOut) std::memcpy(m_dry, s.samples, F * sizeof(float));
            m_hrtf[i]->frame_process(s.samples, s.samples, r.samples, static_cast<int>(F));
            if (k == 0 && fadeIn) {
                for (uint32_t n = 0; n < F; ++n) {
                    const float w = static_cast<float>(n) * inv;
                    s.samples[n] = s.samples[n] * w + m_dry[n] * (1.0f - w);
                    r.samples[n] = r.samples[n] * w + m_dry[n] * (1.0f - w);
                }
            }
            if (fadeOut && k + 1 == count) {
                for (uint32_t n = 0; n < F; ++n) {
                    const float w = std::min(1.0f, 4.0f * static_cast<float>(n) * inv);
                    s.samples[n] = s.samples[n] * (1.0f - w) + m_dry[n] * w;
                    r.samples[n] = r.samples[n] * (1.0f - w) + m_dry[n] * w;
                }
            }
        } else if (s.stream_type != kContentStream) {
            std::memcpy(r.samples, s.samples, s.UsedSamples() * sizeof(float));
        }
        CopyHeader(r, s);
    }
    AudioFrame& left = first_frames.frames[position];
    AudioFrame& right = second_frames.frames[position];
    bool ok = m_mainChain->Process(&m_sourcesA, &left) == 0;
    if (ok) {
        rd.fixed_gain = md.applied_gain;
        ok = m_rightChain->Process(&m_sourcesB, &right) == 0;
    }
    if (ok && k == 0 && fadeIn) {
        for (uint32_t n = 0; n < F; ++n) {
            const float w = static_cast<float>(n) * inv;
            right.samples[n] = right.samples[n] * w + left.samples[n] * (1.0f - w);
        }
    }
    md.enable = mainEnable;
    return ok;
}

void AudioPlaybackChannelImpl::FinishFrame(uint32_t position) {
    AudioFrame& out = first_frames.frames[position];
    const uint32_t mode = AppliedSharingMode();
    bool stereoContent = false;
    for (uint32_t i = 0; i < m_sourcesA.current_size; ++i) {
        AudioFrame& c = m_sourcesA.frames[i];
        if (c.stream_type != kContentStream) continue;
        mixContentAndMainAudio(&out, &c);
        stereoContent = stereoContent || c.channels == 2;
    }
    if (m_sharingPathReference != nullptr && mode == 2) m_sharingPathReference->SaveOneFrame(&out);
    AudioFrame* ringtone = GetRingtoneSource() >= 1 ? &m_ringtoneFrame : nullptr;
    AudioFrame* ref = SharingProcessing(&out, ringtone);
    UpdateDataFormatByFrameParam(&out);
    StampActiveSourceCsiToFormat();
    SendDataToExternalProcessing(reinterpret_cast<uint8_t*>(out.samples), static_cast<int>(out.UsedSamples() * 4));
    if (m_echoReference != nullptr && ref != nullptr && mode != 2) {
        if (!stereoContent && mode == 0) {
            const uint32_t keep = ref->channels;
            ref->channels = 1;  // only the first channel is the far end
            m_echoReference->SaveOneFrame(ref);
            ref->channels = keep;
        } else {
            m_echoReference->SaveOneFrame(ref);
        }
    }
    if (ProximityGroup() < kNoGroup && !ProximityLeader()) {
        std::memset(out.samples, 0, out.UsedSamples() * sizeof(float));
    }
    BroadcastLocalData(reinterpret_cast<uint8_t*>(out.samples), static_cast<int>(out.UsedSamples() * 4));
}

void AudioPlaybackChannelImpl::SendTiming(std::chrono::steady_clock::time_point batchStart,
                                          std::chrono::steady_clock::time_point t0,
                                          std::chrono::steady_clock::time_point t1) {
    if (m_metricsSink == nullptr) return;
    const auto t2 = std::chrono::steady_clock::now();
    AudioPlaybackTimingRecord rec{};
    rec.kind = 10;
    rec.batch_start_ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(batchStart.time_since_epoch()).count());
    rec.gather_ms = std::chrono::duration<float, std::milli>(t1 - t0).count();
    rec.process_ms = std::chrono::duration<float, std::milli>(t2 - t1).count();
    const int size = static_cast<int>(sizeof rec);
    m_metricsSink->OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &rec, size);
}

int AudioPlaybackChannelImpl::GetRingtoneSource() {
    if (m_ringtoneLock.TryLock() != 0) return 0;  // the provider is being replaced
    int r = 0;
    if (m_ringtoneProvider != nullptr) {
        m_ringtoneFrame.Reinit();
        m_ringtoneFrame.sample_rate = sample_rate;
        m_ringtoneFrame.channels = 1;
        unsigned char* data = reinterpret_cast<unsigned char*>(m_ringtoneFrame.samples);
        unsigned bytes = 4 * std::min(frame_size, kAudioFrameCapacity);
        QixWaveFormat f{};
        f.nChannels = 1;
        f.nSamplesPerSec = sample_rate;
        f.nBlockAlign = 4;
        f.wBitsPerSample = 32;
        f.nAvgBytesPerSec = sample_rate * 4;
        r = m_ringtoneProvider->ProvideData(data, bytes, f);
        m_ringtoneFrame.samples_per_channel = frame_size;
    }
    m_ringtoneLock.UnLock();
    return r;
}

AudioFrame* AudioPlaybackChannelImpl::SharingProcessing(AudioFrame* out, AudioFrame* ringtone) {
    const uint32_t mode = AppliedSharingMode();
    if (out == nullptr || m_routingChain == nullptr) return out;
    if (mode == 0) {
        if (ringtone != nullptr) m_routingChain->Process(out, ringtone, nullptr, kMixingRouteRingtoneAndShare);
        return out;
    }
    if (mode != 1 && mode != 2) return out;
    AudioFrame* share = nullptr;
    if (m_sharingSource != nullptr) {
        m_sharingSource->GetOneFrame(&m_sharingFrame);
        share = &m_sharingFrame;
        if (share->channels == 2 && !StereoPlaybackSupported()) {
            const uint32_t n = std::min(share->samples_per_channel, kAudioFrameCapacity / 2);
            for (uint32_t i = 0; i < n; ++i) share->samples[i] = (share->samples[i] + share->samples[n + i]) * 0.5f;
            share->channels = 1;
        }
    }
    if (mode == 2) {
        m_routingChain->Process(out, ringtone, nullptr, kMixingRouteRingtoneAndShare);
        return &m_sharingFrame;
    }
    m_routingChain->Process(out, ringtone, share, kMixingRouteRingtoneAndShare);
    return out;
}

void AudioPlaybackChannelImpl::mixContentAndMainAudio(AudioFrame* main, AudioFrame* content) {
    if (main == nullptr || content == nullptr || m_mainChain == nullptr || m_rightChain == nullptr) return;
    if (main->channels < 1 || main->channels > 2 || content->channels < 1 || content->channels > 2) return;
    const uint32_t F = std::min(frame_size, kAudioFrameCapacity / 2);
    const int n = static_cast<int>(F);
    if (main->channels == 1 && content->channels == 1) {
        m_mainChain->MixVoipWithShare(main->samples, content->samples, n);
        return;
    }
    for (AudioFrame* f : {main, content}) {
        if (f->channels == 1) {
            std::memcpy(f->samples + F, f->samples, F * sizeof(float));
            f->channels = 2;
        }
    }
    m_mainChain->MixVoipWithShare(main->samples, content->samples, n);
    m_rightChain->MixVoipWithShare(main->samples + F, content->samples + F, n);
}

bool AudioPlaybackChannelImpl::GetPlayBackProcessingEnabledForF2FShare() {
    if (!share_check_enable || RecordChannelCreated() || GetSharingMode() == 1 || CodecSource(0) == nullptr) {
        return true;
    }
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        ICodecPlaybackSource* src = CodecSource(i);
        if (src == nullptr) return true;
        if (src->GetStatus() == 1 && src->HaveAudioSlidePacketsInLast5s()) return true;
    }
    return false;
}

uint32_t AudioPlaybackChannelImpl::UpdateDataFormatByFrameParam(const AudioFrame* frame) {
    if (frame == nullptr) return TAV_E_POINTER;
    if (frame->channels < 1 || frame->sample_rate < 1 || frame->samples_per_channel < 1) {
        return TAV_E_UNSUPPORTED_VALUE;
    }
    data_format.nChannels = static_cast<uint16_t>(frame->channels);
    data_format.nSamplesPerSec = frame->sample_rate;
    data_format.wBitsPerSample = 32;
    data_format.nBlockAlign = static_cast<uint16_t>(4 * frame->channels);
    data_format.nAvgBytesPerSec = data_format.nBlockAlign * frame->sample_rate;
    data_format.bNonInterleaved = frame->planar;
    return 0;
}

uint32_t AudioPlaybackChannelImpl::StampActiveSourceCsiToFormat() {
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        ICodecPlaybackSource* src = CodecSource(i);
        if (src == nullptr || src->GetStatus() != 1) continue;
        const uint32_t csi = src->GetAudioCsi();
        data_format.dwAudioCsi = csi;
        return csi;
    }
    return 0;
}

}  // namespace ulmarin
