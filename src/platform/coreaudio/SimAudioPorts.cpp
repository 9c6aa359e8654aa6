/*
 * Makes and consumes the audio of simulated devices, one block of interleaved floats at a time.
 * Tone and noise carry their state from block to block, so the signal runs on across block
 * borders. Buffer, file and loopback ports put a mutex around their state, while mix and tee ports
 * hand each block on to the ports they hold. LoopbackPath is both sink and source: Write fills a
 * ring that Read empties.
 */
#include "coreaudio/SimAudioPorts.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace qixsim {
namespace {

class SilenceSource : public AudioSource {
public:
    void Read(float* out, uint32_t frames, uint32_t channels, double) override {
        std::memset(out, 0, sizeof(float) * frames * channels);
    }
};

class ToneSource : public AudioSource {
public:
    ToneSource(double f, float a) : m_freq(f), m_amp(a) {}
    void Read(float* out, uint32_t frames, uint32_t channels, double rate) override {
        // 1000 Hz at a rate of 48000 gives a step of 2*pi/48, one cycle every 48 frames. A rate of
        // 0 or less gives step 0, which avoids the division and holds the output still.
        const double step = rate > 0 ? 2.0 * M_PI * m_freq / rate : 0.0;
        for (uint32_t i = 0; i < frames; ++i) {
            float v = m_amp * float(std::sin(m_phase));
            for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = v;
            m_phase += step;
            // Keeps the phase small so that sin stays accurate over long runs; one subtraction is
            // enough while the frequency does not exceed the rate.
            if (m_phase > 2.0 * M_PI) m_phase -= 2.0 * M_PI;
        }
    }

private:
    double m_freq;
    float m_amp;
    double m_phase = 0;
};

class NoiseSource : public AudioSource {
public:
    // Xorshift never leaves a state of 0, so seed 0 is replaced by 1.
    NoiseSource(float a, uint32_t seed) : m_amp(a), m_state(seed ? seed : 1) {}
    void Read(float* out, uint32_t frames, uint32_t channels, double) override {
        for (uint32_t i = 0; i < frames * channels; ++i) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 17;
            m_state ^= m_state << 5;
            // Scales the 32-bit state to the range -1 to 1. Seed 1 gives 270369 first, about
            // -0.99987 before the amplitude.
            out[i] = m_amp * (float(m_state) / 2147483648.0f - 1.0f);
        }
    }

private:
    float m_amp;
    uint32_t m_state;
};

class CallbackSource : public AudioSource {
public:
    explicit CallbackSource(SourceCallback fn) : m_fn(std::move(fn)) {}
    void Read(float* out, uint32_t frames, uint32_t channels, double rate) override {
        // Calling an empty std::function would throw, so a missing callback gives silence.
        if (m_fn) m_fn(out, frames, channels, rate);
        else std::memset(out, 0, sizeof(float) * frames * channels);
    }

private:
    SourceCallback m_fn;
};

class NullSink : public AudioSink {
public:
    void Write(const float*, uint32_t, uint32_t, double) override {}
};

class CallbackSink : public AudioSink {
public:
    explicit CallbackSink(SinkCallback fn) : m_fn(std::move(fn)) {}
    void Write(const float* in, uint32_t frames, uint32_t channels, double rate) override {
        if (m_fn) m_fn(in, frames, channels, rate);
    }

private:
    SinkCallback m_fn;
};

}  // namespace

SourcePtr MakeSilenceSource() { return std::make_shared<SilenceSource>(); }
SourcePtr MakeToneSource(double f, float a) { return std::make_shared<ToneSource>(f, a); }
SourcePtr MakeNoiseSource(float a, uint32_t seed) { return std::make_shared<NoiseSource>(a, seed); }
SourcePtr MakeCallbackSource(SourceCallback fn) { return std::make_shared<CallbackSource>(std::move(fn)); }
SinkPtr MakeNullSink() { return std::make_shared<NullSink>(); }
SinkPtr MakeCallbackSink(SinkCallback fn) { return std::make_shared<CallbackSink>(std::move(fn)); }

BufferSource::BufferSource(std::vector<float> interleaved, uint32_t channels, uint32_t sampleRate, bool loop)
    : m_data(std::move(interleaved)), m_channels(channels ? channels : 1), m_rate(sampleRate), m_loop(loop) {
    // Drops a trailing part frame, so 7 samples of 2 channels become 6 and Read finds a full frame
    // at each index below total.
    m_data.resize(m_data.size() / m_channels * m_channels);
}

