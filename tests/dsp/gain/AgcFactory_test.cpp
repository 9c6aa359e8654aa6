/*
 * Creates gain controls by integer type through two factories and checks what callers rely on:
 * return codes, reported types, operations that do nothing, unusual rates and in-place use.
 * CreateIClientJorvaAgc returns 0 and sets the pointer, or returns 1 and leaves it alone;
 * CreateIAnalogAGCInst returns the instance or null. Client types 0 to 2 are driven by
 * DoAgcProcess on 16-bit-scale samples, 3 and 4 by DoNewAgcProcess and 7 and 8 by
 * DoNewAgcProcessV2, both at full scale 1.0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/IAnalogAGC.h"
#include "dsp/gain/IClientJorvaAgc.h"

namespace {

TEST(AgcFactory, RefusesUnknownTypesAndLeavesPointerUntouched) {
    // A marker value that is never dereferenced. Being neither null nor a real instance, it shows
    // whether a refused call wrote to the pointer at all.
    IClientJorvaAgc* sentinel = reinterpret_cast<IClientJorvaAgc*>(0x1234);
    // 5 and 6 fall in the gap between the accepted types 4 and 7, so a plain range check on the
    // type would not be enough.
    for (int type : {5, 6, 9, 100, -1}) {
        IClientJorvaAgc* agc = sentinel;
        EXPECT_EQ(1, CreateIClientJorvaAgc(&agc, tagAGCParameters{48000, 0, 0}, type)) << type;
        EXPECT_EQ(sentinel, agc) << type;
    }
    EXPECT_EQ(1, CreateIClientJorvaAgc(nullptr, tagAGCParameters{48000, 0, 0}, 0));
    EXPECT_EQ(1, DestroyIClientJorvaAgc(nullptr));
}

TEST(AgcFactory, EveryTypeReportsItsFamilyCode) {
    // The reported code is not always the creation type: 0, 1 and 2 all report 2, while the others
    // report themselves.
    const struct {
        int type;
        int reported;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {7, 7}, {8, 8}};
    for (const auto& c : cases) {
        IClientJorvaAgc* agc = nullptr;
        ASSERT_EQ(0, CreateIClientJorvaAgc(&agc, tagAGCParameters{16000, 0, 0}, c.type));
        ASSERT_NE(nullptr, agc);
        EXPECT_EQ(c.reported, agc->GetAgcType()) << c.type;
        EXPECT_EQ(0, DestroyIClientJorvaAgc(agc));
    }
}

TEST(AgcFactory, OperationsAClassDoesNotImplementReturnZeroAndTouchNothing) {
    IClientJorvaAgc* agc = nullptr;
    ASSERT_EQ(0, CreateIClientJorvaAgc(&agc, tagAGCParameters{48000, 0, 0}, 8));
    // The output starts at -7, a value that neither silence nor a copy of the 0.5 input would
    // produce, so any write shows up.
    std::vector<float> in(480, 0.5f), out(480, -7.0f);
    EXPECT_EQ(0, agc->DoAgcProcess(in.data(), out.data(), 480, 0));
    EXPECT_EQ(0, agc->DoFixedgainDagcProcess(in.data(), out.data(), 480, 2.0f));
    float step = 1, gain = 1;
    float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    EXPECT_EQ(0, agc->DoNewAgcProcess(in.data(), out.data(), 480, {}, vad, step, gain));
    for (float v : out) ASSERT_EQ(-7.0f, v);
    agc->Release();
}

// Here each type reports its own number, unlike the client factory, where types 0 and 1 report 2.
TEST(AnalogAgcFactory, TypesZeroToTwoOnly) {
    for (int type : {0, 1, 2}) {
        IAnalogAGC* a = CreateIAnalogAGCInst(30000, 48000, type);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(type, a->GetAgcType());
        DeleteIAnalogAGCInst(a);
    }
    EXPECT_EQ(nullptr, CreateIAnalogAGCInst(30000, 48000, 5));
    EXPECT_EQ(nullptr, CreateIAnalogAGCInst(30000, 48000, -1));
}

}  // namespace

namespace {

// Odd or hostile creation rates never lead to out-of-range access.
TEST(AgcFactory, OddRatesAreSafe) {
    std::vector<float> in(480, 0.25f), out(480);
    // Covers zero, negative and tiny rates as well as rates above 48000. Creation has to succeed
    // for each of them with every type.
    for (int rate : {0, -16000, 1, 44100, 96000, 192000}) {
        for (int type : {0, 1, 2, 3, 4, 7, 8}) {
            IClientJorvaAgc* agc = nullptr;
            ASSERT_EQ(0, CreateIClientJorvaAgc(&agc, tagAGCParameters{rate, 0, 0}, type));
            float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, s, g, h, af, afs[5];
            bool nt, ft;
            tag_NewDagcControlParameters p;
            // The lengths are not matched to the rate, and all of them fit the 480-sample buffers.
            // Return values are ignored because a class may not implement a given call; the loop
            // only requires the calls to complete.
            for (int n : {2, 160, 441, 480}) {
                agc->DoAgcProcess(in.data(), out.data(), n, 0);
                agc->DoNewAgcProcess(in.data(), out.data(), n, p, vad, s, g);
                agc->DoNewAgcProcessV2(in.data(), out.data(), n, p, vad, h, g, nt, ft, af, afs);
                agc->CalculateFtFlag(true, in.data(), n, in.data(), n, p, 1.0f, 0.5f);
            }
            DestroyIClientJorvaAgc(agc);
        }
        for (int type : {0, 1, 2}) {
            IAnalogAGC* a = CreateIAnalogAGCInst(1000, rate, type);
            CQIXSignalAnalysisstruct sa;
            int change = 0;
            for (int f = 0; f < 70; ++f)
                a->AnalogAGC(&sa, &change, nullptr, 480, in.data(), 1, false,
                             AGC_CONFIG_TYPE_DEFAULT, false, nullptr, nullptr);
            float m = 0;
            a->NewAnalogAGCV2(0.0f, -10.0f, 10.0f, 10.0f, 0, in.data(), 480, m);
            DeleteIAnalogAGCInst(a);
        }
    }
    // Type 0 sizes its buffers from the rate: a rate at the int32 limit is
    // refused by the frame call instead of overflowing the lengths.
    IClientJorvaAgc* agc = nullptr;
    ASSERT_EQ(0, CreateIClientJorvaAgc(&agc, tagAGCParameters{2147483647, 0, 0}, 0));
    EXPECT_EQ(1, agc->DoAgcProcess(in.data(), out.data(), 480, 0));
    DestroyIClientJorvaAgc(agc);
}

}  // namespace

namespace {

// The chains run the AGCs in place: the result must not depend on it.
TEST(AgcFactory, InPlaceProcessingGivesTheSameOutput) {
    gain_test::ScopedFakeVad vad;
    constexpr int kN = 480;
    // Each type gets two instances with identical settings, because an instance carries state from
    // frame to frame: a writes to a separate buffer while b overwrites its input.
    for (int type : {0, 1, 2, 3, 4, 7, 8}) {
        IClientJorvaAgc* a = nullptr;
        IClientJorvaAgc* b = nullptr;
        CreateIClientJorvaAgc(&a, tagAGCParameters{48000, 0, 0}, type);
        CreateIClientJorvaAgc(&b, tagAGCParameters{48000, 0, 0}, type);
        for (IClientJorvaAgc* x : {a, b}) {
            x->SetRtcDagcParameters(tag_RTCDagcControlParameters{9, 3, 1, 0});
            x->SetNewDagcParameters({26, 20, 55, 1, 1, 0, 24, 500, 100, 3.0f, 8.0f, 0});
        }
        std::vector<float> in(kN), out(kN), buf(kN);
        float va[5], vb[5], s, g, h, af, afs[5];
        bool nt, ft;
        tag_NewDagcControlParameters p;
        for (int f = 0; f < 400; ++f) {
            // The level switches every 100 frames so that the gain has to move. At full scale 1.0,
            // frame 50 uses 0.02 and frame 150 uses 0.9; types 0 to 2 scale this by 32767.
            const float amp = (type <= 2 ? 32767.0f : 1.0f) * ((f / 100) % 2 ? 0.9f : 0.02f);
            gain_test::SpeechFrame(in.data(), kN, 48000, f, amp);
            buf = in;
            // Separate arrays, refilled on each frame, keep anything written to one instance's VAD
            // values from reaching the other.
            for (int k = 0; k < 5; ++k) va[k] = vb[k] = 0.9f;
            if (type <= 2) {
                a->DoAgcProcess(in.data(), out.data(), kN, 0);
                b->DoAgcProcess(buf.data(), buf.data(), kN, 0);
            } else if (type <= 4) {
                a->DoNewAgcProcess(in.data(), out.data(), kN, p, va, s, g);
                b->DoNewAgcProcess(buf.data(), buf.data(), kN, p, vb, s, g);
            } else {
                a->DoNewAgcProcessV2(in.data(), out.data(), kN, p, va, h, g, nt, ft, af, afs);
                b->DoNewAgcProcessV2(buf.data(), buf.data(), kN, p, vb, h, g, nt, ft, af, afs);
            }
            // Exact equality is required, with no tolerance. Only the audio is compared; the other
            // outputs share variables between the two calls.
            ASSERT_EQ(out, buf) << "type " << type << " frame " << f;
        }
        DestroyIClientJorvaAgc(a);
        DestroyIClientJorvaAgc(b);
    }
}

}  // namespace
