#pragma once
// The tensor registry: for every weight tensor of the six buffers its model,
// byte offset, byte size, shape and address, and for every model its id,
// buffer and descriptor text. Forward passes take their tensor addresses from
// it, the writer (tools/tnmodel) its layout, the store its completeness rule.
//
// Threads: constant data, read from any thread. The table is constant-
// initialised: no start-up code runs before it is usable.
//
//   const float* w = codec_tensor_f32(CODEC_T_ENC_C01_W);   // 12 x 7 x 1
#include <cstdint>

#include "speechcodec/modelfile/codec_weights.h"

// What a tensor holds and how its three dimensions read.
enum codec_tensor_kind : uint8_t {
    CODEC_TENSOR_BIAS = 0,   // Cout floats: {Cout, 1, 1}
    CODEC_TENSOR_CONV,       // convolution weights Cout x taps x Cin (input channel fastest)
    CODEC_TENSOR_TCONV,      // transposed convolution, same layout Cout x taps x Cin
    CODEC_TENSOR_DENSE,      // dense row {1, 1, n}
    CODEC_TENSOR_SMOOTH,     // per-bin smoothing taps {bins, taps, 1}
    CODEC_TENSOR_CB_INT16,   // search codebook, int16 entry-major {entries, 1, dim}
    CODEC_TENSOR_CB_FLOAT,   // float codebook, dimension-major {dim, 1, stride = entries}
    CODEC_TENSOR_SCALE,      // per-codeword scale {entries, 1, 1}
    CODEC_TENSOR_NORM        // per-codeword squared norm {entries, 1, 1}
};

struct codec_tensor_entry {
    const char* name;            // "enc.c01.w": model, call (layer) number, part
    codec_model_index model;
    codec_tensor_kind kind;
    uint32_t offset;             // bytes from the buffer's start
    uint32_t bytes;
    uint16_t dims[3];            // see codec_tensor_kind
    const unsigned char* address;
};

struct codec_model_entry {
    uint32_t id;                 // the chunk's model id
    const char* descriptor;      // "file : configuration : ver=5"
    unsigned char* buffer;
    uint32_t size;               // bytes
    uint16_t first_tensor;       // registry index of its first tensor
    uint16_t tensor_count;
};

