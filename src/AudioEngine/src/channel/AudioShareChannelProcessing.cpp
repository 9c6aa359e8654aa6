// The per-call work of the share channel (sharing capture I/O thread).
#include <cmath>
#include <cstring>

#include "channel/AudioLevelUpdate.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/AudioShareChannelMetrics.h"
#include "channel/VarodAccess.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrSampleConvert.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioAECStatistics.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/FarendVoiceCancellProcessing.h"

namespace ulmarin {

namespace {

// Full scale 32767 maps to 1.0 and 16384 to about 0.50002. ToPcm16 multiplies by the same 32767,
// so a sample that nothing changes keeps its level from capture to encoder.
constexpr float kInv16 = 1.0f / 32767.0f;  // the adapters' 16-bit scale
// A 10 ms stereo frame at 48000 Hz needs 480 * 2 * 2 = 1920 bytes, so one block holds one frame
// with room to spare.
constexpr unsigned kMediaBlockBytes = 12000;

// The index counts samples, not shorts: sample 3 is read at byte 12 for float data and at byte 6
// for 16-bit data. The memcpy reads the float without assuming that the short pointer is aligned
// for it.
inline float SampleAt(const short* data, size_t i, bool isFloat) {
    if (isFloat) {
        float f;
        std::memcpy(&f, reinterpret_cast<const unsigned char*>(data) + i * sizeof(float), sizeof f);
        return f;
    }
    return static_cast<float>(data[i]) * kInv16;
}

// Truncates instead of rounding: 0.5 * 32767 = 16383.5 becomes 16383.
inline int16_t ToPcm16(float x) { return mr_sample::FloatToS16(x, 32767.0f, mr_sample::Rounding::kTowardZero); }

}  // namespace

// Chooses between a two-channel split, a downmix and a pass-through. The format must have at least
// one channel, because len is divided by it; OnCaptureData checks that first. Pointers into the
// scratch hold only until ShareProcessing reuses it for interleaving, so the adapters must consume
// them before that. On false, first is not set.
bool AudioShareChannelImpl::PrepareChannels(const short* data, int len, const void** first, const void** second,
                                            uint16_t* bits, int* perChannel) {
    const size_t channels = m_format.nChannels;
    // len counts the samples of all channels, and an incomplete last group is left out: 961 stereo
    // samples give 480 per channel.
    const size_t n = static_cast<size_t>(len) / channels;
    const bool isFloat = m_sampleBits == 32;
    *perChannel = static_cast<int>(n);
    *second = nullptr;
    if (m_channelCount == 2) {
        // Planar split into the scratch: channel 0, then channel 1. A mono
        // capture format (changed after Start) gives both the same samples.
        if (2 * n > m_scratch.size()) return false;
        float* left = m_scratch.data();
        // The second plane starts right after the n samples in use, not at a fixed half of the
        // scratch. 960 stereo samples give n = 480 and fill 960 floats.
        float* right = left + n;
        // With more than two capture channels only the first two are kept; the stride of the loop
        // still steps over the others.
        const size_t c1 = channels >= 2 ? 1 : 0;
        for (size_t i = 0; i < n; ++i) {
            left[i] = SampleAt(data, i * channels, isFloat);
            right[i] = SampleAt(data, i * channels + c1, isFloat);
        }
        *first = left;
        *second = right;
        *bits = 32;
        return true;
    }
    if (channels >= 2) {
        // Downmix into the scratch: the capture engine's buffer is read only
        // (other receivers of the same chunk see it unchanged).
        if (n > m_scratch.size()) return false;
        float* out = m_scratch.data();
        const bool leftOnly = m_varod != nullptr && static_cast<uint8_t>(m_varod->m_bLeftChannelOnly) != 0;
        if (leftOnly) {
            for (size_t i = 0; i < n; ++i) out[i] = SampleAt(data, i * channels, isFloat);
        } else {
            // Averaging keeps the result within the range of the inputs: 0.6 and 0.2 give 0.4,
            // where a plain sum of loud channels could pass 1.0.
            const float scale = 1.0f / static_cast<float>(channels);
            for (size_t i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (size_t c = 0; c < channels; ++c) sum += SampleAt(data, i * channels + c, isFloat);
                out[i] = sum * scale;
            }
        }
        *first = out;
        *bits = 32;
        return true;
    }
    *first = data;
    *bits = m_sampleBits;
    return true;
}

// Runs one chunk through the whole road: settings, channel preparation, framing by the adapters,
// reference buffers, voice cancelling, metering, then hand-over or encoding. Each stage works in
// place on first_frames and second_frames, so the order decides which consumer gets raw and which
// gets processed audio. A channel that is not running ignores the chunk and returns 0.
int AudioShareChannelImpl::OnCaptureData(short* data, int len, unsigned fs_input) {
    QIXAE_TRACE_HOT_THIS(m_captureBeginTrace, 3, "[N]" << "AudioShareChannelImpl::OnCaptureData() begin.");
    // Zero channels would make PrepareChannels divide by zero. This chunk is refused, but the
    // count is set to 1, so a later call is read as mono unless the format is set again.
    if (m_format.nChannels == 0) {
        QIXAE_TRACE_THIS(0, "AudioShareChannelImpl::OnCaptureData(), m_format.nChannels = " << m_format.nChannels);
        m_format.nChannels = 1;
        return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    }
    if (data == nullptr || len < 0 || fs_input == 0) {
        QIXAE_TRACE_THIS(0, "AudioShareChannelImpl::OnCaptureData(), len = " << len << ", fs_input = " << fs_input
                                                                             << ", data_in = "
                                                                             << static_cast<const void*>(data));
        return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    }
    if (GetState() == kAudioModuleStateRunning && !m_adapters.empty() && frame_size != 0) {
        // Comes before anything that reads the channel count, the modes or the adapters, since
        // applying settings can change them, for instance by growing to two channels.
        ConfigProcessing();
        // Clears the adapters in use and the three owned buffers together, so that no audio from
        // before the reset meets new audio. The record channel's own reference buffer is not
        // touched here.
        if (TakeProcessReset()) {
            const size_t n = static_cast<size_t>(m_channelCount);
            for (size_t i = 0; i < n && i < m_adapters.size(); ++i) m_adapters[i]->Reset();
            for (AECReferencBuf* b : {m_toRecord, m_toPlayback, m_farReference}) {
                if (b != nullptr) b->Reset();
            }
        }
        // Tested only after settings and reset have been handled, so both still take effect while
        // sharing mode is 0.
        if (m_sharingMode == 0) return 0;

        const void* first = nullptr;
        const void* second = nullptr;
        uint16_t bits = 16;
        int n = 0;
        if (!PrepareChannels(data, len, &first, &second, &bits, &n)) {
            QIXAE_TRACE_HOT_THIS(m_captureEndTrace, 1, "[N]" << "AudioShareChannelImpl::OnCaptureData(), chunk of "
                                                             << len << " samples refused, scratch = "
                                                             << m_scratch.size());
            return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
        }

        // Both arrays must start at the same index, because frame i of one is later paired with
        // frame i of the other. Transport mode 1 empties only first_frames, and this line brings
        // second_frames back in step.
        second_frames.current_size = first_frames.current_size;
        unsigned inputFill = 0;
        unsigned outputFill = 0;
        // Taken before adapter 0 consumes the chunk and given to adapter 1 below, so both channels
        // begin the chunk at the same position and their frame borders line up.
        m_adapters[0]->GetWritePosition(inputFill, outputFill);
        const uint32_t before = first_frames.current_size;
        m_adapters[0]->ProcessUpStreamFormat(first, n, fs_input, bits, &first_frames);
        // Adds only the frames this chunk completed. It must precede FeedRecordReference, whose
        // start-up test expects the current frames to be counted already.
        AddFrames(first_frames.current_size - before);

        if (m_channelCount == 2 && m_adapters.size() >= 2 && second != nullptr) {
            m_adapters[1]->SetWritePosition(inputFill, outputFill);
            m_adapters[1]->ProcessUpStreamFormat(second, n, fs_input, bits, &second_frames);
            // Only frames present in both channels are joined. The second channel goes behind the
            // first as a plane: at 48000 Hz samples 0 to 479 are channel 0 and 480 to 959 channel
            // 1. second_frames stays filled, as the second cancel chain and meter work on it.
            const uint32_t count = std::min(first_frames.current_size, second_frames.current_size);
            for (uint32_t i = 0; i < count; ++i) {
                std::memcpy(first_frames.frames[i].samples + frame_size, second_frames.frames[i].samples,
                            sizeof(float) * frame_size);
            }
        }

        const uint32_t count = first_frames.current_size;
        for (uint32_t i = 0; i < count; ++i) {
            first_frames.frames[i].channels = static_cast<uint32_t>(m_channelCount);
            first_frames.frames[i].stream_type = 2;
        }

        // These buffers are fed before voice cancelling, so their readers get the unprocessed mix.
        // In mode 2 the playback buffer gets nothing, and the process-based channel feeds neither.
        if (m_sharingMode != 2) {
            if (m_toPlayback != nullptr && count > 0) m_toPlayback->PushFrame(first_frames.frames, count);
        } else if (!m_processBased) {
            FeedRecordReference(count);
            // The record reference has been fed by now, but these frames are neither metered nor
            // encoded nor passed to m_toRecord.
            if (m_varod != nullptr && VarodProcessSharing(*m_varod)) {
                DropFrames();
                return 0;
            }
        }

        // Must run before metering and hand-over, so that both see the processed samples.
        if (!m_processBased) FarendVoiceCancell_Processing();
        UpdateAudioLevel();
        if (m_transportMode == 1) {
            if (m_toRecord != nullptr && first_frames.current_size > 0) {
                m_toRecord->PushFrame(first_frames.frames, first_frames.current_size);
            }
            first_frames.current_size = 0;
        } else {
            ShareProcessing();
        }
    }
    QIXAE_TRACE_HOT_THIS(m_captureEndTrace, 3, "[N]" << "AudioShareChannelImpl::OnCaptureData() end.");
    return 0;
}

// Only the counts go to zero; the samples stay until overwritten. Without this the next chunk's
// frames would be appended behind ones already dealt with.
void AudioShareChannelImpl::DropFrames() {
    first_frames.current_size = 0;
    second_frames.current_size = 0;
}

void AudioShareChannelImpl::FeedRecordReference(uint32_t count) {
    // Loaded once, so a control thread that swaps the pointer or sets null during the call cannot
    // change it between the test and the use. The acquire pairs with the release in
    // SetRecordChannelReferenceBuffer.
    AECReferencBuf* ref = m_recordReference.load(std::memory_order_acquire);
    if (ref == nullptr) return;
    const uint32_t fill = ref->Fill();
    const uint32_t frames = FramesSinceStart();
    // With the feature on, a fill of 1 plus 1 new frame reaches 2 and empties the buffer during
    // the first 8 frames; the new frame is not pushed either. A fill of 0 plus 1 new frame is
    // still pushed, and from frame 9 on every new frame is.
    if (frames <= kNonCausalStartFrames && fill + count >= 2 && m_adaptiveNonCausal.load(std::memory_order_relaxed)) {
        QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::OnCaptureData(), reset audio_reference_buffer_record_channel_, "
                            "buffer size = "
                                << fill + count << ", sharing frame_count_ = " << frames);
        ref->Reset();
        return;
    }
    if (count > 0) ref->PushFrame(first_frames.frames, count);
}

