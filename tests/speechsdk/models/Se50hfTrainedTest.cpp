// The upper-band denoiser's trained table (models/se50hf/se50hf.qxnw,
// written by tools/sdk_train/train_se50hf.py): the file's header against
// the network's block manifest, the embedded copy against the file, the
// README's SHA-256 (a change detector), the whole process step of both forms
// (four-spectrum analysis, forward pass, the long filter) against the
// training tool's differentiable step on a held-out band clip, and the CI
// floor of SI-SDR improvement on that clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/models/se50hf/se50hf_tables.h"
#include "TrainedTableKit.h"

namespace {

TEST(Se50hfTrained, FileHeaderMatchesTheBlockManifestAndTheEmbeddedCopy) {
    trained_test::ExpectEmbeddedTable(se50hf_network(), "se50hf/se50hf.qxnw", QIX_SE50HF_TABLE_FLOATS,
                                      se50hf_trained_weights(), "qix_se50hf.nnw : SE_CLS_FM50 : ver=8",
                                      kSe50hfTrainedIsDefault);
}

// A change detector: the committed file is the one the README describes.
TEST(Se50hfTrained, FileHashIsTheOneInTheReadme) { trained_test::ExpectReadmeSha256("se50hf/", "se50hf.qxnw"); }

// The process step on the trained table (default delay 80, fade-in off).
std::vector<float> RunClip(const trained_test::Clip& c, bool avx2, int calls) {
    return trained_test::RunTrainedClip(se50hf_network(), se50hf_trained_weights(), se50hf_create, c, avx2, calls);
}

// The process step of both forms against the tool's step: within 1e-4 of
// the output's RMS.
TEST(Se50hfTrained, BothFormsOfTheProcessStepMatchTheToolsStep) {
    trained_test::ExpectBothFormsMatchTheClip("se50hf_trained", "se50hf", RunClip);
}

// The CI floor recorded beside the clip (the tool's figure less 1 dB): the
// SI-SDR improvement of the C++ output over the band's mixture, both
// against the band of the clip's reverberant speech, the output 80 samples
// late.
TEST(Se50hfTrained, SiSdrImprovementOnTheClipHoldsItsFloor) {
    trained_test::ExpectSiSdrFloor("se50hf_trained", "se50hf", kSe50hfDefaultDelay, RunClip,
                                   [](const std::vector<float>& x) { return x; });
}

}  // namespace
