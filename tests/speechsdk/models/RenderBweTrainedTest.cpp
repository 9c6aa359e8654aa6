// The render bandwidth extension's trained tables (models/renderbwe/
// bwecls_render.qxnw, bwe200cls_mask.qxnw, parcls_mask.qxnw, written by
// tools/sdk_train): each file's header against its network's block manifest,
// the embedded copies against the files, the README's SHA-256 (a change
// detector), the whole frame step of both forms (analyses, classifier steps,
// level softmax, rebuilt band, mask network, limit, band weights, synthesis)
// against the training tool's differentiable frame step on a held-out
// band-limited clip per model, the CI floor of the 4-8 kHz log-spectral
// distance drop on each clip, and the automatic choices keeping off both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/models/renderbwe/renderbwe_tables.h"
#include "speechsdk/runtime/se_session.h"
#include "BweTestKit.h"
#include "TrainedTableKit.h"

namespace {

class RenderBweTrained : public model_test::FormKept {};

struct Variant {
    const char* clip;  // fixture name
    const char* net;   // the fixture's net= field
    nn_model* (*create)(uint32_t, int32_t);
    nn_network& (*mask)();
    const float* (*trained)();
};
const Variant kVariants[] = {
    {"renderbwe_trained", "renderbwe", bwe200cls_create, bwe200cls_mask_network, bwe200cls_mask_trained_weights},
    {"parcls_trained", "parcls", parcls_create, parcls_mask_network, parcls_mask_trained_weights},
};

TEST_F(RenderBweTrained, FileHeadersMatchTheBlockManifestsAndTheEmbeddedCopies) {
    ASSERT_TRUE(bwecls_prepare());
    ASSERT_TRUE(nn_network_prepare(bwe200cls_mask_network()));
    ASSERT_TRUE(nn_network_prepare(parcls_mask_network()));
    trained_test::ExpectEmbeddedTable(bwecls_render_network(), "renderbwe/bwecls_render.qxnw",
                                      QIX_BWECLS_RENDER_TABLE_FLOATS, bwecls_render_trained_weights(),
                                      "qix_bwe200_classifier.json :  : ver=0", QIX_RENDERBWE_TRAINED_IS_DEFAULT != 0);
    trained_test::ExpectEmbeddedTable(bwe200cls_mask_network(), "renderbwe/bwe200cls_mask.qxnw",
                                      QIX_BWE200CLS_MASK_TABLE_FLOATS, bwe200cls_mask_trained_weights(),
                                      "qix_bwe200_mask.json :  : ver=0", QIX_RENDERBWE_TRAINED_IS_DEFAULT != 0);
    trained_test::ExpectEmbeddedTable(parcls_mask_network(), "renderbwe/parcls_mask.qxnw", QIX_PARCLS_MASK_TABLE_FLOATS,
                                      parcls_mask_trained_weights(),
                                      "20270326_PAR_MNET_EXP96_music_EP152_fix_v2.json :  : ver=0",
                                      QIX_PARCLS_TRAINED_IS_DEFAULT != 0);
}

// A change detector: the committed files are the ones the README describes.
TEST_F(RenderBweTrained, FileHashesAreTheOnesInTheReadme) {
    for (const char* f : {"bwecls_render.qxnw", "bwe200cls_mask.qxnw", "parcls_mask.qxnw"})
        trained_test::ExpectReadmeSha256("renderbwe/", f);
}

// The frame step on the trained tables as the tool's fixture ran it:
// created with no fade; after the first call the warm-up and the start
// count are cleared and the gain set to 1, so the band is rebuilt, masked
// and weighted at gain 1 from the second call on.
std::vector<float> RunClip(const Variant& v, const trained_test::Clip& c, bool avx2, int calls) {
    std::vector<float> y;
    if (!bwecls_prepare() || !nn_network_prepare(v.mask())) return y;
    const model_test::UseWeights cls(bwecls_render_network(), bwecls_render_trained_weights());
    const model_test::UseWeights mask(v.mask(), v.trained());
    if (!avx2) se_clear_avx2_for_test();
    model_test::Model m(v.create(kNnModelNoFadeIn, 0));
    se_set_avx2(1);
    if (m == nullptr) return y;
    auto* r = reinterpret_cast<bwe200cls_model*>(m.get());
    y.resize(static_cast<size_t>(calls) * 320);
    for (int call = 0; call < calls; ++call) {
        m->process(m.get(), &c.inputs[static_cast<size_t>(call) * 320], &y[static_cast<size_t>(call) * 320], 3);
        if (call == 0) {
            r->warmup = 0;
            r->start_count = 0;
            r->base.out_gain = 1.0f;
        }
    }
    return y;
}

// Both forms against the tool's frame step: within 1e-4 of the output's RMS.
TEST_F(RenderBweTrained, BothFormsOfTheFrameStepMatchTheToolsFrameStep) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.net);
        trained_test::ExpectBothFormsMatchTheClip(
            v.clip, v.net, [&v](const trained_test::Clip& c, bool avx2, int calls) { return RunClip(v, c, avx2, calls); });
    }
}

// The CI floor recorded beside the extension's clip (the tool's figure less
// 1 dB). The music clip has none: its piece carries a weak band, which the
// band-limited input misses by less than the rebuilt band does (README).
TEST_F(RenderBweTrained, HighBandDistanceOnTheClipDropsByItsFloor) {
    const Variant& v = kVariants[0];
    trained_test::ExpectHighBandDistanceDrop(v.clip, v.net, kBweHistory, [](const trained_test::Clip& c) {
        return RunClip(kVariants[0], c, false, c.calls);
    });
}

// Trained, both render models still rebuild an already wideband band, so
// the flags the automatic choices read stay off while the tables run.
TEST_F(RenderBweTrained, AutomaticChoicesKeepOffBothRenderModels) {
    ASSERT_TRUE(bwecls_prepare());
    const se_session_models& t = se_session_default_models();
    ASSERT_NE(t.bwe200cls_trained, nullptr);
    ASSERT_NE(t.parcls_trained, nullptr);
    const model_test::UseWeights cls(bwecls_render_network(), bwecls_render_trained_weights());
    const model_test::UseWeights bwe(bwe200cls_mask_network(), bwe200cls_mask_trained_weights());
    const model_test::UseWeights par(parcls_mask_network(), parcls_mask_trained_weights());
    EXPECT_EQ(t.bwe200cls_trained(), QIX_RENDERBWE_AUTOMATIC != 0);
    EXPECT_EQ(t.parcls_trained(), QIX_RENDERBWE_AUTOMATIC != 0);
}

}  // namespace