// Registry indices, per model in call order (bias before weights).
enum codec_tensor_id : uint16_t {
    CODEC_T_ENC_C01_B,  // 48 bytes at 2929664
    CODEC_T_ENC_C01_W,  // 336 bytes at 2929728
    CODEC_T_ENC_C02_B,  // 48 bytes at 2930080
    CODEC_T_ENC_C02_W,  // 4032 bytes at 2930144
    CODEC_T_ENC_C03_B,  // 48 bytes at 2934176
    CODEC_T_ENC_C03_W,  // 576 bytes at 2934240
    CODEC_T_ENC_C05_B,  // 48 bytes at 2934816
    CODEC_T_ENC_C05_W,  // 4032 bytes at 2934880
    CODEC_T_ENC_C06_B,  // 48 bytes at 2938912
    CODEC_T_ENC_C06_W,  // 576 bytes at 2938976
    CODEC_T_ENC_C08_B,  // 48 bytes at 2939552
    CODEC_T_ENC_C08_W,  // 4032 bytes at 2939616
    CODEC_T_ENC_C09_B,  // 48 bytes at 2943648
    CODEC_T_ENC_C09_W,  // 576 bytes at 2943712
    CODEC_T_ENC_C11_B,  // 96 bytes at 2944288
    CODEC_T_ENC_C11_W,  // 4608 bytes at 2944384
    CODEC_T_ENC_C12_B,  // 96 bytes at 2948992
    CODEC_T_ENC_C12_W,  // 16128 bytes at 2949088
    CODEC_T_ENC_C13_B,  // 96 bytes at 2965216
    CODEC_T_ENC_C13_W,  // 2304 bytes at 2965312
    CODEC_T_ENC_C15_B,  // 96 bytes at 2967616
    CODEC_T_ENC_C15_W,  // 16128 bytes at 2967712
    CODEC_T_ENC_C16_B,  // 96 bytes at 2983840
    CODEC_T_ENC_C16_W,  // 2304 bytes at 2983936
    CODEC_T_ENC_C18_B,  // 96 bytes at 2986240
    CODEC_T_ENC_C18_W,  // 16128 bytes at 2986336
    CODEC_T_ENC_C19_B,  // 96 bytes at 3002464
    CODEC_T_ENC_C19_W,  // 2304 bytes at 3002560
    CODEC_T_ENC_C21_B,  // 192 bytes at 3004864
    CODEC_T_ENC_C21_W,  // 36864 bytes at 3005056
    CODEC_T_ENC_C22_B,  // 192 bytes at 0
    CODEC_T_ENC_C22_W,  // 64512 bytes at 192
    CODEC_T_ENC_C23_B,  // 192 bytes at 64704
    CODEC_T_ENC_C23_W,  // 9216 bytes at 64896
    CODEC_T_ENC_C25_B,  // 192 bytes at 74112
    CODEC_T_ENC_C25_W,  // 64512 bytes at 74304
    CODEC_T_ENC_C26_B,  // 192 bytes at 138816
    CODEC_T_ENC_C26_W,  // 9216 bytes at 139008
    CODEC_T_ENC_C28_B,  // 192 bytes at 148224
    CODEC_T_ENC_C28_W,  // 64512 bytes at 148416
    CODEC_T_ENC_C29_B,  // 192 bytes at 212928
    CODEC_T_ENC_C29_W,  // 9216 bytes at 213120
    CODEC_T_ENC_C31_B,  // 384 bytes at 222336
    CODEC_T_ENC_C31_W,  // 147456 bytes at 222720
    CODEC_T_ENC_C32_B,  // 384 bytes at 370176
    CODEC_T_ENC_C32_W,  // 331776 bytes at 370560
    CODEC_T_ENC_C33_B,  // 384 bytes at 702336
    CODEC_T_ENC_C33_W,  // 110592 bytes at 702720
    CODEC_T_ENC_C35_B,  // 384 bytes at 813312
    CODEC_T_ENC_C35_W,  // 331776 bytes at 813696
    CODEC_T_ENC_C36_B,  // 384 bytes at 1145472
    CODEC_T_ENC_C36_W,  // 110592 bytes at 1145856
    CODEC_T_ENC_C38_B,  // 384 bytes at 1256448
    CODEC_T_ENC_C38_W,  // 331776 bytes at 1256832
    CODEC_T_ENC_C39_B,  // 384 bytes at 1588608
    CODEC_T_ENC_C39_W,  // 110592 bytes at 1588992
    CODEC_T_ENC_C41_B,  // 1280 bytes at 1699584
    CODEC_T_ENC_C41_W,  // 1228800 bytes at 1700864
    CODEC_T_VQC_S0_SEARCH,  // 655360 bytes at 0
    CODEC_T_VQC_S1_SEARCH,  // 655360 bytes at 655360
    CODEC_T_VQC_S2_SEARCH,  // 655360 bytes at 1310720
    CODEC_T_VQC_S3_SEARCH,  // 655360 bytes at 1966080
    CODEC_T_VQC_S4_SEARCH,  // 655360 bytes at 2621440
    CODEC_T_VQC_S5_SEARCH,  // 655360 bytes at 3276800
    CODEC_T_VQC_S0_FLOAT,  // 1310720 bytes at 3932160
    CODEC_T_VQC_S1_FLOAT,  // 1310720 bytes at 5242880
    CODEC_T_VQC_S2_FLOAT,  // 1310720 bytes at 6553600
    CODEC_T_VQC_S3_FLOAT,  // 1310720 bytes at 7864320
    CODEC_T_VQC_S4_FLOAT,  // 1310720 bytes at 9175040
    CODEC_T_VQC_S5_NORM,  // 4096 bytes at 10485776
    CODEC_T_VQC_S4_NORM,  // 4096 bytes at 10489872
    CODEC_T_VQC_S3_NORM,  // 4096 bytes at 10493968
    CODEC_T_VQC_S2_NORM,  // 4096 bytes at 10498064
    CODEC_T_VQC_S1_NORM,  // 4096 bytes at 10502160
    CODEC_T_VQC_S0_NORM,  // 4096 bytes at 10506256
    CODEC_T_VQC_S0_SCALE,  // 4096 bytes at 10510352
    CODEC_T_VQC_S1_SCALE,  // 4096 bytes at 10514448
    CODEC_T_VQC_S2_SCALE,  // 4096 bytes at 10518544
    CODEC_T_VQC_S3_SCALE,  // 4096 bytes at 10522640
    CODEC_T_VQC_S4_SCALE,  // 4096 bytes at 10526736
    CODEC_T_VQC_S5_SCALE,  // 4096 bytes at 10530832
    CODEC_T_DEC_C01_B,  // 368 bytes at 0
    CODEC_T_DEC_C01_W,  // 588800 bytes at 384
    CODEC_T_DEC_C03_B,  // 368 bytes at 629056
    CODEC_T_DEC_C03_W,  // 101568 bytes at 629440
    CODEC_T_DEC_C04_B,  // 368 bytes at 731008
    CODEC_T_DEC_C04_W,  // 33856 bytes at 731392
    CODEC_T_DEC_C06_B,  // 368 bytes at 765248
    CODEC_T_DEC_C06_W,  // 169280 bytes at 765632
    CODEC_T_DEC_C07_B,  // 368 bytes at 934912
    CODEC_T_DEC_C07_W,  // 33856 bytes at 935296
    CODEC_T_DEC_C09_B,  // 368 bytes at 969152
    CODEC_T_DEC_C09_W,  // 169280 bytes at 969536
    CODEC_T_DEC_C10_B,  // 368 bytes at 1138816
    CODEC_T_DEC_C10_W,  // 33856 bytes at 1139200
    CODEC_T_DEC_C12_B,  // 224 bytes at 1173056
    CODEC_T_DEC_C12_W,  // 82432 bytes at 1173280
    CODEC_T_DEC_C14_B,  // 224 bytes at 1255712
    CODEC_T_DEC_C14_W,  // 37632 bytes at 1255936
    CODEC_T_DEC_C15_B,  // 224 bytes at 1293568
    CODEC_T_DEC_C15_W,  // 12544 bytes at 1293792
    CODEC_T_DEC_C17_B,  // 224 bytes at 1306336
    CODEC_T_DEC_C17_W,  // 37632 bytes at 1306560
    CODEC_T_DEC_C18_B,  // 224 bytes at 1344192
    CODEC_T_DEC_C18_W,  // 12544 bytes at 1344416
    CODEC_T_DEC_C20_B,  // 224 bytes at 1356960
    CODEC_T_DEC_C20_W,  // 37632 bytes at 1357184
    CODEC_T_DEC_C21_B,  // 224 bytes at 1394816
    CODEC_T_DEC_C21_W,  // 12544 bytes at 1395040
    CODEC_T_DEC_C23_B,  // 112 bytes at 1407584
    CODEC_T_DEC_C23_W,  // 25088 bytes at 1407712
    CODEC_T_DEC_C25_B,  // 112 bytes at 1432800
    CODEC_T_DEC_C25_W,  // 9408 bytes at 1432928
    CODEC_T_DEC_C26_B,  // 112 bytes at 1442336
    CODEC_T_DEC_C26_W,  // 3136 bytes at 1442464
    CODEC_T_DEC_C28_B,  // 112 bytes at 589184
    CODEC_T_DEC_C28_W,  // 9408 bytes at 589312
    CODEC_T_DEC_C29_B,  // 112 bytes at 598720
    CODEC_T_DEC_C29_W,  // 3136 bytes at 598848
    CODEC_T_DEC_C31_B,  // 112 bytes at 601984
    CODEC_T_DEC_C31_W,  // 9408 bytes at 602112
    CODEC_T_DEC_C32_B,  // 112 bytes at 611520
    CODEC_T_DEC_C32_W,  // 3136 bytes at 611648
    CODEC_T_DEC_C34_B,  // 56 bytes at 614784
    CODEC_T_DEC_C34_W,  // 3136 bytes at 614848
    CODEC_T_DEC_C36_B,  // 56 bytes at 617984
    CODEC_T_DEC_C36_W,  // 2352 bytes at 618048
    CODEC_T_DEC_C37_B,  // 56 bytes at 620416
    CODEC_T_DEC_C37_W,  // 784 bytes at 620480
    CODEC_T_DEC_C39_B,  // 56 bytes at 621280
    CODEC_T_DEC_C39_W,  // 2352 bytes at 621344
    CODEC_T_DEC_C40_B,  // 56 bytes at 623712
    CODEC_T_DEC_C40_W,  // 784 bytes at 623776
    CODEC_T_DEC_C42_B,  // 56 bytes at 624576
    CODEC_T_DEC_C42_W,  // 2352 bytes at 624640
    CODEC_T_DEC_C43_B,  // 56 bytes at 627008
    CODEC_T_DEC_C43_W,  // 784 bytes at 627072
    CODEC_T_DEC_C45_W,  // 1176 bytes at 627872
    CODEC_T_VQD_S0_FLOAT,  // 1310720 bytes at 0
    CODEC_T_VQD_S1_FLOAT,  // 1310720 bytes at 1310720
    CODEC_T_VQD_S2_FLOAT,  // 1310720 bytes at 2621440
    CODEC_T_VQD_S3_FLOAT,  // 1310720 bytes at 3932160
    CODEC_T_VQD_S4_FLOAT,  // 1310720 bytes at 5242880
    CODEC_T_VQD_S5_FLOAT,  // 1310720 bytes at 6553600
    CODEC_T_LVL_GCONV_B,  // 640 bytes at 0
    CODEC_T_LVL_GCONV_W,  // 225280 bytes at 640
    CODEC_T_LVL_DENSE_W,  // 640 bytes at 225952
    CODEC_T_DN_L01_B,  // 24 bytes at 441824
    CODEC_T_DN_L01_W,  // 144 bytes at 441856
    CODEC_T_DN_L02_B,  // 48 bytes at 442016
    CODEC_T_DN_L02_W,  // 864 bytes at 442080
    CODEC_T_DN_L04_B,  // 48 bytes at 0
    CODEC_T_DN_L04_W,  // 1728 bytes at 64
    CODEC_T_DN_L05_B,  // 48 bytes at 1792
    CODEC_T_DN_L05_W,  // 1728 bytes at 1856
    CODEC_T_DN_L06_B,  // 48 bytes at 3584
    CODEC_T_DN_L06_W,  // 1728 bytes at 3648
    CODEC_T_DN_L07_B,  // 96 bytes at 5376
    CODEC_T_DN_L07_W,  // 3456 bytes at 5472
    CODEC_T_DN_L09_B,  // 96 bytes at 8928
    CODEC_T_DN_L09_W,  // 6912 bytes at 9024
    CODEC_T_DN_L10_B,  // 96 bytes at 15936
    CODEC_T_DN_L10_W,  // 6912 bytes at 16032
    CODEC_T_DN_L11_B,  // 144 bytes at 22944
    CODEC_T_DN_L11_W,  // 10368 bytes at 23104
    CODEC_T_DN_L12_B,  // 144 bytes at 33472
    CODEC_T_DN_L12_W,  // 15552 bytes at 33632
    CODEC_T_DN_L14_B,  // 144 bytes at 49184
    CODEC_T_DN_L14_W,  // 15552 bytes at 49344
    CODEC_T_DN_L15_B,  // 144 bytes at 64896
    CODEC_T_DN_L15_W,  // 15552 bytes at 65056
    CODEC_T_DN_L16_B,  // 256 bytes at 80608
    CODEC_T_DN_L16_W,  // 27648 bytes at 80864
    CODEC_T_DN_L17_B,  // 256 bytes at 108512
    CODEC_T_DN_L17_W,  // 49152 bytes at 108768
    CODEC_T_DN_L19_B,  // 256 bytes at 157920
    CODEC_T_DN_L19_W,  // 49152 bytes at 158176
    CODEC_T_DN_L20_B,  // 256 bytes at 207328
    CODEC_T_DN_L20_W,  // 49152 bytes at 207584
    CODEC_T_DN_L21_B,  // 384 bytes at 256736
    CODEC_T_DN_L21_W,  // 73728 bytes at 257120
    CODEC_T_DN_L22_B,  // 384 bytes at 330848
    CODEC_T_DN_L22_W,  // 110592 bytes at 331232
    CODEC_T_DN_L23_B,  // 192 bytes at 526496
    CODEC_T_DN_L23_W1,  // 36864 bytes at 526688
    CODEC_T_DN_L23_W2,  // 55296 bytes at 563552
    CODEC_T_DN_L24_B,  // 144 bytes at 618848
    CODEC_T_DN_L24_W,  // 20736 bytes at 619008
    CODEC_T_DN_L25_B,  // 144 bytes at 639744
    CODEC_T_DN_L25_W,  // 15552 bytes at 639904
    CODEC_T_DN_L26_B,  // 144 bytes at 655456
    CODEC_T_DN_L26_W,  // 15552 bytes at 655616
    CODEC_T_DN_L27_B,  // 144 bytes at 470752
    CODEC_T_DN_L27_W1,  // 15552 bytes at 470912
    CODEC_T_DN_L27_W2,  // 15552 bytes at 486464
    CODEC_T_DN_L28_B,  // 96 bytes at 502016
    CODEC_T_DN_L28_W,  // 10368 bytes at 502112
    CODEC_T_DN_L29_B,  // 96 bytes at 512480
    CODEC_T_DN_L29_W,  // 6912 bytes at 512576
    CODEC_T_DN_L30_B,  // 96 bytes at 519488
    CODEC_T_DN_L30_W,  // 6912 bytes at 519584
    CODEC_T_DN_L31_B,  // 96 bytes at 449728
    CODEC_T_DN_L31_W1,  // 6912 bytes at 449824
    CODEC_T_DN_L31_W2,  // 6912 bytes at 456736
    CODEC_T_DN_L32_B,  // 48 bytes at 463648
    CODEC_T_DN_L32_W,  // 3456 bytes at 463712
    CODEC_T_DN_L33_B,  // 48 bytes at 467168
    CODEC_T_DN_L33_W,  // 1728 bytes at 467232
    CODEC_T_DN_L34_B,  // 48 bytes at 468960
    CODEC_T_DN_L34_W,  // 1728 bytes at 469024
    CODEC_T_DN_L35_B,  // 48 bytes at 444352
    CODEC_T_DN_L35_W1,  // 1728 bytes at 444416
    CODEC_T_DN_L35_W2,  // 1728 bytes at 446144
    CODEC_T_DN_L36_B,  // 24 bytes at 447872
    CODEC_T_DN_L36_W,  // 864 bytes at 447904
    CODEC_T_DN_L37_B,  // 24 bytes at 448768
    CODEC_T_DN_L37_W,  // 432 bytes at 448800
    CODEC_T_DN_L38_B,  // 24 bytes at 449248
    CODEC_T_DN_L38_W,  // 432 bytes at 449280
    CODEC_T_DN_L39_B,  // 8 bytes at 442944
    CODEC_T_DN_L39_W,  // 48 bytes at 442976
    CODEC_T_DN_SMOOTH,  // 1296 bytes at 443040
    CODEC_TENSOR_COUNT
};

struct codec_tensor_registry {
    codec_model_entry models[CODEC_MODEL_COUNT];
    codec_tensor_entry tensors[CODEC_TENSOR_COUNT];
};

extern const codec_tensor_registry codec_tensor_table;

// Element size in bytes of a tensor kind (2 for the int16 codebooks, else 4).
constexpr uint32_t codec_tensor_element_size(codec_tensor_kind kind) { return kind == CODEC_TENSOR_CB_INT16 ? 2u : 4u; }

inline const float* codec_tensor_f32(codec_tensor_id id) {
    return reinterpret_cast<const float*>(codec_tensor_table.tensors[id].address);
}
inline const int16_t* codec_tensor_i16(codec_tensor_id id) {
    return reinterpret_cast<const int16_t*>(codec_tensor_table.tensors[id].address);
}

// The float codebooks of VQ stages 0..4 in codec_vqc_weights, as the
// codebook lookup reads them; copies of their registry entries' addresses.
extern const unsigned char* const codec_vq_lookup_codebooks[5];

// Start-up of the codec's static data. The lookup table above is constant-
// initialised, so nothing is left to fill at load time; returns that table
// for the entry point that reads it.
const unsigned char* const* codec_static_init();
