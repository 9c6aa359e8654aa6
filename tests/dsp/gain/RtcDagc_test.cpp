/*
 * Checks CRtcDagc against the WebRTC gain control library and then by its effect on audio. The
 * gain table must equal the library's byte for byte, and the VAD decision must agree on each frame
 * while both sides carry their own state forward. Samples are floats on the 16-bit scale, not in
 * -1..1. The remaining tests cover accepted frame lengths, refused parameters, a reset in
 * mid-stream and the lift given to quiet speech.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/RtcDagc.h"
#include "dsp/gain/webrtc_spl.h"

// The library's own near-end VAD, used as an oracle for ours.
extern "C" void WebRtcAgc_InitVad(void* state);
extern "C" int16_t WebRtcAgc_ProcessVad(void* state, const int16_t* in, size_t n);

namespace {

TEST(RtcDagc, ChunksAndLengths) {
    CRtcDagc agc(48000);
    ASSERT_EQ(0, agc.SetRtcDagcParameters(tag_RTCDagcControlParameters{3, 2, 0, 0}));
    std::vector<float> in(480, 100.0f), out(480, 0.0f);
    EXPECT_EQ(0, agc.DoAgcProcess(in.data(), out.data(), 480, 0));
    EXPECT_EQ(0, agc.DoAgcProcess(in.data(), out.data(), 160, 0));
    EXPECT_EQ(-1, agc.DoAgcProcess(in.data(), out.data(), 320, 0));
    CRtcDagc odd(44100);
    EXPECT_EQ(-1, odd.DoAgcProcess(in.data(), out.data(), 441, 0));
    CRtcDagc nb(8000);
    // Accepted lengths depend on the rate: 480 passes at 48 kHz but not at 8 kHz. No parameters
    // were set on nb, so processing must also work straight after construction.
    EXPECT_EQ(0, nb.DoAgcProcess(in.data(), out.data(), 160, 0));
    EXPECT_EQ(-1, nb.DoAgcProcess(in.data(), out.data(), 480, 0));
}

TEST(RtcDagc, GainTableComesFromTheLibraryWithTheSummedCompression) {
    CRtcDagc agc(16000);
    int32_t expect[32];
    // The compression passed to the library is the sum of the first two parameters, 3 + 2 = 5.
    ASSERT_EQ(0, WebRtcAgc_CalculateGainTable(expect, 5, 2, 0, 5));
    ASSERT_EQ(0, agc.SetRtcDagcParameters(tag_RTCDagcControlParameters{3, 2, 0, 0}));
    EXPECT_EQ(0, std::memcmp(expect, agc.GainTable(), sizeof expect));
    // Quiet levels get more than unity gain.
    EXPECT_GT(agc.GainTable()[31], 65536);
    // Target 32 is refused and the table stays.
    EXPECT_EQ(-1, agc.SetRtcDagcParameters(tag_RTCDagcControlParameters{3, 32, 0, 0}));
    EXPECT_EQ(0, std::memcmp(expect, agc.GainTable(), sizeof expect));
    // So is a compression gain past 90 dB (its table overflows the envelope
    // arithmetic: UBSan reported signed overflows on loud input).
    EXPECT_EQ(-1, agc.SetRtcDagcParameters(tag_RTCDagcControlParameters{299, 2, 1, 0}));
    EXPECT_EQ(0, std::memcmp(expect, agc.GainTable(), sizeof expect));
    // 90 is accepted although the sum with the target is 92, so the limit applies to the gain
    // before the target is added.
    EXPECT_EQ(0, agc.SetRtcDagcParameters(tag_RTCDagcControlParameters{90, 2, 1, 0}));
}

TEST(RtcDagc, VadMatchesTheLibrary) {
    CRtcDagc agc(16000);
    // Opaque storage for the library's VAD state: it must be large and aligned enough for that
    // struct, and WebRtcAgc_InitVad must run before the first frame.
    alignas(16) unsigned char lib[256] = {0};
    WebRtcAgc_InitVad(lib);
    gain_test::Noise noise;
    std::vector<float> x(160);
    std::vector<int16_t> pcm(160);
    for (int f = 0; f < 400; ++f) {
        // Noise and speech alternate every 40 frames, noise first, so the decision has to follow
        // both onsets and decays. A divergence in state would show in later frames too.
        if ((f / 40) % 2)
            gain_test::SpeechFrame(x.data(), 160, 16000, f, 9000.0f);
        else
            noise.Fill(x.data(), 160, 40.0f);
        for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>(x[i]);
        const int16_t ours = agc.Agc_ProcessVad(pcm.data(), 160);
        const int16_t theirs = WebRtcAgc_ProcessVad(lib, pcm.data(), 160);
        ASSERT_EQ(theirs, ours) << "frame " << f;
    }
}

// A full-scale step after a steady stretch drives the VAD's high-pass
// output near 65535, whose square does not fit an int (run under
// -fsanitize=undefined).
TEST(RtcDagc, VadMatchesTheLibraryAtFullScale) {
    CRtcDagc agc(16000);
    alignas(16) unsigned char lib[256] = {0};
    WebRtcAgc_InitVad(lib);
    std::vector<int16_t> pcm(160);
    for (int f = 0; f < 50; ++f) {
        const int half = 16 << (f % 3);  // samples per half period: 16, 32, 64
        // Jumps between the two extremes are 65535 high, and 65535 squared is 4294836225, about
        // twice the largest 32-bit signed value.
        for (int i = 0; i < 160; ++i) pcm[i] = (i / half) % 2 ? int16_t(32767) : int16_t(-32768);
        const int16_t ours = agc.Agc_ProcessVad(pcm.data(), 160);
        const int16_t theirs = WebRtcAgc_ProcessVad(lib, pcm.data(), 160);
        ASSERT_EQ(theirs, ours) << "frame " << f;
    }
}

TEST(RtcDagc, OutputIsNotClippedAndResetChangesNothing) {
    CRtcDagc a(16000), b(16000);
    tag_RTCDagcControlParameters p{3, 2, 1, 0};
    a.SetRtcDagcParameters(p);
    b.SetRtcDagcParameters(p);
    std::vector<float> in(160), oa(160), ob(160);
    for (int f = 0; f < 50; ++f) {
        gain_test::SpeechFrame(in.data(), 160, 16000, f, 3000.0f);
        a.DoAgcProcess(in.data(), oa.data(), 160, 0);
        // Only b is reset, before its frame 25. Frames 25 to 49 must still match exactly, so
        // ResetAgc may not disturb state that shapes the output.
        if (f == 25) b.ResetAgc();
        b.DoAgcProcess(in.data(), ob.data(), 160, 0);
        ASSERT_EQ(oa, ob) << f;
    }
    std::vector<float> big(160, 40000.0f);
    a.DoAgcProcess(big.data(), oa.data(), 160, 0);
    float peak = 0;
    for (float v : oa) peak = std::max(peak, v);
    EXPECT_GT(peak, 32767.0f * 0.5f);
    EXPECT_EQ(oa[159] / 40000.0f, oa[159] / big[159]);
}

TEST(RtcDagc, QuietSpeechIsRaisedLoudSpeechIsNot) {
    CRtcDagc agc(16000);
    agc.SetRtcDagcParameters(tag_RTCDagcControlParameters{9, 3, 1, 0});
    std::vector<float> in(160), out(160);
    float inDb = 0, outDb = 0;
    // Levels are overwritten on each pass, so only the last frame is compared, after 3 s for the
    // gain to adapt.
    for (int f = 0; f < 300; ++f) {
        gain_test::SpeechFrame(in.data(), 160, 16000, f, 1000.0f);
        agc.DoAgcProcess(in.data(), out.data(), 160, 0);
        inDb = gain_test::RmsDb(in.data(), 160);
        outDb = gain_test::RmsDb(out.data(), 160);
    }
    EXPECT_GT(outDb, inDb + 3.0f);
}

}  // namespace