// Pairs each near frame with one far-end frame and runs one chain per channel, in place. If the
// buffer, working frames or chains are absent, the near frames pass on unchanged.
void AudioShareChannelImpl::FarendVoiceCancell_Processing() {
    QIXAE_TRACE_HOT_THIS(m_fvcBeginTrace, 3, "[N]" << "AudioShareChannelImpl::FarendVoiceCancellProcessing() begin.");
    if (m_farReference == nullptr || m_workFrames.empty() || m_chains.empty()) return;
    const uint32_t fs = frame_size;
    AudioFrame& far0 = m_workFrames[0];
    for (uint32_t i = 0; i < first_frames.current_size; ++i) {
        // Taken for every near frame, even when no chain then runs, so the far side advances at
        // the same pace as the near side.
        m_farReference->GetOneFrame(&far0);
        AudioFrame& near = first_frames.frames[i];
        if (m_channelCount == 1) {
            if (far0.channels == 2) {
                // Folds a stereo far end into its first plane, 0.4 and 0.2 giving 0.3. The count
                // is then set to 1 so that the mono test below accepts the frame; any other count
                // leaves the near frame unprocessed.
                for (uint32_t k = 0; k < fs; ++k) far0.samples[k] = (far0.samples[k] + far0.samples[fs + k]) * 0.5f;
                far0.channels = 1;
            }
            if (far0.channels == 1) m_chains[0]->Process(&near, &far0);
        } else if (m_channelCount == 2 && m_chains.size() >= 2 && m_workFrames.size() >= 2) {
            AudioFrame& other = second_frames.frames[i];
            if (far0.channels == 2) {
                // Left far end for channel 0, right for channel 1.
                AudioFrame& far1 = m_workFrames[1];
                // The header is copied while far0 still says two channels, so both counts have to
                // be set to 1 before the chains see them.
                CopyHeader(far1, far0);
                std::memcpy(far1.samples, far0.samples + fs, sizeof(float) * fs);
                far0.channels = 1;
                far1.channels = 1;
                m_chains[0]->Process(&near, &far0);
                m_chains[1]->Process(&other, &far1);
            } else {
                m_chains[0]->Process(&near, &far0);
                m_chains[1]->Process(&other, &far0);
            }
            // Channel 1 was processed in second_frames, while m_toRecord and ShareProcessing read
            // only first_frames. Without this copy they would get the unprocessed second plane.
            std::memcpy(near.samples + fs, other.samples, sizeof(float) * fs);
        }
    }
}

