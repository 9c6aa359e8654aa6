#pragma once
// Small RIFF WAV reader and writer for the simulated devices' sources and
// sinks: PCM 16-bit and IEEE float 32-bit, any channel count.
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

// False with a reason when the file is missing, not RIFF/WAVE, truncated or in
// another sample format.
bool ReadWavFile(const std::string& path, WavData& out, std::string* error = nullptr);

// Streams interleaved float samples into a WAV file; the header's sizes are
// rewritten on Flush and Close.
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
