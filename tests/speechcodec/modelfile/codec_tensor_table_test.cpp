// The tensor registry against the layout rules of the weight buffers and
// against offsets, sizes and counts read independently from the networks'
// layer tables.
#include "speechcodec/modelfile/codec_tensor_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each model owns one contiguous run of registry entries, from first_tensor up to first_tensor +
// tensor_count. The entries are checked one by one first, then the run as a whole for overlaps and
// for the bytes left at its end.
TEST(CodecTensorTable, EveryTensorIsAlignedInsideItsBufferAndSizedByItsShape) {
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        const codec_model_entry& me = codec_tensor_table.models[m];
        SCOPED_TRACE(me.descriptor);
        std::vector<const codec_tensor_entry*> ts;
        for (int i = me.first_tensor; i < me.first_tensor + me.tensor_count; ++i) {
            const codec_tensor_entry& t = codec_tensor_table.tensors[i];
            SCOPED_TRACE(t.name);
            EXPECT_EQ(t.model, m);
            // Network tensors and codebooks start on 32 bytes; the VQ scale and
            // norm tables sit 16 bytes past 32-byte boundaries by their layout.
            const bool table = t.kind == CODEC_TENSOR_SCALE || t.kind == CODEC_TENSOR_NORM;
            EXPECT_EQ(t.offset % (table ? 16u : 32u), 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(t.address) % (table ? 16u : 32u), 0u);
            EXPECT_EQ(t.address, me.buffer + t.offset);
            // The sum is widened to 64 bits, so an offset near 2^32 cannot wrap round to a small
            // value and pass.
            EXPECT_LE(uint64_t{t.offset} + t.bytes, me.size);
            // Element count times element size: 1024 x 1 x 320 two-byte codebook values make
            // 655360 bytes, 12 x 7 x 1 floats make 336.
            EXPECT_EQ(uint64_t{t.dims[0]} * t.dims[1] * t.dims[2] * codec_tensor_element_size(t.kind), t.bytes);
            ts.push_back(&t);
        }
        // The overlap check below compares neighbours only, which is enough once the entries are
        // in offset order; the order of the registry itself is not relied on.
        std::sort(ts.begin(), ts.end(), [](auto a, auto b) { return a->offset < b->offset; });
        for (size_t i = 1; i < ts.size(); ++i)
            EXPECT_LE(ts[i - 1]->offset + ts[i - 1]->bytes, ts[i]->offset) << ts[i - 1]->name << " / " << ts[i]->name;
        // Each buffer ends 16 unread bytes after its last tensor, except the
        // VQ compression's, whose 16 unread bytes lie below its norm tables.
        EXPECT_EQ(ts.back()->offset + ts.back()->bytes + (m == CODEC_MODEL_VQC ? 0 : 16), me.size);
    }
    // An entry carries a single model index, and the loop above matched it to its range, so no two
    // ranges can share an entry. A sum equal to CODEC_TENSOR_COUNT then means that the ranges
    // cover the registry with no entry left over.
    int total = 0;
    for (const codec_model_entry& me : codec_tensor_table.models) total += me.tensor_count;
    EXPECT_EQ(total, CODEC_TENSOR_COUNT);
}

