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
