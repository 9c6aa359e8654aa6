/*
 * Turns RIFF/WAVE bytes into interleaved floats, and streams floats back out as a WAV file.
 * Reading loads the whole file; ParseWav then walks the chunks, keeps the latest fmt fields and
 * stops at the first data chunk, which is decoded under those fields. Writing starts with a header
 * for zero frames, appends samples while counting the whole frames fwrite accepted, and later
 * rewrites that header in place from the count. Reader and writer share the channel and rate
 * limits and the 32768 scale of 16-bit samples.
 */
#include "coreaudio/SimWavFile.h"

#include <cmath>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include "moru/MrSampleConvert.h"

namespace qixsim {
namespace {
// The top byte is widened to unsigned first, because shifting a byte of 0x80 or more by 24 as an
// int would run into the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
bool fail(std::string* e, const char* why) {
    if (e) *e = why;
    return false;
}
}  // namespace

// The scale matches the divisor in ParseSamples, so 16-bit data survives a round trip: 0.5 gives
// 16384 and -1.0 gives -32768, while 1.0 gives 32768 and is clamped to 32767.
int16_t FloatToPcm16(float x) { return mr_sample::FloatToS16(x, 32768.0f); }

namespace {
// The fields of a fmt chunk that decide how samples are read.
struct WavFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

bool ParseFmt(const uint8_t* ck, uint32_t size, size_t avail, WavFormat& f, std::string* error) {
    if (size < 16) return fail(error, "short fmt chunk");
    // avail counts the bytes after the 8-byte chunk header, so 16 of them cover the fields up to
    // ck + 23. The size a chunk claims does not prove that its bytes are there.
    if (avail < 16) return fail(error, "truncated fmt chunk");
    f.tag = le16(ck + 8);
    f.channels = le16(ck + 10);
    f.rate = le32(ck + 12);
    f.blockAlign = le16(ck + 20);
    f.bits = le16(ck + 22);
    if (f.tag == 0xFFFE) {  // extensible: the sub-format's first two bytes are the tag
        if (size < 40 || avail < 40) return fail(error, "truncated extensible fmt chunk");
        f.tag = le16(ck + 8 + 24);
    }
    return true;
}

bool ParseSamples(const WavFormat& f, const uint8_t* body, size_t len, WavData& out, std::string* error) {
    if (f.channels == 0 || f.channels > kMaxWavChannels) return fail(error, "bad channel count");
    if (f.rate < kMinWavRate || f.rate > kMaxWavRate) return fail(error, "bad sample rate");
    size_t bytes;
    if (f.tag == 1 && f.bits == 16) {
        out.format = WavSampleFormat::Pcm16;
        bytes = 2;
    } else if (f.tag == 3 && f.bits == 32) {
        out.format = WavSampleFormat::Float32;
        bytes = 4;
    } else {
        return fail(error, "unsupported sample format");
    }
    // This also keeps the division below from meeting zero, since both factors are at least 1
    // here. Stereo 16-bit needs 4; a data chunk of 10 bytes then gives 10 / 4 * 2 = 4 samples, and
    // the last 2 bytes are dropped.
    if (f.blockAlign != bytes * f.channels) return fail(error, "block alignment does not match the format");
    // Whole frames only: a data chunk shorter than one frame holds none.
    const size_t count = len / f.blockAlign * f.channels;
    out.samples.resize(count);
    if (bytes == 2) {
        for (size_t i = 0; i < count; ++i) out.samples[i] = float(int16_t(le16(body + 2 * i))) / 32768.0f;
    } else {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = le32(body + 4 * i);
            // Float samples keep their exact bits, so NaN, infinities and values beyond 1.0 reach
            // the caller unchanged.
            std::memcpy(&out.samples[i], &v, 4);
        }
    }
    out.sampleRate = f.rate;
    out.channels = f.channels;
    return true;
}
}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavData& out, std::string* error) {
    out = WavData{};
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF/WAVE file");
    size_t pos = 12;
    bool haveFmt = false;
    WavFormat fmt;
    // pos never passes size, because the walk ends before stepping to the end or beyond it, so
    // this unsigned difference cannot wrap.
    while (size - pos >= 8) {
        const uint8_t* ck = data + pos;
        const uint32_t ckSize = le32(ck + 4);
        const size_t body = pos + 8;
        const size_t avail = size - body;
        if (std::memcmp(ck, "fmt ", 4) == 0) {
            if (!ParseFmt(ck, ckSize, avail, fmt, error)) return false;
            haveFmt = true;
        } else if (std::memcmp(ck, "data", 4) == 0) {
            if (!haveFmt) return fail(error, "data before fmt");
            // A truncated file keeps the whole frames that are there.
            const size_t len = ckSize < avail ? ckSize : avail;
            try {
                return ParseSamples(fmt, data + body, len, out, error);
            } catch (const std::bad_alloc&) {
                out = WavData{};
                return fail(error, "out of memory");
            }
        }
        // Comes after the data branch, which accepts a short chunk. For other chunks it bounds the
        // step below: a 5-byte chunk advances 6 from its body, and next exceeds size by 1 at most.
        if (ckSize > avail) return fail(error, "truncated chunk");
        const size_t next = body + ckSize + (ckSize & 1);  // chunks are padded to even sizes
        if (next >= size) break;
        pos = next;
    }
    return fail(error, "no data chunk");
}

