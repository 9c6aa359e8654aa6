// codec_eval --call: a clip through whole calls between two engines, scored
// against the clip. At no loss a call on the neural codec (106, no
// redundancy) scores a little below the codec alone on the same clip,
// computed here (the engines' record and playback chains and the 48 kHz road
// cost a little); the call's Opus at its own rate is near transparent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codec_eval_call.h"
#include "codec_eval_cli.h"
#include "codec_eval_metrics.h"
#include "codec_eval_runs.h"
#include "speech_measures.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_speech_model.h"

namespace {

using namespace codeceval;

#ifdef QIX_CODEC_SPEECH_MODEL
TEST(CodecEvalCall, NeuralCallScoresNearTheCodecAloneAndOpusNearTransparent) {
    std::vector<float> clip;
    std::string why;
    ASSERT_TRUE(ReadClip(QIX_CODEC_EVAL_FIXTURES "fr_ca_all-circuits-busy-now.g722", &clip, &why)) << why;
    ASSERT_TRUE(LoadNeuralModel(QIX_CODEC_SPEECH_MODEL, &why)) << why;
    std::vector<float> x = clip, y = RunNeural(clip, 6);
    codec_weights_reset_for_test();
    Align(x, y, tnmodel::SpeechDelaySamples(tnmodel::SpeechAnalysis::kLapped));
    const double alone = toolmeasures::Stoi(x, y, 16000);

    CallCodec ulp, opus;
    ASSERT_TRUE(CallCodecByName("orbian-ulp", &ulp));
    ASSERT_TRUE(CallCodecByName("opus", &opus));
    std::vector<CallRow> rows;
    ASSERT_TRUE(RunCallTable({clip}, {ulp, opus}, {0.0}, 1, "", "", &rows, &why)) << why;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].codec, "orbian-ulp");
    EXPECT_EQ(rows[1].codec, "opus");
    for (const CallRow& r : rows) {
        SCOPED_TRACE(r.codec);
        EXPECT_EQ(r.clips, 1);
        EXPECT_EQ(r.lossPercent, 0.0);
        EXPECT_GT(r.mouthToEarMs, 40.0);  // at least the network's 40 ms
        EXPECT_GT(r.payloadKbps, 4.0);
    }
    // Measured 0.839 in the call against 0.872 alone.
    EXPECT_GT(rows[0].stoi, alone - 0.06);
    EXPECT_LT(rows[0].stoi, alone + 0.02);
    EXPECT_GT(rows[0].correlation, 0.6);
    EXPECT_GT(rows[1].stoi, 0.95);
    EXPECT_GT(rows[1].correlation, 0.7);
}
#endif

TEST(CodecEvalCall, BadArgumentsExitTwoBeforeAnyCall) {
    const std::string clip = QIX_CODEC_EVAL_FIXTURES "fr_ca_all-circuits-busy-now.g722";
    const std::vector<std::vector<std::string>> bad = {
        {"--call", "--call-codecs", "speex", clip}, {"--call", "--loss", "101", clip}, {"--call", "--loss", "x", clip},
        {"--call", "--model-dir", "models", clip},  {"--call", "/nonexistent.wav"},     {"--call"},
    };
    for (std::vector<std::string> args : bad) {
        args.insert(args.begin(), "codec_eval");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(CodecEvalMain(static_cast<int>(argv.size()), argv.data(), out, err), 2) << args[2];
        EXPECT_EQ(std::ftell(out), 0) << "nothing measured";
        std::fclose(out);
        std::fclose(err);
    }
}

}  // namespace
