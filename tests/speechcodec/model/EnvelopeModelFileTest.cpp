// The build's envelope model file: the same bytes on every build, the bytes
// the writer library produces, and quantiser tables that keep the search and
// the decoder consistent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "EnvelopeRoad.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/vq/codec_vq.h"
#include "support/SanitizerBuild.h"
#include "tn_constructions.h"
#include "tn_model_writer.h"

namespace {

uint64_t Fnv1a64(const std::vector<unsigned char>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// Change detector, not a reference: the construction is deterministic, so
// any change of these bytes is a change of the default model (or of the
// writer) and must be deliberate. Update the value together with the README.
TEST(EnvelopeModelFile, SameBytesOnEveryBuildChangeDetector) {
    std::vector<unsigned char> built;
    ASSERT_TRUE(tnmodel::ReadBytes(envelope_test::ModelPath(), &built));
    EXPECT_EQ(built.size(), 23786784u);
    EXPECT_EQ(Fnv1a64(built), 0x3002b9e97b7c3ecaull) << std::hex << Fnv1a64(built);
    EXPECT_TRUE(tnmodel::VerifyProblems(tnmodel::Parse(built)).empty());
    EXPECT_TRUE(tnmodel::ConstructionFile("no such").empty());
    // Writing it again takes a second under the sanitizers: the plain build checks it.
    if (!qix_test::kSanitizedBuild) {
        EXPECT_TRUE(built == tnmodel::ConstructionFile("envelope")) << "the build's file is not the library's";
    }
}

float Vqc(codec_tensor_id t, uint32_t i) { return codec_tensor_f32(t)[i]; }

// The quantiser as loaded: channel 0 alone, zero on every grid (silence
// codes exactly), each later stage covering one step of the stage before,
// the int16 search tables standing for the float codewords, the
// decompression codebooks equal to the compression's.
TEST(EnvelopeModelFile, QuantiserIsAResidualScalarGridOfChannelZero) {
    envelope_test::LoadModel();
    const codec_tensor_id search[6] = {CODEC_T_VQC_S0_SEARCH, CODEC_T_VQC_S1_SEARCH, CODEC_T_VQC_S2_SEARCH,
                                       CODEC_T_VQC_S3_SEARCH, CODEC_T_VQC_S4_SEARCH, CODEC_T_VQC_S5_SEARCH};
    const codec_tensor_id scale[6] = {CODEC_T_VQC_S0_SCALE, CODEC_T_VQC_S1_SCALE, CODEC_T_VQC_S2_SCALE,
                                      CODEC_T_VQC_S3_SCALE, CODEC_T_VQC_S4_SCALE, CODEC_T_VQC_S5_SCALE};
    const codec_tensor_id norm[6] = {CODEC_T_VQC_S0_NORM, CODEC_T_VQC_S1_NORM, CODEC_T_VQC_S2_NORM,
                                     CODEC_T_VQC_S3_NORM, CODEC_T_VQC_S4_NORM, CODEC_T_VQC_S5_NORM};
    const float* vqd = reinterpret_cast<const float*>(codec_vqd_weights);
    double prev_step = 0.0;
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        const float* dec = vqd + static_cast<size_t>(s) * 320 * 1024;
        std::vector<float> c(1024);
        for (int j = 0; j < 1024; ++j) c[j] = dec[j];   // component 0
        if (s < 5) {
            float cw[320];
            for (int j : {0, 1, 511, 512, 1023}) {
                codec_vq_lookup(j, s, cw);
                EXPECT_EQ(cw[0], c[j]) << "compression and decompression codebooks differ at " << j;
            }
        }
        // Components 1..319 zero in both tables.
        for (int k = 1; k < 320; k += 53)
            for (int j = 0; j < 1024; j += 97) ASSERT_EQ(dec[static_cast<size_t>(k) * 1024 + j], 0.0f);
        const double step = double(c[1]) - c[0];
        ASSERT_GT(step, 0.0);
        for (int j = 1; j < 1024; ++j) ASSERT_EQ(double(c[j]) - c[j - 1], step) << j;   // an even grid
        const int zero = s == 0 ? 0 : 512;
        EXPECT_EQ(c[zero], 0.0f);
        if (s == 0) {
            // Covers the encoder's channel 0: the mean of ELU(8x) + ELU(-8x)
            // (four ELUs deep) is below 8 for |x| <= 1.
            EXPECT_GE(c[1023], 7.9f);
        } else {
            EXPECT_DOUBLE_EQ(step * 1024, prev_step) << "not one step of the stage before";
        }
        prev_step = step;
        const int16_t* q = codec_tensor_i16(search[s]);
        for (int j = 0; j < 1024; j += 31) {
            const double v = double(Vqc(scale[s], j)) * q[static_cast<size_t>(j) * 320];
            EXPECT_NEAR(v, c[j], std::fabs(c[j]) * 1e-6) << "search codeword " << j;
            EXPECT_NEAR(Vqc(norm[s], j), v * v, v * v * 1e-6 + 1e-300);
            for (int k = 1; k < 320; k += 41) ASSERT_EQ(q[static_cast<size_t>(j) * 320 + k], 0);
        }
    }
    codec_weights_reset_for_test();
}

}  // namespace