void BufferSource::Read(float* out, uint32_t frames, uint32_t channels, double sampleRate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t total = m_data.size() / m_channels;
    // An unknown rate on either side counts as equal, and frames are copied one for one. Otherwise
    // 44100 Hz data on a 48000 Hz device moves 0.91875 source frames per output frame.
    const bool sameRate = m_rate == 0 || sampleRate <= 0 || double(m_rate) == sampleRate;
    const double step = sameRate ? 1.0 : double(m_rate) / sampleRate;
    for (uint32_t i = 0; i < frames; ++i) {
        // fmod keeps the fraction, so a loop of 100 frames goes on from 100.5 at 0.5 without a
        // timing jump. Testing total avoids fmod by 0 for empty data, which falls through to
        // silence.
        if (m_loop && total && m_pos >= double(total)) m_pos = std::fmod(m_pos, double(total));
        if (m_pos >= double(total)) {
            for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = 0.0f;
            continue;
        }
        uint64_t idx = uint64_t(m_pos);
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t sc = c < m_channels ? c : m_channels - 1;
            float v = m_data[idx * m_channels + sc];
            if (!sameRate) {
                double frac = m_pos - double(idx);
                // The last frame blends into frame 0 when looping and into itself otherwise, so
                // nothing past the data is read.
                uint64_t nxt = idx + 1 < total ? idx + 1 : (m_loop ? 0 : idx);
                v = float(v + frac * (m_data[nxt * m_channels + sc] - v));
            }
            out[i * channels + c] = v;
        }
        m_pos += step;
        // Counts output frames that carried data, not source frames; the silence after the end is
        // left out.
        ++m_played;
    }
}

bool BufferSource::Finished() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_pos stops once it has passed the end, so the answer stays true. Empty data that does not
    // loop is finished from the start.
    return !m_loop && m_pos >= double(m_data.size() / m_channels);
}

uint64_t BufferSource::FramesPlayed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_played;
}

std::shared_ptr<BufferSource> MakeWavFileSource(const std::string& path, bool loop, std::string* error) {
    WavData wav;
    if (!ReadWavFile(path, wav, error)) return nullptr;
    return std::make_shared<BufferSource>(std::move(wav.samples), wav.channels, wav.sampleRate, loop);
}

void BufferSink::Write(const float* in, uint32_t frames, uint32_t channels, double) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Frames() divides everything collected by the latest channel count, so its result fits only
    // data written with one count.
    m_channels = channels;
    m_data.insert(m_data.end(), in, in + size_t(frames) * channels);
}

std::vector<float> BufferSink::Samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

uint32_t BufferSink::Channels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels;
}

uint64_t BufferSink::Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels ? m_data.size() / m_channels : 0;
}

void BufferSink::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.clear();
}

WavFileSink::WavFileSink(std::string path, WavSampleFormat format) : m_path(std::move(path)), m_format(format) {}

void WavFileSink::Write(const float* in, uint32_t frames, uint32_t channels, double rate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed) return;
    // Opened here rather than in the constructor because the rate and channel count are first
    // known with a block.
    if (!m_writer.IsOpen() && !m_writer.Open(m_path, uint32_t(rate), uint16_t(channels), m_format)) {
        // A failure sticks: later blocks are dropped, and Failed() is how a test learns of it.
        m_failed = true;
        return;
    }
    if (!m_writer.Write(in, frames)) m_failed = true;
}

void WavFileSink::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writer.Close();
}

bool WavFileSink::Failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

uint64_t WavFileSink::Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer.FramesWritten();
}

std::shared_ptr<WavFileSink> MakeWavFileSink(const std::string& path, WavSampleFormat format) {
    return std::make_shared<WavFileSink>(path, format);
}

