#pragma once
// The codec whole under the build's "envelope" model: device audio through
// an encoder side and a decoder handle back to device audio, per 10 ms
// block, with each block's indices and embedding kept for the checks.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CpuFeatures.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/encoder/codec_encoder.h"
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

// The encoder's side of the road: its pipeline, pre-denoiser and model
// record driven by the two-call scheme (a toggle-0 call encodes the second
// half of the frame buffer, takes the block into it and runs the
// pre-denoiser's first half; the next runs its second half, encodes the
// first half and takes the block there).
class EncoderSide {
public:
    EncoderSide(uint32_t rate, bool portable)
        : m_model(codec_encoder_create(portable ? 0x1u : 0x0u)),
          m_pipe(codec_pipeline_create(rate, 160, 0, 1, portable ? 0x40 : 0x8040)),
          m_dn(codec_denoiser_create(kCodecDenoiserNoFadeIn | (portable ? kCodecDenoiserPortable : 0u))) {}
    ~EncoderSide() {
        if (m_model) m_model->destroy(m_model);
        codec_pipeline_destroy(m_pipe);
        codec_model_destroy(m_dn);
    }
    EncoderSide(const EncoderSide&) = delete;
    EncoderSide& operator=(const EncoderSide&) = delete;
    bool Ok() const { return m_model && m_pipe && m_dn; }

    void Process(const int16_t* block, float* embedding, int16_t* indices) {
        float* half = m_toggle ? m_frame : m_frame + 160;
        if (m_toggle) m_dn->process(m_dn, m_frame, m_frame, 2);
        m_model->forward(m_model, half, embedding, indices);
        codec_pipeline_input_pcm16(m_pipe, half, block, 160);
        if (!m_toggle) m_dn->process(m_dn, m_frame, m_frame, 1);
        m_toggle = ~m_toggle;
    }

private:
    codec_encoder_model* m_model;
    codec_pipeline* m_pipe;
    codec_denoiser_model* m_dn;
    uint32_t m_toggle = 0;
    float m_frame[320] = {};
};

struct RoadOutput {
    std::vector<float> out;                  // device rate, full scale 1.0
    std::vector<std::vector<int16_t>> idx;   // six per block
    std::vector<float> emb0;                 // embedding channel 0 per block
};

// Runs `in` (16-bit device samples, whole blocks) through encoder and
// decoder at `rate` in one kernel set; level 6 on every block. The block
// calls run inside the audio-thread harness.
inline RoadOutput RunRoad(uint32_t rate, bool portable, const std::vector<int16_t>& in) {
    RoadOutput r;
    const int32_t n = BlockSamples(rate);
    EncoderSide enc(rate, portable);
    codec_decoder_handle* dec = Tessarine_Decoder_Initialize(rate, 0, 0, portable ? kCodecFlagPortable : 0u);
    EXPECT_TRUE(enc.Ok());
    EXPECT_NE(dec, nullptr);
    if (!enc.Ok() || !dec) {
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
            enc.Process(in.data() + b * static_cast<size_t>(n), emb, r.idx[b].data());
            r.emb0[b] = emb[0];
            Tessarine_Decoder_Process_Block_FP(dec, r.idx[b].data(), r.out.data() + b * static_cast<size_t>(n), 6);
        }
    }
    Tessarine_Decoder_Destroy(dec);
    return r;
}

}  // namespace envelope_test
