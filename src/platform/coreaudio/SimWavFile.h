#pragma once
// Small RIFF WAV reader and writer for the simulated devices' sources and
// sinks: PCM 16-bit and IEEE float 32-bit, 1..256 channels, 1 kHz..768 kHz.
//
// Threads:
//  1. ReadWavFile and ParseWav are stateless and may run on any thread; the
//     caller owns the WavData it passes and everything put in it.
//  2. A WavFileWriter is used by one thread at a time (WavFileSink serialises
//     its writer behind its own lock).
//
// Files are outside input: a malformed, truncated or absurd file gives false
// and a reason, never an overread. A data chunk that ends early keeps the
// whole frames it holds.
//
//   qixsim::WavData wav;
//   std::string why;
//   if (!qixsim::ReadWavFile("speech.wav", wav, &why)) fail(why);
//   // wav.samples: wav.channels interleaved floats a frame at wav.sampleRate
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qixsim {

enum class WavSampleFormat { Pcm16, Float32 };

struct WavData {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    WavSampleFormat format = WavSampleFormat::Pcm16;
    std::vector<float> samples;  // interleaved, 16-bit values scaled by 1/32768
};

constexpr uint16_t kMaxWavChannels = 256;
constexpr uint32_t kMinWavRate = 1000;    // Hz
constexpr uint32_t kMaxWavRate = 768000;  // Hz

// The file's bytes through ParseWav. False with a reason when it cannot be
// read or ParseWav refuses it; out is then empty.
bool ReadWavFile(const std::string& path, WavData& out, std::string* error = nullptr);

// A whole WAV file held in memory (size bytes at data; null only with size 0).
// False with a reason when it is not RIFF/WAVE, has no fmt chunk before its
// data chunk, a chunk runs past the end, the format is not PCM 16 or float 32,
// the block alignment disagrees with it, or channels or rate are outside the
// ranges above; out is then empty.
bool ParseWav(const uint8_t* data, size_t size, WavData& out, std::string* error = nullptr);

// Streams interleaved float samples into a WAV file; the header's sizes are
// rewritten on Flush and Close. Open refuses channels and rates outside the
// reader's ranges.
class WavFileWriter {
public:
    WavFileWriter() = default;
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    bool Open(const std::string& path, uint32_t sampleRate, uint16_t channels, WavSampleFormat format);
    bool Write(const float* interleaved, size_t frames);
    void Flush();
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    uint64_t FramesWritten() const { return m_frames; }

private:
    void WriteHeader();
    FILE* m_file = nullptr;
    uint32_t m_rate = 0;
    uint16_t m_channels = 0;
    WavSampleFormat m_format = WavSampleFormat::Pcm16;
    uint64_t m_frames = 0;
    std::vector<uint8_t> m_scratch;
};

// Float to 16-bit with rounding and clamping; the inverse of x / 32768 for
// every 16-bit value.
int16_t FloatToPcm16(float x);

}  // namespace qixsim
