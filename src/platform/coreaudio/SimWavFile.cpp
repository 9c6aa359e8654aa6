#include "coreaudio/SimWavFile.h"

#include <cmath>
#include <cstring>

namespace qixsim {
namespace {
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
bool fail(std::string* e, const char* why) {
    if (e) *e = why;
    return false;
}
}  // namespace

int16_t FloatToPcm16(float x) {
    float v = std::nearbyint(x * 32768.0f);
    if (!(v > -32768.0f)) return -32768;  // also NaN
    if (v > 32767.0f) return 32767;
    return int16_t(v);
}

bool ReadWavFile(const std::string& path, WavData& out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(error, "cannot open file");
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF/WAVE file");
    size_t pos = 12;
    bool haveFmt = false;
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    while (pos + 8 <= bytes.size()) {
        const uint8_t* ck = bytes.data() + pos;
        uint32_t size = le32(ck + 4);
        size_t body = pos + 8;
        size_t avail = bytes.size() - body;
        if (std::memcmp(ck, "fmt ", 4) == 0) {
            if (size < 16 || avail < 16) return fail(error, "short fmt chunk");
            tag = le16(ck + 8);
            channels = le16(ck + 10);
            rate = le32(ck + 12);
            bits = le16(ck + 22);
            if (tag == 0xFFFE && size >= 40 && avail >= 40) tag = le16(ck + 8 + 24);  // extensible: sub-format
            haveFmt = true;
        } else if (std::memcmp(ck, "data", 4) == 0) {
            if (!haveFmt) return fail(error, "data before fmt");
            if (channels == 0 || rate == 0) return fail(error, "bad format");
            size_t len = size < avail ? size : avail;  // a truncated file keeps what is there
            if (tag == 1 && bits == 16) {
                out.format = WavSampleFormat::Pcm16;
                size_t count = len / 2 / channels * channels;
                out.samples.resize(count);
                for (size_t i = 0; i < count; ++i)
                    out.samples[i] = float(int16_t(le16(bytes.data() + body + 2 * i))) / 32768.0f;
            } else if (tag == 3 && bits == 32) {
                out.format = WavSampleFormat::Float32;
                size_t count = len / 4 / channels * channels;
                out.samples.resize(count);
                std::memcpy(out.samples.data(), bytes.data() + body, count * 4);
            } else {
                return fail(error, "unsupported sample format");
            }
            out.sampleRate = rate;
            out.channels = channels;
            return true;
        }
        if (size > avail) break;
        pos = body + size + (size & 1);
    }
    return fail(error, "no data chunk");
}

WavFileWriter::~WavFileWriter() { Close(); }

bool WavFileWriter::Open(const std::string& path, uint32_t sampleRate, uint16_t channels, WavSampleFormat format) {
    Close();
    if (channels == 0 || sampleRate == 0) return false;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return false;
    m_rate = sampleRate;
    m_channels = channels;
    m_format = format;
    m_frames = 0;
    WriteHeader();
    return true;
}

void WavFileWriter::WriteHeader() {
    uint8_t h[44];
    uint16_t bytesPerSample = m_format == WavSampleFormat::Pcm16 ? 2 : 4;
    uint64_t data = m_frames * m_channels * bytesPerSample;
    if (data > 0xFFFFFFFFull - 36) data = 0xFFFFFFFFull - 36;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, uint32_t(36 + data));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, m_format == WavSampleFormat::Pcm16 ? 1 : 3);
    put16(h + 22, m_channels);
    put32(h + 24, m_rate);
    put32(h + 28, m_rate * m_channels * bytesPerSample);
    put16(h + 32, uint16_t(m_channels * bytesPerSample));
    put16(h + 34, uint16_t(bytesPerSample * 8));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, uint32_t(data));
    long here = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_file);
    if (here > 44) std::fseek(m_file, here, SEEK_SET);
}

bool WavFileWriter::Write(const float* interleaved, size_t frames) {
    if (!m_file || (!interleaved && frames)) return false;
    size_t count = frames * m_channels;
    size_t written;
    if (m_format == WavSampleFormat::Pcm16) {
        m_scratch.resize(count * 2);
        for (size_t i = 0; i < count; ++i) put16(m_scratch.data() + 2 * i, uint16_t(FloatToPcm16(interleaved[i])));
        written = std::fwrite(m_scratch.data(), 1, count * 2, m_file);
        m_frames += written / 2 / m_channels;
        return written == count * 2;
    }
    written = std::fwrite(interleaved, 1, count * 4, m_file);
    m_frames += written / 4 / m_channels;
    return written == count * 4;
}

void WavFileWriter::Flush() {
    if (!m_file) return;
    WriteHeader();
    std::fflush(m_file);
}

void WavFileWriter::Close() {
    if (!m_file) return;
    WriteHeader();
    std::fclose(m_file);
    m_file = nullptr;
}

}  // namespace qixsim
