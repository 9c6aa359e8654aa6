#include "foundation/QixAEConfMgr.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/AudioSettingsTypes.h"

TEST(QixAEConfMgr, NamesMatchWithoutCase) {
    CQixAEConfMgr mgr;
    EXPECT_EQ(0, mgr.SetParam<int>("SampleRate", 48000));
    int v = 0;
    EXPECT_EQ(0, mgr.GetParam<int>("SAMPLERATE", &v));
    EXPECT_EQ(48000, v);
    EXPECT_EQ(0, mgr.SetParam<int>("samplerate", 16000));
    EXPECT_EQ(1u, mgr.GetParamCount());
    EXPECT_EQ(0, mgr.GetParam<int>("SampleRate", &v));
    EXPECT_EQ(16000, v);
    EXPECT_NE(nullptr, mgr.FindParam("sAmPlErAtE"));
    EXPECT_EQ(nullptr, mgr.FindParam("SampleRat"));
}

TEST(QixAEConfMgr, ResultsForBadNamesTypesAndForms) {
    CQixAEConfMgr mgr;
    int v = 5;
    EXPECT_EQ(1, mgr.SetParam<int>(nullptr, 1));
    EXPECT_EQ(1, mgr.SetParam<int>("", 1));
    EXPECT_EQ(1, mgr.GetParam<int>(nullptr, &v));
    EXPECT_EQ(1, mgr.GetParam<int>("", &v));
    EXPECT_EQ(2, mgr.GetParam<int>("missing", &v));
    EXPECT_EQ(nullptr, mgr.FindParam(nullptr));

    EXPECT_EQ(0, mgr.SetParam<float>("gain", 0.5f));
    EXPECT_EQ(0, mgr.SetParam<int>("gain", 3));  // a second parameter lookups never reach
    EXPECT_EQ(2, mgr.GetParam<int>("gain", &v));
    float f = 0;
    EXPECT_EQ(0, mgr.GetParam<float>("gain", &f));
    EXPECT_FLOAT_EQ(0.5f, f);
    // Writing the other type again reuses that parameter instead of adding one per call.
    const size_t count = mgr.GetParamCount();
    for (int i = 0; i < 10; ++i) mgr.SetParam<int>("gain", i);
    EXPECT_EQ(count, mgr.GetParamCount());

    tagAGCPara* block = nullptr;
    unsigned size = 0;
    EXPECT_EQ(2, mgr.GetParam<tagAGCPara>("gain", &block, &size));
    mgr.SetParam<tagAGCPara>("agc", new tagAGCPara{1, 2, 3, 4, true}, sizeof(tagAGCPara), true);
    tagAGCPara value{};
    EXPECT_EQ(-1, mgr.GetParam<tagAGCPara>("agc", &value));  // holds a block, not a value
    EXPECT_EQ(0, mgr.GetParam<tagAGCPara>("AGC", &block, &size));
    EXPECT_EQ(4, block->maxValue);
    EXPECT_EQ(sizeof(tagAGCPara), size);
    float* fblock = nullptr;
    EXPECT_EQ(-1, mgr.GetParam<float>("gain", &fblock, &size));  // holds a value, not a block
}

TEST(QixAEConfMgr, BlockOwnership) {
    CQixAEConfMgr mgr;
    tagDagcTypeSettings mine{1, 2};
    EXPECT_EQ(0, mgr.SetParam<tagDagcTypeSettings>("pair", &mine, sizeof mine, false));
    EXPECT_EQ(0, mgr.SetParam<tagDagcTypeSettings>("pair", &mine, sizeof mine, false));  // unchanged
    EXPECT_EQ(8, mgr.SetParam<tagDagcTypeSettings>("pair", &mine, sizeof mine, true));   // ownership may not change
    tagDagcTypeSettings* got = nullptr;
    unsigned size = 0;
    EXPECT_EQ(0, mgr.GetParam<tagDagcTypeSettings>("pair", &got, &size));
    EXPECT_EQ(&mine, got);
    // A new owned block replaces the caller's one, which stays the caller's.
    EXPECT_EQ(0, mgr.SetParam<tagDagcTypeSettings>("pair", new tagDagcTypeSettings{3, 4}, 8, true));
    EXPECT_EQ(0, mgr.GetParam<tagDagcTypeSettings>("pair", &got, &size));
    EXPECT_EQ(3u, got->speakerAgcType);
    EXPECT_EQ(1u, mine.speakerAgcType);
    // Owned blocks holding a text are destroyed with it (checked under ASan).
    auto* zv = new AUDIO_ZVAEC_PARAMETERS(MakeDefaultZVAECParameters());
    zv->deviceModel = std::string(100, 'm');
    EXPECT_EQ(0, mgr.SetParam<AUDIO_ZVAEC_PARAMETERS>("zv", zv, sizeof *zv, true));
    EXPECT_EQ(0, mgr.SetParam<AUDIO_ZVAEC_PARAMETERS>("zv", new AUDIO_ZVAEC_PARAMETERS(*zv), sizeof *zv, true));
}

TEST(QixAEConfMgr, OverlongNamesAreRefused) {
    CQixAEConfMgr mgr;
    const std::string n510(510, 'a'), n511(511, 'b');
    EXPECT_EQ(0, mgr.SetParam<int>(n510.c_str(), 1));
    EXPECT_NE(nullptr, mgr.FindParam(n510.c_str()));
    // The bounded copy cannot name it: no unreachable parameter is added.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(1, mgr.SetParam<int>(n511.c_str(), 2));
    EXPECT_EQ(1u, mgr.GetParamCount());
    int v = 0;
    EXPECT_EQ(2, mgr.GetParam<int>(n511.c_str(), &v));

    CQixAEConfParam<int> p;
    EXPECT_EQ(22, p.SetName(n511.c_str()));
    EXPECT_STREQ("", p.GetName());
}
