// The 200-size denoiser's trained table (models/se200/se200.qxnw, written
// by tools/sdk_train): the file's header against the network's block
// manifest, the embedded copy against the file, the README's SHA-256 (a
// change detector), and the whole process step of both forms (analysis,
// forward pass, filter synthesis) against the training tool's
// differentiable frame step on an evaluation clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se200/se200_tables.h"
#include "TrainedTableKit.h"

namespace {

TEST(Se200Trained, FileHeaderMatchesTheBlockManifestAndTheEmbeddedCopy) {
    trained_test::ExpectEmbeddedTable(se200_network(), "se200/se200.qxnw", QIX_SE200_TABLE_FLOATS,
                                      se200_trained_weights(), "qix_se200.nnw : SE-CSE-FM200-v1d4d24 : ver=10",
                                      kSe200TrainedIsDefault);
}

// The process step on the trained table (default delay 80, fade-in off):
// every call's 320 output samples, from a fresh record of the given form.
std::vector<float> RunClip(const trained_test::Clip& c, bool avx2, int calls) {
    return trained_test::RunTrainedClip(se200_network(), se200_trained_weights(), se200_create, c, avx2, calls);
}

// A change detector: the committed file is the one the README describes.
TEST(Se200Trained, FileHashIsTheOneInTheReadme) {
    trained_test::ExpectReadmeSha256("se200/", "se200.qxnw");
}

// The process step of both forms against the tool's frame step: within
// 1e-4 of the output's RMS.
TEST(Se200Trained, BothFormsOfTheProcessStepMatchTheToolsFrameStep) {
    trained_test::ExpectBothFormsMatchTheClip("se200_trained", "se200", RunClip);
}

// The CI floor recorded beside the clip: the SI-SDR improvement of the C++
// output over the mixture, against the clip's reverberant speech at the
// model's delay. The floor is the tool's own figure for this table less
// 1 dB, so it is a change detector with a margin, not an independent target.
TEST(Se200Trained, SiSdrImprovementOnTheClipHoldsItsFloor) {
    trained_test::ExpectSiSdrFloor("se200_trained", "se200", kSe200DefaultDelay, RunClip,
                                   [](const std::vector<float>& x) { return x; });
}

}  // namespace
