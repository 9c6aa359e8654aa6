/*
 * Exercises the loading of call input: files of known content are written to temporary paths, read
 * back as mono at a device rate, and compared by length, level or error text. An optional last
 * argument, in seconds, limits how much is read; one test compares a limited read with a full one,
 * and another drives that path with RIFF bytes built by the small helpers. The built-in signals
 * are checked for length and peak without any file.
 */
#include "CallInput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "coreaudio/SimWavFile.h"

namespace {

TEST(CallInput, WavFilesAreMixedToMonoAtTheDeviceRate) {
    const std::string path = ::testing::TempDir() + "qixcall_stereo.wav";
    {
        qixsim::WavFileWriter w;
        ASSERT_TRUE(w.Open(path, 44100, 2, qixsim::WavSampleFormat::Pcm16));
        std::vector<float> frames(2 * 44100);
        for (size_t i = 0; i < 44100; ++i) {
            frames[2 * i] = 0.5f;       // left and right: two levels of DC
            frames[2 * i + 1] = 0.1f;
        }
        w.Write(frames.data(), 44100);
        w.Close();
    }
    std::vector<float> mono;
    std::string why;
    ASSERT_TRUE(qixcall::LoadWavForDevice(path, 48000, mono, &why)) << why;
    EXPECT_EQ(mono.size(), 48000u);
    // Stays 0.1 s away from both ends, where the rate converter's filter reaches past the clip and
    // a constant level need not hold.
    for (size_t i = 4800; i < 43200; i += 997) EXPECT_NEAR(mono[i], 0.3f, 1e-3f);  // their mean
    std::remove(path.c_str());

    EXPECT_FALSE(qixcall::LoadWavForDevice(::testing::TempDir() + "no_such.wav", 48000, mono, &why));
    EXPECT_NE(why.find("no_such.wav"), std::string::npos);
}

using qixcall_test::TempFile;

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // caller opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Low byte first, as RIFF stores numbers: 1000000 (0x0F4240) becomes 40 42 0F 00. The braced list
// keeps zero bytes, which a C string would end at.
std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }

// A mono PCM 16 fmt chunk at `rate`.
std::string FmtChunk(uint32_t rate) {
    // After the format tag and channel count come the rate, bytes per second (16000 at 8 kHz),
    // bytes per frame and bits per sample.
    return "fmt " + Le32(16) + Le16(1) + Le16(1) + Le32(rate) + Le32(2 * rate) + Le16(2) + Le16(16);
}

// The call's length of a file, no more: the same samples as a whole read
// (the cut lies past the converter's reach), and a file shorter than the
// call gives what it has.
TEST(CallInput, OnlyWhatTheCallPlaysIsRead) {
    TempFile wav(".wav");
    ASSERT_FALSE(wav.path.empty());
    {
        qixsim::WavFileWriter w;
        ASSERT_TRUE(w.Open(wav.path, 8000, 2, qixsim::WavSampleFormat::Pcm16));
        std::vector<float> frames(2 * 8000 * 10);
        for (size_t i = 0; i < frames.size() / 2; ++i)
            frames[2 * i] = frames[2 * i + 1] = 0.4f * std::sin(2 * 3.14159265 * 440 * i / 8000.0);
        w.Write(frames.data(), static_cast<uint32_t>(frames.size() / 2));
        w.Close();
    }
    std::vector<float> all, head, more;
    std::string why;
    ASSERT_TRUE(qixcall::LoadInputForDevice(wav.path, 48000, all, &why)) << why;
    // 1.5 s at 48 kHz is the 72000 samples expected below, from 12000 of the file's 80000 frames.
    ASSERT_TRUE(qixcall::LoadInputForDevice(wav.path, 48000, head, &why, 1.5)) << why;
    ASSERT_EQ(all.size(), 480000u);
    ASSERT_EQ(head.size(), 72000u);
    double worst = 0;
    for (size_t i = 0; i < head.size(); ++i) worst = std::max(worst, std::fabs(double(head[i]) - all[i]));
    EXPECT_LT(worst, 1e-4);
    ASSERT_TRUE(qixcall::LoadInputForDevice(wav.path, 48000, more, &why, 60.0)) << why;
    EXPECT_EQ(more.size(), all.size());
}

