// The call tool's check of the neural codec's model folder: each way a
// folder fails names the folder or the file and the reason, through the
// codec library's own reader; a good folder loads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CallRunner.h"
#include "TempFiles.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "speechcodec/api/codec_registration.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_model_writer.h"

namespace {

using qixcall_test::TempFolder;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The envelope test model's one file.
std::string EnvelopeModelFile() { return std::string(QIX_CODEC_ENVELOPE_MODEL_DIR) + "/orbian_envelope.bin"; }

class ModelFolder : public ::testing::Test {
protected:
    void SetUp() override {
        QixAERegisterNeuralCodec(nullptr, nullptr);
        ASSERT_TRUE(codec_register_with_codec_library());
        codec_weights_reset_for_test();  // the process's loaded models are this test's
    }
    void TearDown() override { codec_weights_reset_for_test(); }
};

TEST_F(ModelFolder, EachFailureNamesTheFolderOrFileAndWhy) {
    const std::string model = ReadAll(EnvelopeModelFile());
    ASSERT_GT(model.size(), 100000u);
    // The level model's first weights as a NaN and an infinity.
    tnmodel::FileBuilder nan;
    nan.AddChunk(kCodecLevelModelId, {{0, 0, 0, {0x00, 0x00, 0xc0, 0x7f, 0x00, 0x00, 0x80, 0x7f}}});
    const std::vector<unsigned char> nanBytes = nan.Bytes();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, bytes
        bool missingFolder;
        std::string named;   // the folder ("") or this file's name
        const char* reason;
    } cases[] = {
        {"missing folder", {}, true, "", "cannot open it (No such file or directory)"},
        {"no model file", {{"notes.txt", "x"}}, false, "", "no .bin model file in it"},
        {"not a model file", {{"a.bin", "hello"}}, false, "a.bin", "not a model file"},
        {"cut short", {{"a.bin", model.substr(0, model.size() / 2)}}, false, "a.bin", "(0x80"},
        {"non-finite weights", {{"a.bin", std::string(nanBytes.begin(), nanBytes.end())}}, false, "a.bin",
         "a float weight is NaN or infinite (0x8100)"},
        {"no chunk", {{"a.bin", std::string("TN_RIFF \x78\x56\x34\x12\0\0\0\0", 16)}}, false, "",
         "leave the codec's encoder and decoder models incomplete (a.bin: loaded)"},
    };
    for (const Case& c : cases) {
        codec_weights_reset_for_test();
        TempFolder dir;
        ASSERT_FALSE(dir.path.empty());
        for (const auto& f : c.files) dir.Write(f.first, f.second);
        const std::string folder = c.missingFolder ? dir.path + "/none" : dir.path;
        std::string why;
        EXPECT_FALSE(qixcall::CheckModelFolder(folder, why)) << c.what;
        const std::string named = c.named.empty() ? "model folder " + folder + ": " : "model file " + folder + "/" + c.named + ": ";
        EXPECT_EQ(why.rfind(named, 0), 0u) << c.what << ": " << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST_F(ModelFolder, AGoodFolderLoadsAndIsNotReadAgain) {
    std::string why;
    EXPECT_TRUE(qixcall::CheckModelFolder(QIX_CODEC_ENVELOPE_MODEL_DIR, why)) << why;
    const tagQixAENeuralCodecApi* api = QixAEGetNeuralCodecApi();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->modelsComplete(kQixAENeuralEncoderModels | kQixAENeuralDecoderModels), 1);
    // Complete already: a folder is not opened, as the engines would not.
    EXPECT_TRUE(qixcall::CheckModelFolder("/nonexistent/models", why)) << why;
}

}  // namespace
