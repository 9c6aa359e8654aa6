#pragma once
// What a simulated device's audio comes from (input side) and goes to (output
// side): the test's side of a device.
//
// Threads:
//  1. Read and Write are called once a cycle on the device's clock thread (or
//     the stepping thread) with interleaved float frames at the device's
//     nominal rate, before the cycle's callbacks (Read) and after them (Write),
//     never around them.
//  2. The observers (Finished, Samples, Frames, Close ...) may be called from
//     any thread; the ports that have them lock for it.
//  3. Silence, tone, noise and the sum of those are lock- and allocation-free
//     once running. BufferSource, BufferSink, WavFileSink and LoopbackPath
//     take their own short lock a cycle; BufferSink grows its buffer and
//     WavFileSink writes its file there. A test's own callback runs as given.
//
// Ownership: ports are shared (std::shared_ptr) between the test and the
// devices that use them; a port may serve several devices (a loopback path is
// one device's sink and another's source).
//
//   auto sink = std::make_shared<qixsim::BufferSink>();
//   qixsim::SetOutputSink(speaker, sink);
//   qixsim::SetInputSource(mic, qixsim::MakeWavFileSource("near.wav"));
//   ... step ...
//   std::vector<float> played = sink->Samples();
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coreaudio/SimWavFile.h"

namespace qixsim {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills frames x channels interleaved samples.
    virtual void Read(float* out, uint32_t frames, uint32_t channels, double sampleRate) = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void Write(const float* in, uint32_t frames, uint32_t channels, double sampleRate) = 0;
};

using SourcePtr = std::shared_ptr<AudioSource>;
using SinkPtr = std::shared_ptr<AudioSink>;

SourcePtr MakeSilenceSource();
// Sine on every channel; frequency in Hz, amplitude linear full scale
// (1.0 = 0 dBFS).
SourcePtr MakeToneSource(double frequencyHz, float amplitude);
// Uniform white noise from a fixed seed, so runs repeat.
SourcePtr MakeNoiseSource(float amplitude, uint32_t seed = 1);
using SourceCallback = std::function<void(float* out, uint32_t frames, uint32_t channels, double sampleRate)>;
SourcePtr MakeCallbackSource(SourceCallback fn);

// Plays interleaved samples; channel c of the device takes channel
// min(c, channels - 1) of the data. Silence after the end unless looping.
class BufferSource : public AudioSource {
public:
    BufferSource(std::vector<float> interleaved, uint32_t channels, uint32_t sampleRate, bool loop);
    void Read(float* out, uint32_t frames, uint32_t channels, double sampleRate) override;
    bool Finished() const;
    uint64_t FramesPlayed() const;

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_data;
    uint32_t m_channels;
    uint32_t m_rate;
    bool m_loop;
    double m_pos = 0;  // in source frames
    uint64_t m_played = 0;
};

// A WAV file as a buffer source; null with a reason when it cannot be read.
// At another rate than the device's it is resampled linearly; at the same
// rate samples pass unchanged.
std::shared_ptr<BufferSource> MakeWavFileSource(const std::string& path, bool loop = false,
                                                std::string* error = nullptr);

SinkPtr MakeNullSink();
using SinkCallback = std::function<void(const float* in, uint32_t frames, uint32_t channels, double sampleRate)>;
SinkPtr MakeCallbackSink(SinkCallback fn);

// Collects everything written, for tests.
class BufferSink : public AudioSink {
public:
    void Write(const float* in, uint32_t frames, uint32_t channels, double sampleRate) override;
    std::vector<float> Samples() const;
    uint32_t Channels() const;
    uint64_t Frames() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_data;
    uint32_t m_channels = 0;
};

// Writes to a WAV file at the device's rate and channel count, opened on the
// first write. Close (or destruction) finalises the header.
class WavFileSink : public AudioSink {
public:
    WavFileSink(std::string path, WavSampleFormat format);
    void Write(const float* in, uint32_t frames, uint32_t channels, double sampleRate) override;
    void Close();
    bool Failed() const;
    uint64_t Frames() const;

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    WavSampleFormat m_format;
    WavFileWriter m_writer;
    bool m_failed = false;
};
std::shared_ptr<WavFileSink> MakeWavFileSink(const std::string& path, WavSampleFormat format = WavSampleFormat::Pcm16);

// Sum of several sources (e.g. near-end speech plus the loudspeaker's echo).
SourcePtr MakeMixSource(std::vector<SourcePtr> sources);
// Every write goes to each sink in turn.
SinkPtr MakeTeeSink(std::vector<SinkPtr> sinks);

// One path of a room: a delay in frames and its gain.
struct EchoTap {
    uint32_t delayFrames = 0;
    float gain = 0.0f;
};

// An acoustic path from a loudspeaker to a microphone: set it as an output
// device's sink and as an input device's source (both at the same rate).
// Written frames are mixed to mono, scaled by gain and delayed by delayFrames
// (or passed through a sparse room: the sum of its taps); reading before
// enough is written gives silence. Holds at most capacity frames (older ones
// are dropped).
class LoopbackPath : public AudioSink, public AudioSource {
public:
    LoopbackPath(float gain, uint32_t delayFrames, size_t capacity = 96000);
    // taps: at least one; delays beyond capacity are cut to it.
    explicit LoopbackPath(std::vector<EchoTap> taps, size_t capacity = 96000);
    void Write(const float* in, uint32_t frames, uint32_t channels, double sampleRate) override;
    void Read(float* out, uint32_t frames, uint32_t channels, double sampleRate) override;

private:
    std::mutex m_mutex;
    std::vector<float> m_ring;
    size_t m_read = 0, m_count = 0;
    // Taps relative to the shortest delay, which the ring's fill holds; the
    // history keeps the mono input those taps reach back to.
    std::vector<EchoTap> m_taps;
    std::vector<float> m_history;
    size_t m_historyAt = 0;
};

}  // namespace qixsim
