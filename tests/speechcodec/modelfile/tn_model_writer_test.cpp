// The writer end to end: written files load byte-exact, their dump matches
// the registry, a skipped tensor shows as incomplete; and the fill policies.
#include "tn_model_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ModelFileFixtures.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The images of the models in mask (bit m for model m); the others empty.
std::vector<Bytes> Images(const tnmodel::FillSpec& fill_spec, unsigned mask = 0x3f) {
    // The result always has one slot per model, so callers index it by model even when the mask
    // leaves some slots empty.
    std::vector<Bytes> images(CODEC_MODEL_COUNT);
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        if (!(mask & (1u << m))) continue;
        // resize clears the new bytes, so whatever FillModel does not write, such as a gap between
        // tensors, stays zero.
        images[m].resize(codec_tensor_table.models[m].size);
        tnmodel::FillModel(static_cast<codec_model_index>(m), fill_spec, images[m].data());
    }
    return images;
}

// Adds one chunk per model in index order and passes the same skip list of tensor ids to each. The
// images must come from Images with the full mask, because an empty image gives AddModelChunk a
// pointer with no bytes behind it.
Bytes WriteAll(const std::vector<Bytes>& images, const std::vector<uint16_t>& skip = {}) {
    tnmodel::FileBuilder f;
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m)
        tnmodel::AddModelChunk(f, static_cast<codec_model_index>(m), images[m].data(), skip);
    return f.Bytes();
}

// The position is in bytes, not floats. memcpy reads the value without asking for alignment or
// breaking the aliasing rules of a byte buffer.
float F(const Bytes& img, uint32_t at) {
    float v;
    std::memcpy(&v, img.data() + at, 4);
    return v;
}

TEST(TnModelWriter, WrittenFileLoadsByteExactAndDumpsAsTheRegistry) {
    // The weights are shared by the whole process, and a load on top of loaded weights returns
    // 0x100, as checked further down. Without this reset the result would depend on which tests
    // ran before.
    codec_weights_reset_for_test();
    const std::vector<Bytes> images = Images({tnmodel::Fill::kConsistentVq, 0.0f, 7});
    const Bytes bytes = WriteAll(images);
    codecfile_test::TempDir dir;
    const std::string path = dir.File("full.tnm");
    ASSERT_TRUE(tnmodel::WriteBytes(path, bytes));
    ASSERT_EQ(Tessarine_Load_Model_File(path.c_str(), 0, 0, 0), 0);
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        const codec_model_entry& me = codec_tensor_table.models[m];
        SCOPED_TRACE(me.descriptor);
        // The comparison covers the full buffer and not just the tensors, so bytes between and
        // after them have to match the image too.
        EXPECT_EQ(std::memcmp(me.buffer, images[m].data(), me.size), 0);
        EXPECT_TRUE(codec_weights_complete(static_cast<codec_model_index>(m)));
    }
    // A second load while the weights are present is turned down with its own code, even for the
    // same file.
    EXPECT_EQ(Tessarine_Load_Model_File(path.c_str(), 0, 0, 0), 0x100);

    const tnmodel::FileInfo info = tnmodel::Parse(bytes);
    ASSERT_EQ(info.error, "");
    ASSERT_EQ(info.chunks.size(), size_t{CODEC_MODEL_COUNT});
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        const tnmodel::ChunkInfo& c = info.chunks[m];
        const codec_model_entry& me = codec_tensor_table.models[m];
        EXPECT_EQ(c.id, me.id);
        EXPECT_TRUE(c.missing.empty());
        // This has to stop the test on a mismatch, since the loop below pairs record r with
        // registry entry first_tensor + r and relies on equal counts.
        ASSERT_EQ(c.records.size(), me.tensor_count);
        for (size_t r = 0; r < c.records.size(); ++r) {
            const codec_tensor_entry& t = codec_tensor_table.tensors[me.first_tensor + r];
            EXPECT_EQ(c.records[r].tensor, static_cast<int>(me.first_tensor + r));
            EXPECT_EQ(c.records[r].offset, t.offset);
            EXPECT_EQ(c.records[r].count, t.bytes);
        }
    }
    EXPECT_EQ(tnmodel::VerifyProblems(info), "");
}