// Meters each channel with its own meter, which is pointed at the frame's samples without a copy.
// The rest of the loop body runs only for frames where Run() returns true.
void AudioShareChannelImpl::UpdateAudioLevel() {
    for (size_t c = 0; c < 2 && c < m_meters.size(); ++c) {
        AudioFrameArray& frames = c == 0 ? first_frames : second_frames;
        AudioLevelUpdate& meter = *m_meters[c];
        AudioTimeDomain& td = meter.Share().time_domain;
        for (uint32_t i = 0; i < frames.current_size; ++i) {
            td.out_data = frames.frames[i].samples;
            td.out_samples = frames.frames[i].samples_per_channel;
            if (!meter.Run()) continue;
            QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]"
                                               << (c == 0 ? "[ShareAudioProcessing] first channel "
                                                          : "[ShareAudioProcessing] second channel ")
                                               << " power avr = " << meter.AverageDb()
                                               << ", max = " << meter.MaximumDb() << ", min = " << meter.MinimumDb());
            // An average of -127 counts as no signal, with a small tolerance for float error. One
            // report of, say, -45 clears the flag, and nothing in this method sets it again.
            if (std::fabs(meter.AverageDb() - (-127.0f)) > 0.00001f) {
                m_sendingNoPower.store(false, std::memory_order_relaxed);
            }
            // Comes after the values have been read and before the chain test, so a meter without
            // a matching chain is reset too.
            meter.ResetOutputPair();
            if (c >= m_chains.size()) continue;
            AudioAECStatistics& st = m_chains[c]->Share().aec_property.statistics;
            // The dB values must be worked out before the trace prints them, and the sums cleared
            // only afterwards, so that each report covers just the time since the last one. The
            // delay is counted in 10 ms steps: 12 prints as 120.
            CalculateDbValues(st);
            QIXAE_TRACE_THIS(
                2, "[CheckPoint]" << "[Audio]"
                                  << (c == 0 ? "[Share_Audio_Processing_1st_Channel] Power of AEC near = "
                                             : "[Share_Audio_Processing_2nd_Channel] Power of AEC near = ")
                                  << st.near_db << ", AEC far = " << st.far_db << ", linear out = " << st.linear_out_db
                                  << ", NLP out = " << st.out_db << ", near feo = " << st.near_db_far_only
                                  << ", linear out feo = " << st.linear_out_db_far_only
                                  << ", NLP out feo = " << st.out_db_far_only
                                  << ", near dtd = " << st.near_db_double_talk
                                  << ", linear out dtd = " << st.linear_out_db_double_talk
                                  << ", NLP out dtd = " << st.out_db_double_talk
                                  << ". ERLE of linear out feo = " << st.erle_linear_far_only
                                  << ", linear out dtd = " << st.erle_linear_double_talk
                                  << ", NLP out feo = " << st.erle_out_far_only
                                  << ", NLP out dtd = " << st.erle_out_double_talk
                                  << ". Frame numbers of echo = " << st.echo_frames
                                  << ", dtd = " << st.double_talk_frames << ", feo = " << st.far_only_frames
                                  << ". Instant delay(ms) = " << st.delay * 10);
            ClearPeriodSums(st);
        }
    }
}

