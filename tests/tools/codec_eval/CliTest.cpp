// codec_eval's command line: unreadable clips and model files stop the run
// with a message and exit code 2; a readable clip runs through the codec
// (the construction with zero codebooks: every frame decodes codeword 0).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec_eval_cli.h"
#include "coreaudio/SimWavFile.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/speechmodel/SpeechLike.h"
#include "tn_speech_model.h"

namespace {

struct Result {
    int code;
    std::string out, err;
};

std::string Slurp(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char b[512];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
    return s;
}

Result Call(std::vector<std::string> args) {
    args.insert(args.begin(), "codec_eval");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = codeceval::CodecEvalMain(int(argv.size()), argv.data(), out, err);
    return {code, Slurp(out), Slurp(err)};
}

// CTest runs each test in its own process, side by side: the process id
// keeps their files apart.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "codec_eval_" + std::to_string(::getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class CodecEvalCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The construction's model, written in process.
        model_ = TempPath("model.tnm");
        std::string cmd = "tnmodel", sub = "speech";
        char* argv[] = {cmd.data(), sub.data(), model_.data()};
        ASSERT_EQ(tnmodel::SpeechCommand(3, argv), 0);
        clip_ = TempPath("clip.wav");
        qixsim::WavFileWriter w;
        ASSERT_TRUE(w.Open(clip_, 16000, 1, qixsim::WavSampleFormat::Pcm16));
        const std::vector<float> x = speechlike::Clip(1.0);
        w.Write(x.data(), x.size());
        w.Close();
    }
    void TearDown() override { codec_weights_reset_for_test(); }
    std::string model_, clip_;
};

TEST_F(CodecEvalCli, UnreadableClipsStopTheRunWithAMessage) {
    const std::string garbage = TempPath("garbage.wav"), empty = TempPath("empty.g722");
    WriteFile(garbage, "RIFF0000WAVEjunk");
    WriteFile(empty, "");
    for (const std::string& bad : {TempPath("missing.wav"), garbage, empty, TempPath("missing.g722")}) {
        SCOPED_TRACE(bad);
        const Result r = Call({"--model", model_, clip_, bad});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("cannot read clip " + bad), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing measured";
    }
}

TEST_F(CodecEvalCli, UnreadableModelAndBadArgumentsExitTwo) {
    const Result r = Call({"--model", TempPath("missing.tnm"), clip_});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("model file"), std::string::npos) << r.err;
    EXPECT_EQ(Call({clip_}).code, 2);                                   // no model
    EXPECT_EQ(Call({"--model", model_, "--levels", "7", clip_}).code, 2);  // no such level
}

TEST_F(CodecEvalCli, ReadableClipRunsAndFloorsDecideTheExitCode) {
    Result r = Call({"--model", model_, clip_});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("clip.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mean"), std::string::npos) << r.out;
    // Zero codebooks decode silence: no floor above nothing holds.
    r = Call({"--model", model_, "--floor", "segsnr=1,stoi=0.5", clip_});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("below the floor"), std::string::npos) << r.err;
}

}  // namespace