bool ReadWavFile(const std::string& path, WavData& out, std::string* error) {
    out = WavData{};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(error, "cannot open file");
    struct stat st;
    // The open handle is asked, not the path, so the size belongs to the file being read. Pipes
    // and devices are refused because their st_size does not tell how much can be read.
    const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    // RIFF sizes are 32-bit: nothing past 4 GiB and the header belongs to the file.
    const bool fits = regular && uint64_t(st.st_size) <= 0xFFFFFFFFull + 8;
    std::vector<uint8_t> bytes;
    bool allocated = fits;
    if (fits) {
        try {
            bytes.resize(size_t(st.st_size));
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
    }
    // From here to fclose outcomes are only gathered, and judged afterwards, so every refusal
    // leaves the file closed. An empty file skips fread and is refused by ParseWav.
    const size_t got = allocated && !bytes.empty() ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (!regular) return fail(error, "not a regular file");
    if (!fits) return fail(error, "file too large");
    if (!allocated) return fail(error, "out of memory");
    if (readError) return fail(error, "cannot read file");
    bytes.resize(got);  // a file that shrank meanwhile reads as truncated
    return ParseWav(bytes.data(), bytes.size(), out, error);
}

WavFileWriter::~WavFileWriter() { Close(); }

bool WavFileWriter::Open(const std::string& path, uint32_t sampleRate, uint16_t channels, WavSampleFormat format) {
    // Runs before the arguments are checked, so even a refused Open ends the previous file.
    Close();
    if (channels == 0 || channels > kMaxWavChannels || sampleRate < kMinWavRate || sampleRate > kMaxWavRate)
        return false;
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
    // Capped so that adding the 36 header bytes that follow the RIFF size field still fits 32
    // bits.
    if (data > 0xFFFFFFFFull - 36) data = 0xFFFFFFFFull - 36;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, uint32_t(36 + data));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, m_format == WavSampleFormat::Pcm16 ? 1 : 3);
    put16(h + 22, m_channels);
    put32(h + 24, m_rate);
    // For 48 kHz stereo 16-bit this is 48000 * 2 * 2 = 192000 bytes a second, with a block of 4
    // bytes. The largest case, 768000 * 256 * 4, still fits 32 bits.
    put32(h + 28, m_rate * m_channels * bytesPerSample);
    put16(h + 32, uint16_t(m_channels * bytesPerSample));
    put16(h + 34, uint16_t(bytesPerSample * 8));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, uint32_t(data));
    long here = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_file);
    // Returns to the append position, or the next Write would overwrite samples. With no samples
    // yet, writing the header has already left the position at 44.
    if (here > 44) std::fseek(m_file, here, SEEK_SET);
}

bool WavFileWriter::Write(const float* interleaved, size_t frames) {
    if (!m_file || (!interleaved && frames)) return false;
    if (frames == 0) return true;  // fwrite must not see a null buffer, even for no bytes
    size_t count = frames * m_channels;
    size_t written;
    if (m_format == WavSampleFormat::Pcm16) {
        m_scratch.resize(count * 2);
        for (size_t i = 0; i < count; ++i) put16(m_scratch.data() + 2 * i, uint16_t(FloatToPcm16(interleaved[i])));
        written = std::fwrite(m_scratch.data(), 1, count * 2, m_file);
        // After a short write only whole frames count: 10 bytes of stereo 16-bit are 5 samples, so
        // 2 frames.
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
    // The null handle makes a repeated Close do nothing, which Open and the destructor rely on.
    m_file = nullptr;
}

}  // namespace qixsim
