// The neural NLP's C interface: flags to the form the model takes, the
// forwarding of both process calls to the model (warm-up, then the
// transparent construction), the version texts, null handles, and the
// audio-thread rules of the process calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/ConstructionWeights.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/VoiceDetectors.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

// The handle's one field, the model record.
nlpnet_model* ModelOf(void* h) { return *static_cast<nlpnet_model**>(h); }

TEST(TavNlp, FlagsChooseTheFormOnlyThroughBit15) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    struct Row {
        int flags;
        bool sets_flag;
    };
    const Row rows[] = {{0x800, true}, {0x800 | 0x8000, false}, {0, true}, {0x8000, false}, {0x7fff, true},
                        {-1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << r.flags);
        se_clear_avx2_for_test();
        void* h = Tav_Nlp_Initialize(r.flags);
        ASSERT_NE(h, nullptr) << "no flag word is refused";
        const bool twin = r.sets_flag && QixAeUseAvx2Kernels();
        EXPECT_EQ(ModelOf(h)->process2, twin ? nlpnet_process2_avx2 : nlpnet_process2);
        EXPECT_EQ(ModelOf(h)->process, twin ? nlpnet_process_avx2 : nlpnet_process);
        EXPECT_STREQ(Tav_Nlp_NetworkVersion(h), "tav_nlp_model_fused.json : VORN_DTD_NLP_0000 : ver=20250910");
        Tav_Nlp_Destroy(h);
    }
    se_clear_avx2_for_test();
}

TEST(TavNlp, CpuFeatureOverrideKeepsThePortableForm) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    void* h = Tav_Nlp_Initialize(0x800);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ModelOf(h)->process2, nlpnet_process2);
    Tav_Nlp_Destroy(h);
    se_clear_avx2_for_test();
}

TEST(TavNlp, ProcessCallsForwardToTheModelInTheirLayouts) {
    const model_test::ConstructionWeights construction;  // the transparent mask, also where a trained table is the default
    void* h = Tav_Nlp_Initialize(0x800 | 0x8000);
    ASSERT_NE(h, nullptr);
    std::vector<float> planes(7 * 176, 0.3f), pair(352, -0.2f), plane(176, 0.6f), out(352);
    for (int call = 1; call <= 34; ++call) {
        const bool pairs = call % 2 == 0;
        const int rc = pairs ? Tav_Nlp_Process2(h, pair.data(), pair.data(), pair.data(), plane.data(), out.data())
                             : Tav_Nlp_Process(h, planes.data(), out.data());
        ASSERT_EQ(rc, 0);
        for (int i = 0; i < 352; ++i) {
            // Warm-up 1.0; then gain 1 + 0j (pairs, or a plane of 1 then a plane of 0).
            const float want = call <= 32 ? 1.0f : (pairs ? (i % 2 == 0 ? 1.0f : 0.0f) : (i < 176 ? 1.0f : 0.0f));
            ASSERT_EQ(out[static_cast<size_t>(i)], want) << "call " << call << " value " << i;
        }
    }
    EXPECT_EQ(ModelOf(h)->write_pos, 34 % 3);
    EXPECT_STREQ(Tav_Nlp_Version(), "TN Version_3_7_8-0-g535c6171:_x86:Darwin floating point");
    {
        qix_test::AudioThreadScope rt("Tav_Nlp process calls");
        Tav_Nlp_Process(h, planes.data(), out.data());
        Tav_Nlp_Process2(h, pair.data(), pair.data(), pair.data(), plane.data(), out.data());
    }
    Tav_Nlp_Destroy(h);
}

TEST(TavNlp, NullHandlesAndAModellessHandleAreHarmless) {
    std::vector<float> in(7 * 176, 1.0f), out(352, 5.0f);
    EXPECT_EQ(Tav_Nlp_Process(nullptr, in.data(), out.data()), -1);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    out.assign(352, 5.0f);
    EXPECT_EQ(Tav_Nlp_Process2(nullptr, in.data(), in.data(), in.data(), in.data(), out.data()), -1);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_STREQ(Tav_Nlp_NetworkVersion(nullptr), "");
    Tav_Nlp_Destroy(nullptr);
    // A handle whose model is null frees only the handle.
    void* bare = std::calloc(1, sizeof(void*));
    Tav_Nlp_Destroy(bare);
}

}  // namespace