// The partial reader skips chunks it does not need and refuses what is not
// a WAV file with a reason, as the whole-file reader does.
TEST(CallInput, PartialReadOfMalformedFiles) {
    const std::string data8 = "data" + Le32(8) + std::string(8, '\x10');
    // The expected counts follow from 2 bytes a sample: 8 data bytes give 4, and a chunk that
    // claims 1000000 bytes but holds 6 gives 3. The 5-byte LIST chunk is followed by a pad byte,
    // because RIFF chunks start on even offsets; a reader that ignored it would miss the fmt
    // chunk.
    struct Case {
        std::string body;  // after "RIFF" size "WAVE"
        bool ok;
        size_t samples;    // at 8 kHz (the device rate of the case)
        const char* what;
    } cases[] = {
        {FmtChunk(8000) + data8, true, 4, "plain"},
        {"LIST" + Le32(5) + "abcde" + std::string(1, '\0') + FmtChunk(8000) + data8, true, 4, "odd chunk skipped"},
        {FmtChunk(8000) + "data" + Le32(1000000) + std::string(6, '\x10'), true, 3, "data cut short"},
        {data8, false, 0, "data before fmt"},
        {FmtChunk(8000), false, 0, "no data chunk"},
        {"fmt " + Le32(100000) + std::string(16, '\0'), false, 0, "fmt chunk too large"},
        {"fmt " + Le32(16) + "\x01", false, 0, "fmt chunk truncated"},
        {"JUNK" + Le32(0xFFFFFFF0u), false, 0, "chunk past the end"},
    };
    for (const Case& c : cases) {
        TempFile p(".wav");
        ASSERT_FALSE(p.path.empty());
        // The RIFF size leaves out its own 8-byte header but counts the WAVE tag: 4 + 24 + 16 = 44
        // for the plain case.
        WriteBytes(p.path, "RIFF" + Le32(static_cast<uint32_t>(4 + c.body.size())) + "WAVE" + c.body);
        std::vector<float> mono;
        std::string why;
        // The 1 s limit allows 8000 samples, far more than these files hold, so the lengths
        // checked come from the files themselves.
        EXPECT_EQ(qixcall::LoadWavForDevice(p.path, 8000, mono, &why, 1.0), c.ok) << c.what << ": " << why;
        if (c.ok) {
            EXPECT_EQ(mono.size(), c.samples) << c.what;
        } else {
            EXPECT_NE(why.find(p.path + ": "), std::string::npos) << c.what << ": " << why;
        }
    }
    std::vector<float> mono;
    std::string why;
    TempFile empty(".wav");
    EXPECT_FALSE(qixcall::LoadWavForDevice(empty.path, 8000, mono, &why, 1.0));
    EXPECT_FALSE(qixcall::LoadWavForDevice(::testing::TempDir() + "no_such_input.wav", 8000, mono, &why, 1.0));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
}

TEST(CallInput, BuiltInSignalsHaveTheirLengthAndStayBelowFullScale) {
    for (const char* name : {"voice", "tone", "sweep", "silence"}) {
        const std::vector<float> s = qixcall::MakeTestSignal(name, 48000, 1.5);
        ASSERT_EQ(s.size(), 72000u) << name;
        float peak = 0;
        for (float v : s) peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 0.5f) << name;
        if (std::string(name) != "silence") {
            // Catches a generator that returns the right length but nearly no signal; silence is
            // exempt.
            EXPECT_GT(peak, 0.05f) << name;
        }
    }
    // An unknown name is reported by an empty result, so callers have to check for it.
    EXPECT_TRUE(qixcall::MakeTestSignal("nonsense", 48000, 1.0).empty());
}

}  // namespace