// Loaded and complete are separate states: with one decoder tensor left out, the load still
// succeeds and the decoder counts as loaded, and only the completeness query and the verifier name
// the gap.
TEST(TnModelWriter, SkippedTensorLoadsButIsReportedIncomplete) {
    codec_weights_reset_for_test();
    const std::vector<Bytes> images = Images({tnmodel::Fill::kConstant, 0.5f, 1});
    const Bytes bytes = WriteAll(images, {CODEC_T_DEC_C12_W});
    ASSERT_EQ(codecfile_test::ReadMemory(bytes), 0);
    EXPECT_EQ(codec_decoder_weights_loaded(), 1);   // the loaded flag keeps its rule
    EXPECT_FALSE(codec_weights_complete(CODEC_MODEL_DECODER));
    uint16_t missing[4];
    // The array is not initialised, so the test must stop here unless exactly one id was written
    // before missing[0] is read.
    ASSERT_EQ(codec_weights_missing(CODEC_MODEL_DECODER, missing, 4), 1u);
    EXPECT_EQ(missing[0], CODEC_T_DEC_C12_W);
    EXPECT_TRUE(codec_weights_complete(CODEC_MODEL_ENCODER));
    const std::string problems = tnmodel::VerifyProblems(tnmodel::Parse(bytes));
    EXPECT_NE(problems.find("dec.c12.w"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("enc."), std::string::npos) << problems;

    // Verify also refuses a malformed file: a record type the reader rejects.
    Bytes bad = bytes;
    codecfile_test::Put16(bad, 16 + 88 + 2, 2);
    EXPECT_NE(tnmodel::VerifyProblems(tnmodel::Parse(bad)).find("malformed"), std::string::npos);
    // Drops the deliberately incomplete decoder weights so that no later test in this process
    // finds them.
    codec_weights_reset_for_test();
}

TEST(TnModelWriter, FillPolicies) {
    // The value 3.0 is there to show that the zero policy ignores it.
    const std::vector<Bytes> zero = Images({tnmodel::Fill::kZero, 3.0f, 1});
    for (const Bytes& b : zero) EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; }));

    const std::vector<Bytes> konst = Images({tnmodel::Fill::kConstant, -1.25f, 1}, 1u << CODEC_MODEL_ENCODER);
    const codec_tensor_entry& w = codec_tensor_table.tensors[CODEC_T_ENC_C32_W];
    // The offset advances 4 bytes per float. Exact comparison works because -1.25 has an exact
    // binary form.
    for (uint32_t e = 0; e < w.bytes; e += 4) ASSERT_EQ(F(konst[CODEC_MODEL_ENCODER], w.offset + e), -1.25f);

    // Random: std 1/sqrt(fan-in) for weights, the same seed the same values,
    // another seed other values.
    const unsigned nets = 0x3f & ~((1u << CODEC_MODEL_VQC) | (1u << CODEC_MODEL_VQD));
    const std::vector<Bytes> r1 = Images({tnmodel::Fill::kRandom, 0.0f, 5}, nets);
    for (codec_tensor_id id : {CODEC_T_ENC_C32_W, CODEC_T_DEC_C01_W, CODEC_T_DN_L22_W, CODEC_T_LVL_GCONV_W}) {
        const codec_tensor_entry& t = codec_tensor_table.tensors[id];
        // Sums squares without taking off a mean, so the root below is the deviation around zero.
        double s2 = 0;
        const uint32_t n = t.bytes / 4;
        for (uint32_t e = 0; e < n; ++e) s2 += double(F(r1[t.model], t.offset + 4 * e)) * F(r1[t.model], t.offset + 4 * e);
        // Fan-in is the product of the last two dimensions. CODEC_T_DEC_C01_W is 92 x 5 x 320, so
        // fan-in is 1600, the wanted deviation 0.025 and the tolerance 0.00125, measured over
        // 147200 values.
        const double want = 1.0 / std::sqrt(double(t.dims[1]) * t.dims[2]);
        EXPECT_NEAR(std::sqrt(s2 / n), want, 0.05 * want) << t.name;
    }
    // Whole image sets are compared; the two VQ slots are empty on both sides and so compare
    // equal.
    EXPECT_EQ(r1, Images({tnmodel::Fill::kRandom, 0.0f, 5}, nets));
    EXPECT_NE(r1[CODEC_MODEL_DECODER], Images({tnmodel::Fill::kRandom, 0.0f, 6}, nets)[CODEC_MODEL_DECODER]);
}

