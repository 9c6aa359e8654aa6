/*
 * Checks the WAV dump writer and reader on files in a temporary directory, mostly by exact byte
 * counts and header offsets. Writer tests append blocks and then load the whole file raw, so a
 * wrong size field shows at its offset. Reader tests use files built by hand without the writer,
 * and only the round trip at the end joins the two classes. A writer needs Init before it dumps,
 * and a reader needs a successful ReadWavFromFile before RequestPCMData; the tests also fix the
 * codes returned when that order is broken.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/DiagTempDir.h"
#include "diagnostics/dump/QIXAeWavReader.h"
#include "diagnostics/dump/QIXAeWavWriter.h"
#include "support/TestSignals.h"

using diag_test::ReadAll;
using diag_test::TempDir;
using diag_test::U32At;

namespace {

// Byte rate and block align go in as zero, so the real values the tests find later (96000 for 48
// kHz mono, 4 for 16-bit stereo) were computed by the code under test.
WAVE_FORMAT Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    return WAVE_FORMAT{tag, channels, rate, 0, 0, bits, 0};
}

// A WAV header built by hand: fmt chunk of fmtSize (16 or 18, or other),
// optional fact chunk and an extra chunk, then "data" with n bytes.
std::vector<unsigned char> HandMadeWav(uint32_t fmtSize, bool fact, bool extra, const std::vector<unsigned char>& data,
                                       uint32_t rate = 48000) {
    std::vector<unsigned char> b;
    auto put = [&](const void* p, size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        b.insert(b.end(), c, c + n);
    };
    // The integers are copied in host byte order, so the built header is a valid WAV only on a
    // little-endian machine.
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    put("RIFF", 4);
    // The RIFF size stays 0. The reader tests therefore show that a wrong value here is tolerated,
    // and the append test that the writer replaces it.
    u32(0);
    put("WAVE", 4);
    put("fmt ", 4);
    u32(fmtSize);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    // With fmtSize 18 this adds the two-byte extension size, zero for no extension.
    for (uint32_t i = 16; i < fmtSize; ++i) b.push_back(0);
    if (extra) {
        put("LIST", 4);
        // Six is an even length, so the next chunk follows directly; RIFF would want a pad byte
        // after an odd one.
        u32(6);
        put("abcdef", 6);
    }
    if (fact) {
        put("fact", 4);
        u32(4);
        // The fact chunk counts samples, not bytes: 200 data bytes give 100.
        u32(static_cast<uint32_t>(data.size() / 2));
    }
    put("data", 4);
    u32(static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

// The writer's header is 46 bytes: 12 for RIFF and WAVE, 8 + 18 for fmt, 8 for the data chunk
// header. Three blocks of 960 make 2880 data bytes and a file of 2926; the RIFF size leaves out
// the first 8 bytes, hence 2918.
TEST(QIXAeWavWriter, DumpHeaderSizesAfterEachAppend) {
    TempDir dir;
    CQIXAeWavWriter w;
    ASSERT_EQ(w.Init(Format(1, 1, 48000, 16), DATA_FMT_PCM16, FLOAT_DATA_AS_IS), 0);
    const std::string path = dir.File("pcm.wav");
    std::vector<char> frame(960, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(w.DumpDataToWavFile(path.c_str(), frame.data(), 960), 0);
    auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 2926u);
    EXPECT_EQ(U32At(b, 4), 2918u);
    EXPECT_EQ(U32At(b, 16), 18u);
    EXPECT_EQ(U32At(b, 28), 96000u);  // byte rate computed
    EXPECT_EQ(U32At(b, 42), 2880u);
    EXPECT_EQ(std::memcmp(b.data() + 38, "data", 4), 0);

    CQIXAeWavWriter fw;
    fw.Init(Format(3, 1, 48000, 32), DATA_FMT_FLOAT, FLOAT_DATA_AS_IS);
    const std::string fpath = dir.File("float.wav");
    std::vector<float> values(480, 0.25f);
    // The float overload counts samples, the char overload bytes: 480 floats are 1920 bytes, and
    // 46 + 1920 = 1966.
    ASSERT_EQ(fw.DumpDataToWavFile(fpath.c_str(), values.data(), 480), 0);
    b = ReadAll(fpath);
    ASSERT_EQ(b.size(), 1966u);
    EXPECT_EQ(U32At(b, 4), 1958u);
    EXPECT_EQ(U32At(b, 42), 1920u);
    EXPECT_EQ(b[20], 3);
}

TEST(QIXAeWavWriter, RefusesMismatchAndForeignFiles) {
    TempDir dir;
    CQIXAeWavWriter w48, w16;
    w48.Init(Format(1, 1, 48000, 16), DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
    w16.Init(Format(1, 1, 16000, 16), DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
    const std::string path = dir.File("a.wav");
    std::vector<char> frame(320, 2);
    ASSERT_EQ(w48.DumpDataToWavFile(path.c_str(), frame.data(), 320), 0);
    const auto before = ReadAll(path);
    // Only the sample rate differs. The refusal has to come before any write, which the comparison
    // with the earlier contents proves.
    EXPECT_EQ(w16.DumpDataToWavFile(path.c_str(), frame.data(), 320), kErrFormatMismatch);
    EXPECT_EQ(ReadAll(path), before);

    // A file that is not a WAV is never written over.
    const std::string text = dir.File("notes.txt");
    const std::vector<unsigned char> words = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'};
    diag_test::WriteAll(text, words);
    EXPECT_EQ(w48.DumpDataToWavFile(text.c_str(), frame.data(), 320), kErrNotRiff);
    EXPECT_EQ(ReadAll(text), words);

    CQIXAeWavWriter none;
    EXPECT_EQ(none.DumpDataToWavFile(path.c_str(), frame.data(), 320), kErrNotInit);
    // The casts choose between the path and FILE* overloads; a bare nullptr would be ambiguous.
    EXPECT_EQ(w48.DumpDataToWavFile(static_cast<const char*>(nullptr), frame.data(), 320), kErrNullPath);
    EXPECT_EQ(w48.DumpDataToWavFile(static_cast<FILE*>(nullptr), frame.data(), 320), kErrNoFile);
    // A missing file is created by the first dump, but a missing directory is not.
    EXPECT_EQ(w48.DumpDataToWavFile(dir.File("no/such/dir.wav").c_str(), frame.data(), 320), kErrNoFile);
}

// The data size field sits 4 bytes before the samples, so it moves with the header: 44 - 4 = 40
// for the plain form, and a fact chunk adds 12 to give 52. A writer that assumed its own 46-byte
// layout would overwrite the wrong bytes.
TEST(QIXAeWavWriter, AppendsToOtherHeaderForms) {
    struct Case {
        uint32_t fmtSize;
        bool fact;
        size_t sizeOffset, headerLen;
    } cases[] = {{16, false, 40, 44}, {16, true, 52, 56}, {18, true, 54, 58}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File("x.wav");
        diag_test::WriteAll(path, HandMadeWav(c.fmtSize, c.fact, false, std::vector<unsigned char>(100, 7)));
        CQIXAeWavWriter w;
        w.Init(Format(1, 1, 48000, 16), DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
        std::vector<char> frame(64, 3);
        ASSERT_EQ(w.DumpDataToWavFile(path.c_str(), frame.data(), 64), 0) << c.fmtSize << c.fact;
        auto b = ReadAll(path);
        ASSERT_EQ(b.size(), c.headerLen + 164);
        EXPECT_EQ(U32At(b, 4), b.size() - 8);
        EXPECT_EQ(U32At(b, c.sizeOffset), b.size() - c.headerLen);
    }
}

TEST(QIXAeWavWriter, FloatScalingAndSixteenBitConversion) {
    TempDir dir;
    CQIXAeWavWriter scaled;
    scaled.Init(Format(3, 1, 16000, 32), DATA_FMT_FLOAT, FLOAT_DATA_16BIT_SCALE);
    const float in[3] = {16384.0f, -32768.0f, 1.0f};
    ASSERT_EQ(scaled.DumpDataToWavFile(dir.File("s.wav").c_str(), in, 3), 0);
    auto b = ReadAll(dir.File("s.wav"));
    ASSERT_EQ(b.size(), 46u + 12u);
    float out[3];
    std::memcpy(out, b.data() + 46, 12);
    // The 16-bit scale divides by 32768, so 16384 becomes 0.5 and full negative scale exactly -1.
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    EXPECT_FLOAT_EQ(out[2], 3.0517578e-05f);

    // Floats given to a 16-bit dump become 16-bit samples.
    CQIXAeWavWriter pcm;
    pcm.Init(Format(1, 1, 16000, 16), DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
    const float v[4] = {1000.4f, -40000.0f, 40000.0f, -2.5f};
    ASSERT_EQ(pcm.DumpDataToWavFile(dir.File("p.wav").c_str(), v, 4), 0);
    b = ReadAll(dir.File("p.wav"));
    ASSERT_EQ(b.size(), 46u + 8u);
    EXPECT_EQ(U32At(b, 42), 8u);
    int16_t s[4];
    std::memcpy(s, b.data() + 46, 8);
    EXPECT_EQ(s[0], 1000);
    // Values outside the 16-bit range are clipped to its ends; a plain cast could not hold -40000
    // or 40000.
    EXPECT_EQ(s[1], -32768);
    EXPECT_EQ(s[2], 32767);
    EXPECT_EQ(s[3], -2);  // round half to even
}

// The data sizes are 32-bit: a dump stops growing before they wrap.
TEST(QIXAeWavWriter, StopsBeforeFourGiB) {
    TempDir dir;
    const std::string path = dir.File("big.wav");
    CQIXAeWavWriter w;
    w.Init(Format(1, 1, 48000, 16), DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
    std::vector<char> frame(960, 1);
    ASSERT_EQ(w.DumpDataToWavFile(path.c_str(), frame.data(), 960), 0);
    // Lengthening the file leaves its header claiming 960 data bytes, so the refusal must rest on
    // the real file length. From 0xFFFFFFFF - 500, another 960 bytes would pass the 32-bit limit,
    // while 400 end 100 below it.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(0xFFFFFFFFull - 500)), 0);  // sparse
    EXPECT_EQ(w.DumpDataToWavFile(path.c_str(), frame.data(), 960), kErrTooLarge);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 0xFFFFFFFFull - 500);
    EXPECT_EQ(w.DumpDataToWavFile(path.c_str(), frame.data(), 400), 0);  // still fits
}

TEST(QIXAeWavReader, ChunkWalkAndErrors) {
    TempDir dir;
    const std::vector<unsigned char> data(200, 9);
    struct Case {
        uint32_t fmtSize;
        bool fact, extra;
        int result;
    } cases[] = {{16, true, false, 0}, {18, false, true, 0}, {16, true, true, 0}, {40, false, false, kErrFmt}};
    for (const auto& c : cases) {
        const std::string path = dir.File("r.wav");
        diag_test::WriteAll(path, HandMadeWav(c.fmtSize, c.fact, c.extra, data));
        CQIXAeWavReader r;
        WAVE_FORMAT wf{};
        EXPECT_EQ(r.ReadWavFromFile(path.c_str(), wf), c.result) << c.fmtSize;
        if (c.result == 0) {
            EXPECT_EQ(wf.sampleRate, 48000u);
            EXPECT_EQ(r.DataBytes(), 200u);
            char buf[300];
            // A request larger than the data gives a short count, not an error.
            EXPECT_EQ(r.RequestPCMData(buf, 300), 200);
            EXPECT_EQ(buf[0], 9);
        }
    }
    // One reader takes all the failing calls in turn, the first of them before any file was
    // opened.
    CQIXAeWavReader r;
    WAVE_FORMAT wf{};
    char buf[8];
    EXPECT_EQ(r.RequestPCMData(buf, 8), kErrNoFile);
    EXPECT_EQ(r.ReadWavFromFile(static_cast<const char*>(nullptr), wf), kErrNullPath);
    EXPECT_EQ(r.ReadWavFromFile(dir.File("missing.wav").c_str(), wf), kErrNoFile);
    diag_test::WriteAll(dir.File("text"), {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    EXPECT_EQ(r.ReadWavFromFile(dir.File("text").c_str(), wf), kErrNotRiff);
    diag_test::WriteAll(dir.File("empty"), {});
    // An empty file has no tag to compare and is reported as a format mismatch, not as
    // kErrNotRiff.
    EXPECT_EQ(r.ReadWavFromFile(dir.File("empty").c_str(), wf), kErrFormatMismatch);
    // Header only, the data chunk missing.
    auto cut = HandMadeWav(16, false, false, {});
    // 12 + 8 + 16 = 36, so the cut falls right behind the fmt chunk and the file ends where the
    // next chunk header should start.
    cut.resize(36);
    diag_test::WriteAll(dir.File("cut"), cut);
    EXPECT_EQ(r.ReadWavFromFile(dir.File("cut").c_str(), wf), kErrFormatMismatch);
}

TEST(QIXAeWavReader, BlocksWithAndWithoutLoop) {
    TempDir dir;
    std::vector<unsigned char> data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    const std::string path = dir.File("loop.wav");
    diag_test::WriteAll(path, HandMadeWav(18, false, false, data));
    for (bool loop : {true, false}) {
        CQIXAeWavReader r;
        WAVE_FORMAT wf{};
        ASSERT_EQ(r.ReadWavFromFile(path.c_str(), wf), 0);
        r.m_bLoop = loop;
        char buf[1000];
        EXPECT_EQ(r.RequestPCMData(buf, 1000), 1000);
        EXPECT_EQ(r.RequestPCMData(buf, 1000), 1000);
        // The tail comes back as a short block even when looping; it is not topped up from the
        // start. The restart waits for the next request.
        EXPECT_EQ(r.RequestPCMData(buf, 1000), 500);
        // The byte at offset 2000 is 2000 mod 256 = 208.
        EXPECT_EQ(static_cast<unsigned char>(buf[0]), static_cast<unsigned char>(2000));
        EXPECT_EQ(r.RequestPCMData(buf, 1000), loop ? 1000 : 0);
        if (loop) {
            EXPECT_EQ(buf[0], 0);
        }
        // A zero length is an error with its own code, so a result of 0 keeps its meaning of end
        // of data.
        EXPECT_EQ(r.RequestPCMData(buf, 0), kErrLength);
    }
}

// A truncated file: the data chunk claims 2500 bytes, 1000 are there. A
// looping reader whose last read stopped exactly at the end of the file
// starts over at the next request (bytes and floats alike); without looping
// the end reads 0.
TEST(QIXAeWavReader, TruncatedFileLoopsWithoutAnEmptyBlock) {
    TempDir dir;
    std::vector<unsigned char> data(1000);
    // The pattern repeats every 251 bytes, so the two 500-byte halves differ (they begin with 1
    // and 250) and a restart can be told from a read that went on.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251 + 1);
    std::vector<unsigned char> file = HandMadeWav(16, false, false, data);
    const uint32_t claimed = 2500;
    // This overwrites the data chunk size, the 4 bytes just before the samples.
    std::memcpy(&file[file.size() - data.size() - 4], &claimed, 4);
    const std::string path = dir.File("cut.wav");
    diag_test::WriteAll(path, file);
    for (bool loop : {true, false}) {
        CQIXAeWavReader r;
        WAVE_FORMAT wf{};
        ASSERT_EQ(r.ReadWavFromFile(path.c_str(), wf), 0);
        // DataBytes reports what the header claims, not what the file holds, so it can't be used
        // to find the real end.
        ASSERT_EQ(r.DataBytes(), 2500u);
        r.m_bLoop = loop;
        char buf[500];
        EXPECT_EQ(r.RequestPCMData(buf, 500), 500);
        EXPECT_EQ(r.RequestPCMData(buf, 500), 500);  // ends exactly at the end of the file
        EXPECT_EQ(r.RequestPCMData(buf, 500), loop ? 500 : 0) << loop;
        if (loop) {
            EXPECT_EQ(std::memcmp(buf, data.data(), 500), 0);
            // This takes the second half again and leaves the reader exactly at the end for the
            // float request.
            EXPECT_EQ(r.RequestPCMData(buf, 500), 500);
            float f[125];
            // 125 floats are 500 bytes. The file is 16-bit PCM, yet the bytes arrive unchanged:
            // the float overload converts nothing and only counts in floats.
            EXPECT_EQ(r.RequestPCMData(f, 125), 125);  // the end of the file again: from the start
            EXPECT_EQ(std::memcmp(f, data.data(), 500), 0);
        }
    }
}

// A dumped tone reads back bit-exact through our reader and through sox.
TEST(QIXAeWav, KnownSignalRoundTrip) {
    TempDir dir;
    const std::string path = dir.File("tone.wav");
    CQIXAeWavWriter w;
    w.Init(Format(1, 2, 48000, 16), DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
    qix_test::ToneGenerator g(997.0, 48000.0, 12000.0);
    std::vector<int16_t> all;
    for (int f = 0; f < 50; ++f) {
        int16_t frame[960];
        g.Fill(frame, 480, 2);
        all.insert(all.end(), frame, frame + 960);
        // 480 stereo frames of 2-byte samples are 1920 bytes; the cast selects the overload that
        // counts bytes.
        ASSERT_EQ(w.DumpDataToWavFile(path.c_str(), reinterpret_cast<const char*>(frame), 1920), 0);
    }
    CQIXAeWavReader r;
    WAVE_FORMAT wf{};
    ASSERT_EQ(r.ReadWavFromFile(path.c_str(), wf), 0);
    EXPECT_EQ(wf.channels, 2);
    EXPECT_EQ(wf.blockAlign, 4);
    // The ten spare samples let the request exceed the data, so extra bytes served by the reader
    // would show in the count.
    std::vector<int16_t> back(all.size() + 10);
    const int got = r.RequestPCMData(reinterpret_cast<char*>(back.data()), static_cast<int>(back.size() * 2));
    ASSERT_EQ(got, static_cast<int>(all.size() * 2));
    back.resize(all.size());
    EXPECT_EQ(back, all);

    // Our own reader has been checked by now, so a machine without sox loses only the outside
    // comparison.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox not installed: external read-back skipped";
    }
    const std::string raw = dir.File("tone.raw");
    ASSERT_EQ(std::system(("sox -q '" + path + "' -t raw -e signed-integer -b 16 -L '" + raw + "'").c_str()), 0);
    const auto bytes = ReadAll(raw);
    ASSERT_EQ(bytes.size(), all.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), all.data(), bytes.size()), 0);
}
