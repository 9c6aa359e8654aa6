#pragma once
// The codec whole under the build's "envelope" model: device audio through
// an encoder handle and a decoder handle (the exported entry points) back to
// device audio, per 10 ms block, with each block's indices and embedding
// kept for the checks.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CpuFeatures.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/api/codec_encoder_api.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/pipeline/codec_pipeline.h"
#include "support/AudioThreadHarness.h"

namespace envelope_test {

inline const char* ModelPath() { return QIX_CODEC_ENVELOPE_MODEL; }

// Loads the build's model file into the weight store (forced: a test may
// follow another in the same process).
inline void LoadModel() {
    const int r = Tessarine_Load_Model_File(ModelPath(), 0, 0, 1);
    ASSERT_EQ(r & 0x8000, 0) << "model file refused: " << std::hex << r;
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m)
        ASSERT_TRUE(codec_weights_complete(static_cast<codec_model_index>(m))) << "model " << m;
}

// Portable first, then AVX2+FMA where this run may use it.
inline std::vector<bool> KernelSets() {
    std::vector<bool> sets = {true};
    if (QixAeUseAvx2Kernels()) sets.push_back(false);
    return sets;
}

// Tests with the build's model loaded and the store cleared after.
class ModelLoaded : public ::testing::Test {
protected:
    void SetUp() override { LoadModel(); }
    void TearDown() override { codec_weights_reset_for_test(); }
};

inline int32_t BlockSamples(uint32_t rate) { return rate == 44100 ? 441 : static_cast<int32_t>(rate / 100); }

struct RoadOutput {
    std::vector<float> out;                  // device rate, full scale 1.0
    std::vector<std::vector<int16_t>> idx;   // six per block
    std::vector<float> emb0;                 // embedding channel 0 per block
};

// Runs `in` (16-bit device samples, whole blocks) through encoder and
// decoder handles at `rate` in one kernel set; level 6 on every block. The
// block calls run inside the audio-thread harness.
inline RoadOutput RunRoad(uint32_t rate, bool portable, const std::vector<int16_t>& in) {
    RoadOutput r;
    const int32_t n = BlockSamples(rate);
    const uint32_t flags = portable ? kCodecFlagPortable : 0u;
    codec_encoder_handle* enc = Tessarine_Encoder_Initialize(rate, 0, 0, flags);
    codec_decoder_handle* dec = Tessarine_Decoder_Initialize(rate, 0, 0, flags);
    EXPECT_NE(enc, nullptr);
    EXPECT_NE(dec, nullptr);
    if (!enc || !dec) {
        Tessarine_Encoder_Destroy(enc);
        Tessarine_Decoder_Destroy(dec);
        return r;
    }
    const size_t blocks = in.size() / static_cast<size_t>(n);
    r.out.assign(blocks * static_cast<size_t>(n), 1.0f);
    r.idx.assign(blocks, std::vector<int16_t>(6, -1));
    r.emb0.assign(blocks, 0.0f);
    {
        qix_test::AudioThreadScope rt("codec road");
        float emb[320];
        for (size_t b = 0; b < blocks; ++b) {
            Tessarine_Encoder_Process_Block(enc, in.data() + b * static_cast<size_t>(n), emb, r.idx[b].data());
            r.emb0[b] = emb[0];
            Tessarine_Decoder_Process_Block_FP(dec, r.idx[b].data(), r.out.data() + b * static_cast<size_t>(n), 6);
        }
    }
    Tessarine_Encoder_Destroy(enc);
    Tessarine_Decoder_Destroy(dec);
    return r;
}

}  // namespace envelope_test