namespace {
class MixSource : public AudioSource {
public:
    explicit MixSource(std::vector<SourcePtr> s) : m_sources(std::move(s)) {}
    void Read(float* out, uint32_t frames, uint32_t channels, double rate) override {
        const size_t n = size_t(frames) * channels;
        std::memset(out, 0, sizeof(float) * n);
        // Allocates only when a block is larger than any before it.
        m_scratch.resize(n);
        for (auto& src : m_sources) {
            if (!src) continue;
            src->Read(m_scratch.data(), frames, channels, rate);
            // A plain sum without clipping: 0.8 and 0.7 give 1.5.
            for (size_t i = 0; i < n; ++i) out[i] += m_scratch[i];
        }
    }

private:
    std::vector<SourcePtr> m_sources;
    std::vector<float> m_scratch;
};

class TeeSink : public AudioSink {
public:
    explicit TeeSink(std::vector<SinkPtr> s) : m_sinks(std::move(s)) {}
    void Write(const float* in, uint32_t frames, uint32_t channels, double rate) override {
        for (auto& k : m_sinks)
            if (k) k->Write(in, frames, channels, rate);
    }

private:
    std::vector<SinkPtr> m_sinks;
};
}  // namespace

SourcePtr MakeMixSource(std::vector<SourcePtr> sources) { return std::make_shared<MixSource>(std::move(sources)); }
SinkPtr MakeTeeSink(std::vector<SinkPtr> sinks) { return std::make_shared<TeeSink>(std::move(sinks)); }

LoopbackPath::LoopbackPath(float gain, uint32_t delayFrames, size_t capacity)
    : LoopbackPath(std::vector<EchoTap>{{delayFrames, gain}}, capacity) {}

LoopbackPath::LoopbackPath(std::vector<EchoTap> taps, size_t capacity) {
    // Gives the search for the shortest and longest delay something to work on; with gain 0 the
    // path is silent.
    if (taps.empty()) taps.push_back({0, 0.0f});
    const uint32_t cut = static_cast<uint32_t>(std::min<size_t>(capacity, UINT32_MAX));
    uint32_t shortest = UINT32_MAX, longest = 0;
    for (EchoTap& t : taps) {
        t.delayFrames = std::min(t.delayFrames, cut);
        shortest = std::min(shortest, t.delayFrames);
        longest = std::max(longest, t.delayFrames);
    }
    // The delay common to all taps moves into the ring's fill, and the taps keep the rest. Delays
    // of 100 and 130 become 0 and 30, with a history of 31 frames and 100 silent frames waiting in
    // the ring.
    for (EchoTap& t : taps) t.delayFrames -= shortest;
    m_taps = std::move(taps);
    m_history.assign(size_t(longest - shortest) + 1, 0.0f);
    // The extra slot lets the first written frame go in behind the waiting silence without
    // dropping any of it. It also keeps the ring from having size 0, which every % cap relies on.
    m_ring.assign(std::max<size_t>(capacity, size_t(shortest) + 1), 0.0f);
    m_count = shortest;
}

void LoopbackPath::Write(const float* in, uint32_t frames, uint32_t channels, double) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t cap = m_ring.size();
    const size_t h = m_history.size();
    for (uint32_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c) sum += in[size_t(i) * channels + c];
        m_history[m_historyAt] = channels ? sum / float(channels) : 0.0f;
        float v = 0.0f;
        // The current frame is already stored, so a tap of delay 0 hears it. Adding h keeps the
        // unsigned subtraction from wrapping: with h 31, position 5 and delay 30 the slot is 6.
        for (const EchoTap& t : m_taps) v += t.gain * m_history[(m_historyAt + h - t.delayFrames) % h];
        m_historyAt = (m_historyAt + 1) % h;
        if (m_count == cap) {  // full: drop the oldest frame
            m_read = (m_read + 1) % cap;
            --m_count;
        }
        m_ring[(m_read + m_count) % cap] = v;
        ++m_count;
    }
}

void LoopbackPath::Read(float* out, uint32_t frames, uint32_t channels, double) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t cap = m_ring.size();
    for (uint32_t i = 0; i < frames; ++i) {
        float v = 0.0f;
        // The fill level is also the delay: it comes back to its starting value as long as equal
        // numbers of frames are written and read. An empty ring gives silence and leaves m_read
        // where it is.
        if (m_count) {
            v = m_ring[m_read];
            m_ring[m_read] = 0.0f;
            m_read = (m_read + 1) % cap;
            --m_count;
        }
        for (uint32_t c = 0; c < channels; ++c) out[size_t(i) * channels + c] = v;
    }
}

}  // namespace qixsim