// Turns each remaining frame into one 16-bit block for the codec channel. It leaves both frame
// arrays empty on every path, also when there is no started encoder.
void AudioShareChannelImpl::ShareProcessing() {
    QIXAE_TRACE_HOT_THIS(m_shareBeginTrace, 3, "[N]" << "AudioShareChannelImpl::ShareProcessing() begin.");
    if (m_codec == nullptr || m_codec->GetStatus() != IQixAeLoopbackRecordChannel::kStatusStarted) {
        DropFrames();
        QIXAE_TRACE_HOT_THIS(m_shareEndTrace, 3, "[N]" << "AudioShareChannelImpl::ShareProcessing(), no encoder end.");
        return;
    }
    const uint32_t fs = frame_size;
    const uint32_t channels = static_cast<uint32_t>(m_channelCount);
    const uint32_t total = fs * channels;
    for (uint32_t i = 0; i < first_frames.current_size; ++i) {
        AudioFrame& frame = first_frames.frames[i];
        // Limits the sum to the frame's array. For stereo only the first plane is measured, as
        // samples_per_channel covers one channel.
        const uint32_t n = frame.samples_per_channel < kAudioFrameCapacity ? frame.samples_per_channel
                                                                           : kAudioFrameCapacity;
        if (n > 0) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < n; ++k) sum += frame.samples[k] * frame.samples[k];
            const float mean = sum / static_cast<float>(n);
            // The mean square is used directly, since 10 * log10 of it equals 20 * log10 of the
            // RMS: a mean of 0.01 gives -20 dB. The added 1e-12 keeps silence at -120 dB instead
            // of minus infinity.
            const float rms = static_cast<float>(10.0 * std::log10(static_cast<double>(mean) + 1e-12));
            QIXAE_TRACE_HOT_THIS(m_rmsTrace, 3, "[N]" << "AudioShareChannelImpl::ShareProcessing() update cur rms to"
                                                      << rms);
            if (m_metricsSink != nullptr) {
                QixAEShareEngineMetrics m;
                InitShareEngineMetrics(m, kShareMetricsRms);
                m.rms = rms;
                const int size = sizeof m;
                m_metricsSink->OnMetricsDataChanged(kQixAeMetricsShareEngine, &m, size);
            }
        }
        CQixAeMediaBlock* block = CQixAeMediaBlock::Acquire(kMediaBlockBytes);
        // Without a block this frame is lost to the encoder, though its level has been reported;
        // the following frames are still tried.
        if (block == nullptr) continue;
        const float* src = frame.samples;
        // Turns the planes into left/right pairs, so k = 1 fills places 2 and 3. The scratch can
        // be overwritten here because the adapters have already consumed the capture chunk it
        // held.
        if (channels == 2 && m_scratch.size() >= total) {
            float* out = m_scratch.data();
            for (uint32_t k = 0; k < fs; ++k) {
                out[2 * k] = frame.samples[k];
                out[2 * k + 1] = frame.samples[fs + k];
            }
            src = out;
        }
        const uint32_t bytes = total * static_cast<uint32_t>(sizeof(int16_t));
        if (block->GetSpace() >= bytes) {
            unsigned char* w = block->GetWritePtr();
            for (uint32_t k = 0; k < total; ++k) {
                const int16_t v = ToPcm16(src[k]);
                std::memcpy(w + 2 * k, &v, sizeof v);
            }
            block->AdvanceWrite(bytes);
        }
        QixWaveFormat& f = block->GetFormat();
        f.nChannels = static_cast<uint16_t>(channels);
        // The frames are at the adapters' internal rate, which can differ from the rate the chunk
        // was captured at.
        f.nSamplesPerSec = m_adapters[0]->GetInternalRate();
        f.wBitsPerSample = 16;
        if (channels == 2) f.bNonInterleaved = 0;
        m_codec->OnCaptureData(0, block);
        // Gives up only this method's own reference, after the codec call has returned; the block
        // must not be used here any more.
        block->ReleaseReference();
    }
    DropFrames();
    QIXAE_TRACE_HOT_THIS(m_shareEndTrace, 3, "[N]" << "AudioShareChannelImpl::ShareProcessing(), encoder end.");
}

}  // namespace ulmarin
