/*
 * Tests WAV parsing and writing with files assembled in memory, so that one field at a time can be
 * made wrong. The Riff builder appends chunks in call order and Parse hands the bytes to ParseWav.
 * The cases run from valid files through short data and malformed headers to a cut at every
 * length. The last test goes through real files in a temporary folder, writing with WavFileWriter
 * and reading back with ReadWavFile.
 */
#include "coreaudio/SimWavFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qixsim;

namespace {

// Builds RIFF files byte by byte, so each case states exactly what is wrong.
struct Riff {
    std::vector<uint8_t> b;
    Riff() {
        static const char kHeader[] = "RIFF\0\0\0\0WAVE";
        // Copies 12 bytes and leaves out the terminating zero of the literal. The RIFF size field
        // stays 0 throughout, so the parser must not depend on it.
        b.assign(kHeader, kHeader + 12);
    }
    // WAV is little-endian, so the low byte goes first: 0x4000 is stored as 00 40. The methods
    // return the builder itself to allow chaining.
    Riff& u16(uint16_t v) { return bytes({uint8_t(v), uint8_t(v >> 8)}); }
    Riff& u32(uint32_t v) { return bytes({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    Riff& bytes(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    Riff& tag(const char* t) { return bytes({uint8_t(t[0]), uint8_t(t[1]), uint8_t(t[2]), uint8_t(t[3])}); }
    // A 16-byte fmt chunk; a negative blockAlign means the consistent value.
    Riff& fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
        // For 16-bit stereo this is 2 * (16 / 8) = 4 bytes per frame.
        const uint16_t align = uint16_t(blockAlign < 0 ? channels * (bits / 8) : blockAlign);
        return tag("fmt ").u32(16).u16(format).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
    }
    // WAVE_FORMAT_EXTENSIBLE with the given sub-format tag.
    Riff& fmtExtensible(uint16_t subFormat, uint16_t channels, uint32_t rate, uint16_t bits) {
        const uint16_t align = uint16_t(channels * (bits / 8));
        // The 40 bytes are the 16 of the plain chunk, the 2-byte extension size of 22, and the
        // extension: 2 for valid bits, 4 for the channel mask and 16 for the sub-format id, whose
        // first two bytes are the format tag.
        tag("fmt ").u32(40).u16(0xFFFE).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
        u16(22).u16(bits).u32(0).u16(subFormat);
        return bytes({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    }
    // The declared size is independent of the body, so a case can claim more or less than it
    // delivers. No pad byte is added: a body of odd length has to bring its own, as in size 3 with
    // {1, 2, 3, 0}.
    Riff& chunk(const char* t, uint32_t declared, std::vector<uint8_t> body) {
        tag(t).u32(declared);
        b.insert(b.end(), body.begin(), body.end());
        return *this;
    }
    Riff& floats(std::initializer_list<float> v) {
        for (float f : v) {
            // Goes through the bit pattern so that u32 fixes the byte order, whatever the host
            // uses.
            uint32_t u;
            std::memcpy(&u, &f, 4);
            u32(u);
        }
        return *this;
    }
};

bool Parse(const std::vector<uint8_t>& bytes, WavData& out, std::string* why = nullptr) {
    return ParseWav(bytes.data(), bytes.size(), out, why);
}

TEST(SimWavFileTest, ReadsPcmFloatAndExtensibleFiles) {
    WavData w;
    // PCM16 stereo; an odd-sized chunk before the data is skipped with its pad byte.
    Riff pcm;
    pcm.fmt(1, 2, 44100, 16).chunk("LIST", 3, {1, 2, 3, 0}).tag("data").u32(8).u16(0x8000).u16(0x4000).u16(0).u16(0x7FFF);
    ASSERT_TRUE(Parse(pcm.b, w));
    EXPECT_EQ(w.format, WavSampleFormat::Pcm16);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 44100u);
    // PCM is divided by 32768: 0x8000 is -32768 and gives -1, 0x4000 gives 0.5, and 0x7FFF stays
    // just below 1.
    EXPECT_EQ(w.samples, (std::vector<float>{-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f}));

    Riff flt;
    flt.fmtExtensible(3, 1, 48000, 32).tag("data").u32(12).floats({0.25f, -0.75f, 1.5f});
    ASSERT_TRUE(Parse(flt.b, w));
    EXPECT_EQ(w.format, WavSampleFormat::Float32);
    // The same WavData is reused, so old samples must be replaced. Float values above 1 are kept
    // and not clipped.
    EXPECT_EQ(w.samples, (std::vector<float>{0.25f, -0.75f, 1.5f}));
}

// Data chunks holding less than they claim, or less than a frame, keep the
// whole frames that are there (a float chunk shorter than one frame once
// handed memcpy a null destination).
TEST(SimWavFileTest, ShortDataChunksKeepTheirWholeFrames) {
    struct Case {
        const char* name;
        uint16_t format, channels, bits;
        uint32_t declared;
        std::vector<uint8_t> body;
        // Counts single samples, not frames. Five bytes of 16-bit stereo hold one whole 4-byte
        // frame, so 2 samples; a claim of 1000 with 6 bytes present gives 6 / 2 = 3 mono samples.
        size_t samples;
    } cases[] = {
        {"float, 2 of 4 bytes", 3, 1, 32, 2, {0, 0}, 0},
        {"float stereo, 6 of 8 bytes", 3, 2, 32, 6, {0, 0, 0x80, 0x3F, 0, 0}, 0},
        {"float, empty", 3, 1, 32, 0, {}, 0},
        {"pcm, 1 byte", 1, 1, 16, 1, {0x12, 0}, 0},
        {"pcm stereo, 5 bytes of 2 frames", 1, 2, 16, 5, {1, 0, 2, 0, 3, 0}, 2},
        {"pcm, claims 1000, file has 6", 1, 1, 16, 1000, {1, 0, 2, 0, 3, 0}, 3},
        {"float, claims 4 GiB, file has 9", 3, 1, 32, 0xFFFFFFFFu, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 7}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Riff r;
        r.fmt(c.format, c.channels, 48000, c.bits).chunk("data", c.declared, c.body);
        WavData w;
        std::string why;
        ASSERT_TRUE(Parse(r.b, w, &why)) << why;
        EXPECT_EQ(w.samples.size(), c.samples);
        EXPECT_EQ(w.channels, c.channels);
    }
}

TEST(SimWavFileTest, MalformedFilesAreRefusedWithAReason) {
    // Adds a valid data chunk, so that the format before it is what gets the file refused.
    auto data4 = [](Riff& r) -> Riff& { return r.chunk("data", 4, {0, 0, 0, 0}); };
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.push_back({"empty", {}});
    {
        Riff r;
        r.b.resize(8);
        cases.push_back({"RIFF header only", r.b});
    }
    {
        Riff r;
        // Byte 8 is the first letter of the WAVE tag.
        r.b[8] = 'A';
        cases.push_back({"not WAVE", data4(r.fmt(1, 1, 48000, 16)).b});
    }
    cases.push_back({"no chunks", Riff().b});
    {
        Riff r;
        cases.push_back({"data before fmt", r.chunk("data", 4, {0, 0, 0, 0}).fmt(1, 1, 48000, 16).b});
    }
    {
        Riff r;
        cases.push_back({"no data chunk", r.fmt(1, 1, 48000, 16).b});
    }
    {
        Riff r;
        // Two bytes short of the minimum: the bits-per-sample field is missing.
        cases.push_back({"fmt chunk of 14 bytes", data4(r.chunk("fmt ", 14, {1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0, 2, 0})).b});
    }
    {
        Riff r;
        r.fmt(1, 1, 48000, 16);
        // Header and fmt chunk take 12 + 24 = 36 bytes. Cutting 6 leaves 10 of the 16 body bytes.
        r.b.resize(r.b.size() - 6);
        cases.push_back({"file ends inside fmt", r.b});
    }
    {
        Riff r;
        r.fmtExtensible(3, 1, 48000, 32);
        r.b.resize(r.b.size() - 10);
        cases.push_back({"file ends inside the extensible part", r.b});
    }
    {
        Riff r;
        // The size is close to the 32-bit limit: added to the body's offset of 44 it would wrap
        // round to 28 and look valid. Oversized claims are tolerated for the data chunk but not
        // here.
        cases.push_back({"chunk runs past the end", r.fmt(1, 1, 48000, 16).chunk("junk", 0xFFFFFFF0u, {1, 2, 3}).b});
    }
    const struct {
        const char* name;
        uint16_t format, channels;
        uint32_t rate;
        uint16_t bits;
        int align;  // -1: consistent with the format
    } formats[] = {
        {"no channels", 1, 0, 48000, 16, 2},       {"65535 channels", 3, 65535, 48000, 32, 4},
        {"257 channels", 1, 257, 48000, 16, 514},  {"rate 0", 1, 1, 0, 16, -1},
        {"rate 4 GHz", 1, 1, 4000000000u, 16, -1}, {"24-bit PCM", 1, 1, 48000, 24, -1},
        {"16-bit float", 3, 1, 48000, 16, -1},     {"A-law", 6, 1, 8000, 8, -1},
        {"block align 1", 1, 2, 48000, 16, 1},     {"block align 0 for float", 3, 1, 48000, 32, 0},
    };
    for (const auto& f : formats) {
        Riff r;
        r.fmt(f.format, f.channels, f.rate, f.bits, f.align);
        cases.push_back({f.name, data4(r).b});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        WavData w;
        // Stale content shows that a refusal also clears the samples of an earlier parse.
        w.samples = {1.0f};
        std::string why;
        EXPECT_FALSE(Parse(c.second, w, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(w.samples.empty());
    }
    WavData w;
    EXPECT_FALSE(ParseWav(nullptr, 0, w));
}

// Every prefix of a valid file either parses to a prefix of its samples or
// is refused; under the sanitizers this also shows that nothing is read past
// the end.
TEST(SimWavFileTest, EveryTruncationIsSafe) {
    Riff r;
    r.fmtExtensible(3, 2, 48000, 32).chunk("junk", 5, {9, 9, 9, 9, 9, 0}).tag("data").u32(32);
    r.floats({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    WavData full;
    ASSERT_TRUE(Parse(r.b, full));
    ASSERT_EQ(full.samples.size(), 8u);
    // The file has 114 bytes and the samples start at 82. A cut at 91 leaves 9 data bytes, so at
    // most one 8-byte frame, or 2 samples, can come back.
    for (size_t n = 0; n < r.b.size(); ++n) {
        SCOPED_TRACE(n);
        // A separate copy of exactly n bytes, so that a read past the cut leaves the allocation
        // and is noticed.
        std::vector<uint8_t> cut(r.b.begin(), r.b.begin() + long(n));
        WavData w;
        if (!Parse(cut, w)) continue;
        ASSERT_LE(w.samples.size(), full.samples.size());
        EXPECT_EQ(w.samples.size() % 2, 0u);
        EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), full.samples.begin()));
    }
}

TEST(SimWavFileTest, FilesRoundTripThroughTheWriter) {
    // An array and not a pointer, because mkdtemp writes the final name over the X characters.
    char dir[] = "/tmp/qixwavXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/t.wav";
    const std::vector<float> src{-1.0f, 0.5f, 0.25f, -0.125f, 0.0f, 0.75f};
    for (WavSampleFormat fmt : {WavSampleFormat::Pcm16, WavSampleFormat::Float32}) {
        {
            WavFileWriter w;
            ASSERT_TRUE(w.Open(path, 16000, 3, fmt));
            ASSERT_TRUE(w.Write(nullptr, 0));  // an empty write, as of a file with no samples
            // The length is in frames: 2 frames of 3 channels are the 6 values of src.
            ASSERT_TRUE(w.Write(src.data(), 2));
        }
        WavData back;
        std::string why;
        ASSERT_TRUE(ReadWavFile(path, back, &why)) << why;
        EXPECT_EQ(back.format, fmt);
        EXPECT_EQ(back.channels, 3);
        EXPECT_EQ(back.sampleRate, 16000u);
        EXPECT_EQ(back.samples, src);  // every value is exact in 16 bits
    }
    WavFileWriter w;
    EXPECT_FALSE(w.Open(path, 48000, 0, WavSampleFormat::Pcm16));
    EXPECT_FALSE(w.Open(path, 48000, kMaxWavChannels + 1, WavSampleFormat::Pcm16));
    // Deleting the file first makes the next read fail on opening, and also leaves the folder
    // empty for rmdir.
    std::remove(path.c_str());
    WavData none;
    std::string why;
    EXPECT_FALSE(ReadWavFile(path, none, &why));
    EXPECT_EQ(why, "cannot open file");
    EXPECT_FALSE(ReadWavFile(dir, none, &why));  // a folder is no file
    rmdir(dir);
}

}  // namespace
