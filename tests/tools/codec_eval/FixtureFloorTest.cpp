// The build's default speech model on a committed clip of a held-out speaker
// (fixtures/README.md): encoder record and decoder at 6 kbit/s, scored by the
// intelligibility measure codec_eval reports. A change detector with a
// margin: the floor is the figure measured when it was set (0.872; the
// portable kernels 0.866) less 0.03, so a change to the construction, the
// codebooks or the kernels that costs the speaker intelligibility fails here
// (one stage fewer, 5 kbit/s, scores 0.836). The clip is short (2.2 s) to keep
// the sanitizer builds quick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_eval_metrics.h"
#include "codec_eval_runs.h"
#include "speech_measures.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_speech_model.h"

namespace {

using namespace codeceval;

#ifdef QIX_CODEC_SPEECH_MODEL
TEST(CodecFixtureFloor, DefaultModelKeepsTheHeldOutSpeakerIntelligible) {
    constexpr double kFloor = 0.84;
    std::vector<float> x;
    std::string why;
    ASSERT_TRUE(ReadClip(QIX_CODEC_EVAL_FIXTURES "fr_ca_all-circuits-busy-now.g722", &x, &why)) << why;
    ASSERT_GT(x.size(), 2u * 16000u);
    ASSERT_TRUE(LoadNeuralModel(QIX_CODEC_SPEECH_MODEL, &why)) << why;
    std::vector<float> y = RunNeural(x, 6);
    codec_weights_reset_for_test();
    ASSERT_EQ(y.size(), x.size());
    Align(x, y, tnmodel::SpeechDelaySamples(tnmodel::SpeechAnalysis::kLapped));
    EXPECT_GE(toolmeasures::Stoi(x, y, 16000), kFloor);
}
#endif

}  // namespace
