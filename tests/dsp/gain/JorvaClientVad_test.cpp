/*
 * Checks the voice detector through its factory and directly. A detector needs its rate and frame
 * length set before it gets frames; it then keeps a hangover count that can hold the speech answer
 * after the signal has gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/JorvaClientVad.h"

namespace {

TEST(JorvaClientVad, FactoryAndLevels) {
    EXPECT_EQ(1, CreateIJorvaClientVad(nullptr, 0, 160, 16000));
    IJorvaClientVad* v = nullptr;
    // More than the detector's 480-sample buffer is refused.
    EXPECT_EQ(1, CreateIJorvaClientVad(&v, 0, 960, 48000));
    // A refused creation leaves the caller's pointer null.
    EXPECT_EQ(nullptr, v);
    ASSERT_EQ(0, CreateIJorvaClientVad(&v, 0, 160, 16000));
    EXPECT_EQ(0, v->GetVadType());
    EXPECT_EQ(160, v->GetVadFrame());
    // The setter answers the level plus one: 3 gives 4.
    EXPECT_EQ(4, v->SetVadLevel(3));
    EXPECT_EQ(8, v->SetVadLevel(7));
    EXPECT_EQ(0, DestroyIJorvaClientVad(v));
    EXPECT_EQ(1, DestroyIJorvaClientVad(nullptr));
}

TEST(JorvaClientVad, SilenceIsNoiseAndALoudBlockIsSpeechAtOnce) {
    CJorvaClientVad v;
    v.SetFsAndPacklen(8000, 80);
    std::vector<float> silent(80, 0.0f), loud(80);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(0, v.Vad_Process(silent.data(), 80));
    gain_test::Tone(loud.data(), 80, 8000, 0, 30000.0f, 1000.0);
    EXPECT_EQ(1, v.Vad_Process(loud.data(), 80));
    EXPECT_EQ(6, v.LastDecision());
    EXPECT_EQ(57, v.HangCount());
}

TEST(JorvaClientVad, ShortSpeechLeavesNoHangover) {
    CJorvaClientVad v;
    v.SetFsAndPacklen(8000, 80);
    gain_test::Noise noise;
    std::vector<float> x(80);
    // Two seconds of weak noise give the detector a background before speech starts.
    for (int i = 0; i < 200; ++i) {
        noise.Fill(x.data(), 80, 30.0f);
        v.Vad_Process(x.data(), 80);
    }
    int speech = 0;
    for (int i = 0; i < 20; ++i) {
        gain_test::SpeechFrame(x.data(), 80, 8000, i, 2000.0f);
        speech += v.Vad_Process(x.data(), 80);
    }
    EXPECT_GT(speech, 10);
    // 200 ms of speech is too short to start a hangover, so the next noise frame is judged as
    // noise at once.
    EXPECT_EQ(0, v.HangCount());
    noise.Fill(x.data(), 80, 30.0f);
    EXPECT_EQ(0, v.Vad_Process(x.data(), 80));
}

TEST(JorvaClientVad, WideBandFrameAnalysesItsFirstBlock) {
    CJorvaClientVad v;
    v.SetFsAndPacklen(48000, 480);
    std::vector<float> x(480, 0.0f);
    // Only the first 80 of the 480 samples carry the tone; the others stay zero.
    gain_test::Tone(x.data(), 80, 48000, 0, 30000.0f, 1000.0);
    EXPECT_EQ(1, v.Vad_Process(x.data(), 480));
    short s[480] = {0};
    EXPECT_EQ(1, v.Vad_Process(s, 480));  // still inside the hangover
}

}  // namespace