// Consistent VQ, against the search's definition: codeword j of the int16
// codebook stands for scale_j * int16_j, norm_j is that vector's squared
// length, and it is the float codeword to within half a step.
TEST(TnModelWriter, ConsistentVqTablesAgreeWithTheFloatCodebooks) {
    const std::vector<Bytes> img =
        Images({tnmodel::Fill::kConsistentVq, 0.0f, 3}, (1u << CODEC_MODEL_VQC) | (1u << CODEC_MODEL_VQD));
    const Bytes& vqc = img[CODEC_MODEL_VQC];
    const Bytes& vqd = img[CODEC_MODEL_VQD];
    for (int s = 0; s < 6; ++s) {
        // Search codebooks and scale tables go up with the stage, but norm tables go down: stage 0
        // is at 0xa05010 and stage 5 at 0xa00010. Swapping the direction would still read valid
        // floats, only from another stage.
        const uint32_t search = 0x0a0000u * s, scale = 0xa06010u + 0x1000u * s, norm = 0xa05010u - 0x1000u * s;
        const uint32_t vqd_cb = 0x140000u * s;
        // The compression buffer holds float codebooks for stages 0 to 4 only; those must be byte
        // for byte the decompression ones. Stage 5 is checked through its int16 codebook alone.
        if (s < 5) {
            EXPECT_EQ(std::memcmp(vqc.data() + 0x3c0000u + 0x140000u * s, vqd.data() + vqd_cb, 1310720), 0);
        }
        for (int j : {0, 1, 517, 1023}) {
            const float sc = F(vqc, scale + 4 * j);
            ASSERT_GT(sc, 0.0f);
            double len2 = 0, peak = 0;
            for (int k = 0; k < 320; ++k) {
                int16_t q;
                // The two codebooks are laid out differently: the int16 one keeps a codeword's 320
                // components together, the float one keeps component k of all 1024 codewords
                // together. For j = 517 and k = 2 the indices are 165442 and 2565.
                std::memcpy(&q, vqc.data() + search + 2 * (j * 320 + k), 2);
                const float f = F(vqd, vqd_cb + 4 * (k * 1024 + j));
                // Rounding to the nearest int16 is off by at most half a scale step; the extra 0.1
                // percent leaves room for float rounding.
                EXPECT_NEAR(double(sc) * q, f, 0.5 * sc * (1 + 1e-3)) << s << " " << j << " " << k;
                len2 += (double(sc) * q) * (double(sc) * q);
                peak = std::max(peak, double(std::fabs(f)));
            }
            // The norm belongs to the quantised vector, not the float codeword, so it is summed
            // from scale times int16.
            EXPECT_FLOAT_EQ(F(vqc, norm + 4 * j), float(len2));
            // The largest component maps to 32767, so each codeword uses the full int16 range: a
            // peak of 0.5 gives a scale of about 1.526e-5.
            EXPECT_FLOAT_EQ(sc, float(peak / 32767.0));
        }
    }
}

}  // namespace
