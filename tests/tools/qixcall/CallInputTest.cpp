#include "CallInput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
    for (size_t i = 4800; i < 43200; i += 997) EXPECT_NEAR(mono[i], 0.3f, 1e-3f);  // their mean
    std::remove(path.c_str());

    EXPECT_FALSE(qixcall::LoadWavForDevice(::testing::TempDir() + "no_such.wav", 48000, mono, &why));
    EXPECT_NE(why.find("no_such.wav"), std::string::npos);
}

TEST(CallInput, BuiltInSignalsHaveTheirLengthAndStayBelowFullScale) {
    for (const char* name : {"voice", "tone", "sweep", "silence"}) {
        const std::vector<float> s = qixcall::MakeTestSignal(name, 48000, 1.5);
        ASSERT_EQ(s.size(), 72000u) << name;
        float peak = 0;
        for (float v : s) peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 0.5f) << name;
        if (std::string(name) != "silence") {
            EXPECT_GT(peak, 0.05f) << name;
        }
    }
    EXPECT_TRUE(qixcall::MakeTestSignal("nonsense", 48000, 1.0).empty());
}

}  // namespace
