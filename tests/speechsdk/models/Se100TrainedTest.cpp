// The 100-size denoiser's trained table (models/se100/se100.qxnw, written
// by tools/sdk_train): the file's header against the network's block
// manifest, the embedded copy against the file, the README's SHA-256 (a
// change detector), the whole process step of both forms (two-spectrum
// analysis, band limiting, forward pass, masking, overlap-add) against the
// training tool's differentiable frame step on an evaluation clip, and the
// CI floor of SI-SDR improvement on that clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se100/se100_band_filter.h"
#include "speechsdk/models/se100/se100_tables.h"
#include "TrainedTableKit.h"

namespace {

TEST(Se100Trained, FileHeaderMatchesTheBlockManifestAndTheEmbeddedCopy) {
    trained_test::ExpectEmbeddedTable(se100_network(), "se100/se100.qxnw", QIX_SE100_TABLE_FLOATS,
                                      se100_trained_weights(), "qix_se100.nnw : SE-CSE-FM100-nb_v1d4d24_no_dec_3 : ver=1",
                                      kSe100TrainedIsDefault);
}

// A change detector: the committed file is the one the README describes.
TEST(Se100Trained, FileHashIsTheOneInTheReadme) {
    trained_test::ExpectReadmeSha256("se100/", "se100.qxnw");
}

// The process step on the trained table (default delay 180, fade-in off).
std::vector<float> RunClip(const trained_test::Clip& c, bool avx2, int calls) {
    return trained_test::RunTrainedClip(se100_network(), se100_trained_weights(), se100_create, c, avx2, calls);
}

// The process step of both forms against the tool's frame step: within
// 1e-4 of the output's RMS.
TEST(Se100Trained, BothFormsOfTheProcessStepMatchTheToolsFrameStep) {
    trained_test::ExpectBothFormsMatchTheClip("se100_trained", "se100", RunClip);
}

// The CI floor recorded beside the clip (the tool's figure less 1 dB): the
// SI-SDR improvement of the C++ output over the mixture, both against the
// clip's reverberant speech through the band filter's 40 taps (the model
// carries nothing above 4 kHz), the mixture through the same taps, the
// output at the network path's lag (history_len samples).
TEST(Se100Trained, SiSdrImprovementOnTheClipHoldsItsFloor) {
    const auto band_limited = [](const std::vector<float>& x) {
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            double acc = 0;
            for (size_t k = 0; k < 40 && k <= i; ++k) acc += kSe100BandTaps[k < 20 ? k : 39 - k] * x[i - k];
            y[i] = static_cast<float>(acc);
        }
        return y;
    };
    trained_test::ExpectSiSdrFloor("se100_trained", "se100", kSe100DefaultDelay + kSe100HistoryLead, RunClip,
                                   band_limited);
}

}  // namespace
