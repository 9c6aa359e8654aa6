#include <gtest/gtest.h>

#include <vector>

#include "dsp/gain/IAnalogAGC.h"
#include "dsp/gain/IClientJorvaAgc.h"

namespace {

TEST(AgcFactory, RefusesUnknownTypesAndLeavesPointerUntouched) {
    IClientJorvaAgc* sentinel = reinterpret_cast<IClientJorvaAgc*>(0x1234);
    for (int type : {5, 6, 9, 100, -1}) {
        IClientJorvaAgc* agc = sentinel;
        EXPECT_EQ(1, CreateIClientJorvaAgc(&agc, tagAGCParameters{48000, 0, 0}, type)) << type;
        EXPECT_EQ(sentinel, agc) << type;
    }
    EXPECT_EQ(1, CreateIClientJorvaAgc(nullptr, tagAGCParameters{48000, 0, 0}, 0));
    EXPECT_EQ(1, DestroyIClientJorvaAgc(nullptr));
}

TEST(AgcFactory, EveryTypeReportsItsFamilyCode) {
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
    std::vector<float> in(480, 0.5f), out(480, -7.0f);
    EXPECT_EQ(0, agc->DoAgcProcess(in.data(), out.data(), 480, 0));
    EXPECT_EQ(0, agc->DoFixedgainDagcProcess(in.data(), out.data(), 480, 2.0f));
    float step = 1, gain = 1;
    float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    EXPECT_EQ(0, agc->DoNewAgcProcess(in.data(), out.data(), 480, {}, vad, step, gain));
    for (float v : out) ASSERT_EQ(-7.0f, v);
    agc->Release();
}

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
    for (int rate : {0, -16000, 1, 44100, 96000, 192000}) {
        for (int type : {0, 1, 2, 3, 4, 7, 8}) {
            IClientJorvaAgc* agc = nullptr;
            ASSERT_EQ(0, CreateIClientJorvaAgc(&agc, tagAGCParameters{rate, 0, 0}, type));
            float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, s, g, h, af, afs[5];
            bool nt, ft;
            tag_NewDagcControlParameters p;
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
}

}  // namespace
