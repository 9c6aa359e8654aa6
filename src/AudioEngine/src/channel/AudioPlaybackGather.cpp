// AudioPlaybackChannelImpl: gathering the remote streams of one 10 ms step
// (GetSource) and the per-stream local mixes of the stream CSI entries.
#include <algorithm>
#include <cstring>

#include "channel/AudioPlaybackChannelImpl.h"
#include "dsp/hrtf/QixHrtf.h"
#include "processing/AudioMixerComponent.h"

namespace ulmarin {

namespace {

constexpr uint32_t kContentStream = 2;
constexpr uint32_t kFrameWithoutPacket = 4;
constexpr int kDefaultDelayMs = 30;
constexpr int kLeaderDelayMs = 200;
constexpr int kMemberDelayMs = 140;
constexpr int kMaxDelayMs = 5000;
constexpr uint16_t kRestoreDelays = 255;

bool InHeard(const AudioPlaybackSources::StreamEntry& e, uint32_t csi, uint32_t upTo) {
    for (uint32_t i = 0; i < upTo; ++i) {
        if (e.heard[i] == csi) return true;
    }
    return false;
}

}  // namespace

void AudioPlaybackChannelImpl::GetSource() {
    m_sourceCount = 0;
    m_sourcesA.current_size = 0;
    m_sourcesB.current_size = 0;
    m_streamCopies.current_size = 0;
    const bool streamStep = m_sources.StreamFilterOn() && m_sources.BeginStreamStep();
    // Every frame starts the step fresh (silent, no packet). Only the frames
    // the last step wrote differ from that: the gathered ones, the one a
    // dropped stream left behind and the silent frame 0; the chains write
    // the rest back to exactly this state. So only those are re-initialised
    // (a frame is 11.5 kB; all 2 x 20 would be 460 kB per 10 ms).
    const uint32_t dirty = std::min(m_sourcesDirty, kMaxStreams);
    for (uint32_t slot = 0; slot < dirty; ++slot) {
        for (AudioFrameArray* a : {&m_sourcesA, &m_sourcesB}) {
            AudioFrame& f = a->frames[slot];
            if (a == &m_sourcesB ? !m_rightSamplesWritten : slot >= m_leftSamplesDirty) {
                f.ReinitHeader();
            } else {
                f.Reinit();
            }
            f.rx_frame_kind = kFrameWithoutPacket;
            f.rx_status = 0;
        }
    }
    m_rightSamplesWritten = false;
    for (uint32_t slot = 0; slot < kMaxStreams; ++slot) {
        ICodecPlaybackSource* src = m_codec[slot].load(std::memory_order_acquire);
        if (src == nullptr) continue;
        // Most slots hold idle sources: their status word is one line each,
        // where the call would also touch the source's own table pointer.
        const std::atomic<uint32_t>* word = m_statusWord[slot].load(std::memory_order_acquire);
        const int status = word != nullptr ? static_cast<int>(word->load()) : src->GetStatus();
        if (status != 1) continue;
        GatherSlot(slot, src, streamStep);
    }
    // Written this step and by what follows it: frames 0 .. m_sourceCount
    // (the one past the last gathered holds a dropped stream or frame 0's
    // silence); the chains and the binaural stage stay below current_size.
    m_sourcesDirty = std::min(m_sourceCount + 1, kMaxStreams);
    // A stream that delivered nothing or was filtered out left its frame
    // re-initialised, and frame 0's silence below is made from a fresh frame:
    // past the gathered frames no sample is written.
    m_leftSamplesDirty = m_sourceCount;
    if (streamStep) {
        const bool mixed = m_streamCopies.current_size == 0 || MixStreamEntries();
        m_sources.EndStreamStep();
        if (!mixed) return;
    }
    if (m_sourcesA.current_size == 0) {
        for (AudioFrameArray* a : {&m_sourcesA, &m_sourcesB}) {
            AudioFrame& f = a->frames[0];
            f.Reinit();
            f.channels = 1;
            f.source_index = 0;
            f.level = 0;
            f.samples_per_channel = frame_size;
            f.sample_rate = sample_rate;
            a->current_size = 1;
        }
    }
}

bool AudioPlaybackChannelImpl::GatherSlot(uint32_t slot, ICodecPlaybackSource* src, bool streamStep) {
    const uint32_t n = m_sourceCount;  // samples, metrics and index all land here
    AudioFrame& f = m_sourcesA.frames[n];
    const uint16_t group = m_group.load(std::memory_order_acquire);
    if (group < kNoGroup) {
        if (group == kRestoreDelays) {
            src->SetJitterBufferDelay(kDefaultDelayMs, kMaxDelayMs);
            uint16_t expected = kRestoreDelays;
            m_group.compare_exchange_strong(expected, kNoGroup, std::memory_order_acq_rel);
        } else if (m_leaderChanged.exchange(false, std::memory_order_acq_rel)) {
            src->SetJitterBufferDelay(ProximityLeader() ? kLeaderDelayMs : kMemberDelayMs, kMaxDelayMs);
        }
    }
    src->PrepareRawData(2 * frame_size);
    src->GetPlaybackChannelMetricsElements(f.metrics);
    src->ClearPlaybackChannelMetricsElements();
    src->GetRawData(&f, frame_size);
    if (f.samples_per_channel == 0) {
        f.Reinit();
        return false;
    }
    if (m_share.stereo_property.playback_channels == 2 && HrtfReady() && m_hrtf[0] != nullptr &&
        m_hrtf[0]->get_enabled()) {
        const uint32_t csi = src->GetAudioCsi();
        const int angle = csi == 0 ? 0 : m_sources.FindAngle(csi);
        if (m_hrtf[n] != nullptr && m_hrtf[n]->get_angle() != angle) m_hrtf[n]->set_angle(angle);
    }
    const uint32_t csi = src->GetAudioCsi();
    uint8_t* bytes = reinterpret_cast<uint8_t*>(f.samples);
    SendBeforeMixingDataToExternalProcessing(bytes, static_cast<int>(4 * frame_size), static_cast<int>(csi));
    BroadcastLocalDataBeforeMixing(bytes, static_cast<int>(4 * frame_size), csi);
    if (streamStep && m_sources.IsStreamSelectedCsiLocked(csi)) {
        AudioFrame& copy = m_streamCopies.frames[m_streamCopies.current_size++];
        CopyFrom(copy, f);
        m_sources.FilterCurrentCsiLocked(csi);
        copy.csi = csi;
    }
    if (m_sources.PlaybackFilterOn() && !m_sources.IsSelectedCsiRt(slot, csi)) {
        f.Reinit();
        QIXAE_TRACE_HOT(m_dropTrace, 3, "AudioPlaybackChannelImpl::GetSource() IsSelectedCsi to throw away!!");
        return false;
    }
    f.source_index = slot;
    m_sourcesB.frames[n].source_index = slot;
    ++m_sourceCount;
    ++m_sourcesA.current_size;
    ++m_sourcesB.current_size;
    return true;
}

bool AudioPlaybackChannelImpl::MixStreamEntries() {
    if (m_streamMixer == nullptr || m_streamMixOut == nullptr) return true;
    const uint32_t F = frame_size;
    AudioMixerProperty& mp = m_streamMixShare.mixer_property;
    for (const AudioPlaybackSources::StreamEntry& e : m_sources.EntriesLocked()) {
        uint32_t inputs = 0;
        for (uint32_t h = 0; h < e.heard_count; ++h) {
            const uint32_t csi = e.heard[h];
            if (InHeard(e, csi, h)) continue;  // a CSI heard twice contributes its streams once
            for (uint32_t j = 0; j < m_streamCopies.current_size && inputs < kMaxStreams; ++j) {
                const AudioFrame& c = m_streamCopies.frames[j];
                if (c.stream_type != kContentStream && c.csi == csi) m_streamMixInputs[inputs++] = c.samples;
            }
        }
        mp.inputs = m_streamMixInputs;
        mp.input_count = inputs;
        mp.output = m_streamMixOut;
        mp.output_samples = F;
        if (m_streamMixer->Process(m_streamMixShare) != 0) {
            QIXAE_TRACE_HOT(m_mixErrorTrace, 3, "AudioPlaybackChannelImpl::GetSource() Stream Mix error!!");
            return false;
        }
        AudioFrame& mix = m_streamMixFrame;
        mix.Reinit();
        UpdateFrame(mix, 0, 0, m_streamMixOut, F, sample_rate, 0, 0, 1, -1);
        for (uint32_t j = 0; j < m_streamCopies.current_size; ++j) {
            AudioFrame& c = m_streamCopies.frames[j];
            if (c.stream_type == kContentStream && InHeard(e, c.csi, e.heard_count)) mixContentAndMainAudio(&mix, &c);
        }
        BroadcastLocalDataBeforeMixing(reinterpret_cast<uint8_t*>(mix.samples),
                                       static_cast<int>(F * mix.channels * 4), e.identify_number);
    }
    return true;
}

}  // namespace ulmarin