TEST(CodecTensorTable, ModelsHaveTheirIdsSizesCountsAndDescriptors) {
    struct Want {
        uint32_t id, size;
        int tensors;
        const char* file;
    };
    // The loop uses m for both this list and the registry, so the rows have to stay in model index
    // order. The tensor counts add up to 222.
    const Want want[CODEC_MODEL_COUNT] = {
        {0x51b7b1bb, 3041936, 58, "Encoder_rel24p3_fused.json : "},
        {0x62090f2f, 10534928, 23, "VQ_compression_rel24p3_fused.json : "},
        {0xdba35ddc, 1445616, 57, "Decoder_rel24p3_fused.json : "},
        {0x8f0d4ddc, 7864336, 6, "VQ_decompression_rel24p3_fused.json : "},
        {0x32d5c364, 226608, 3, "level_predictor_model_fused.json : Level_Predictor_ver5.0028 : ver=5"},
        {0x27fee1ee, 671184, 75, "Denoiser_rel24p3_fused.json : "},
    };
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        const codec_model_entry& me = codec_tensor_table.models[m];
        EXPECT_EQ(me.id, want[m].id);
        EXPECT_EQ(me.size, want[m].size);
        EXPECT_EQ(me.tensor_count, want[m].tensors);
        const std::string d = me.descriptor;
        // rfind with position 0 is a prefix test. The tail compared next, " : ver=5", is 8
        // characters long.
        EXPECT_EQ(d.rfind(want[m].file, 0), 0u) << d;
        EXPECT_EQ(d.substr(d.size() - 8), " : ver=5") << d;
        EXPECT_EQ(uintptr_t(me.buffer) % 32, 0u);
    }
}

// Rows picked from each layer table: first, last and out-of-order ones.
TEST(CodecTensorTable, SpotOffsetsMatchTheLayerTables) {
    struct Row {
        codec_tensor_id id;
        uint32_t offset, bytes;
        uint16_t d0, d1, d2;
    };
    const Row rows[] = {
        {CODEC_T_ENC_C01_W, 2929728, 336, 12, 7, 1},
        {CODEC_T_ENC_C22_B, 0, 192, 48, 1, 1},
        {CODEC_T_ENC_C41_W, 1700864, 1228800, 320, 10, 96},
        {CODEC_T_DEC_C01_W, 384, 588800, 92, 5, 320},
        {CODEC_T_DEC_C28_W, 589312, 9408, 28, 3, 28},
        {CODEC_T_DEC_C45_W, 627872, 1176, 1, 21, 14},
        {CODEC_T_DN_L23_W2, 563552, 55296, 48, 3, 96},
        {CODEC_T_DN_L39_W, 442976, 48, 2, 1, 6},
        {CODEC_T_DN_SMOOTH, 443040, 1296, 81, 4, 1},
        {CODEC_T_LVL_GCONV_W, 640, 225280, 160, 11, 32},
        {CODEC_T_LVL_DENSE_W, 225952, 640, 1, 1, 160},
        {CODEC_T_VQC_S5_SEARCH, 0x320000, 655360, 1024, 1, 320},
        {CODEC_T_VQC_S0_SCALE, 0xa06010, 4096, 1024, 1, 1},
        {CODEC_T_VQC_S5_NORM, 0xa00010, 4096, 1024, 1, 1},
        {CODEC_T_VQD_S5_FLOAT, 0x640000, 1310720, 320, 1, 1024},
    };
    for (const Row& r : rows) {
        // The tensor id is the index into the registry, so inserting an entry without its
        // enumerator in the same place shifts the rows after it and fails here.
        const codec_tensor_entry& t = codec_tensor_table.tensors[r.id];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.offset, r.offset);
        EXPECT_EQ(t.bytes, r.bytes);
        EXPECT_EQ(t.dims[0], r.d0);
        EXPECT_EQ(t.dims[1], r.d1);
        EXPECT_EQ(t.dims[2], r.d2);
    }
    EXPECT_EQ(codec_tensor_table.tensors[CODEC_T_DEC_C45_W + 1].model, CODEC_MODEL_VQD);   // no bias for the last conv
}

TEST(CodecTensorTable, LookupTableAddressesTheFiveCompressionFloatCodebooks) {
    const unsigned char* const* table = codec_static_init();
    // The six int16 search codebooks come first in the buffer, 6 x 655360 = 3932160 bytes, and the
    // float codebooks follow at 320 x 1024 x 4 = 1310720 bytes each. The fifth ends at 0xa00000,
    // 16 bytes below the first norm table at 0xa00010.
    for (int s = 0; s < 5; ++s) EXPECT_EQ(table[s], codec_vqc_weights + 3932160 + s * 1310720) << s;
}

}  // namespace
