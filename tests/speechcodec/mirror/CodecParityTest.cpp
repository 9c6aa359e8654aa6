// Parity of the codec's networks with the PyTorch mirror
// (tools/nnmirror/codecmirror.py): each fixture holds a clip (a network's
// per-call input) and the mirror's output for it on tnmodel's random fill
// of the given seed (the pre-denoiser's convolution weights times the
// fixture's gain), computed in double precision from the kernels'
// definitions over whole clips. Both C++ forms stream the clip call by call
// from a zeroed state through the real records (encoder, level predictor) or
// the network entries (decoder, pre-denoiser) and must stay within the bound.
//
// Bound: 1e-4 of the fixture's RMS plus 1e-6, worst sample. The mirror has
// no float32 rounding of its own, so the difference is the forms' rounding:
// a float32 dot product of n terms is off by at most n·2^-24 of sum|w·x|
// (n up to 960 here, about 6e-5 of its terms' scale, typically sqrt(n)·2^-24
// ≈ 2e-6), carried through about 40 layers. The measured worst is 0.002
// (level) to 0.05 (pre-denoiser) of the bound in both forms, and PyTorch's
// own float32 pass of the pre-denoiser 0.035; a 1 % change of any one layer
// moves every fixture by 80 bounds or more (codecmirror.py check), and the
// fault cases below show it for a few layers in the C++ forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/denoiser/codec_denoiser_net.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/level/codec_level.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/encoder/EncoderFixture.h"
#include "support/SanitizerBuild.h"
#include "tn_model_writer.h"

namespace {

struct Fixture {
    std::string net;
    uint32_t seed = 0;
    float gain = 1.0f;
    int calls = 0, in = 0, out = 0;
    std::vector<float> inputs, outputs;  // calls × in, calls × out
};

// Header "codecparity 1 net=<name> seed=<u32> fill=random gain=<g> calls=<n>
// in=<n> out=<n>", then inputs and outputs as float32 little-endian.
bool LoadFixture(const std::string& name, Fixture* fx, std::string* why) {
    const std::string path = std::string(QIX_CODEC_MIRROR_FIXTURES) + name + ".parity";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot open " + path;
        return false;
    }
    char line[256] = {};
    char net[64] = {};
    bool ok = std::fgets(line, sizeof line, f) != nullptr &&
              std::sscanf(line, "codecparity 1 net=%63s seed=%u fill=random gain=%f calls=%d in=%d out=%d", net,
                          &fx->seed, &fx->gain, &fx->calls, &fx->in, &fx->out) == 6 &&
              fx->calls > 0 && fx->calls < 10000 && fx->in > 0 && fx->in < 100000 && fx->out > 0 && fx->out < 100000;
    if (ok) {
        fx->net = net;
        fx->inputs.resize(static_cast<size_t>(fx->calls) * static_cast<size_t>(fx->in));
        fx->outputs.resize(static_cast<size_t>(fx->calls) * static_cast<size_t>(fx->out));
        ok = std::fread(fx->inputs.data(), sizeof(float), fx->inputs.size(), f) == fx->inputs.size() &&
             std::fread(fx->outputs.data(), sizeof(float), fx->outputs.size(), f) == fx->outputs.size() &&
             std::fgetc(f) == EOF;
    }
    std::fclose(f);
    if (!ok) *why = "malformed fixture " + path;
    return ok;
}

// Scales a tensor's floats in its loaded buffer, one float32 product each.
void ScaleTensor(const codec_tensor_entry& t, float g) {
    unsigned char* p = codec_tensor_table.models[t.model].buffer + t.offset;
    for (uint32_t i = 0; i < t.bytes / 4; ++i) {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        v *= g;
        std::memcpy(p + 4 * i, &v, 4);
    }
}

// Loads tnmodel's random fill of the seed for the first of the models
// through the model-file reader (the others, which a record only needs
// loaded, zero); the gain then scales its convolution weights (as
// codecmirror.py's with_gain).
void LoadRandom(const std::vector<codec_model_index>& models, uint32_t seed, float gain) {
    std::vector<std::pair<codec_model_index, std::vector<unsigned char>>> images;
    for (codec_model_index m : models) {
        const tnmodel::Fill fill = m == models[0] ? tnmodel::Fill::kRandom : tnmodel::Fill::kZero;
        images.emplace_back(m, codecenc_test::Image({m, fill, seed}));
    }
    codecenc_test::LoadImages(images);
    if (gain == 1.0f) return;
    const codec_model_entry& m = codec_tensor_table.models[models[0]];
    for (uint32_t i = m.first_tensor; i < static_cast<uint32_t>(m.first_tensor) + m.tensor_count; ++i) {
        const codec_tensor_entry& t = codec_tensor_table.tensors[i];
        if (t.kind == CODEC_TENSOR_CONV || t.kind == CODEC_TENSOR_TCONV) ScaleTensor(t, gain);
    }
}

// Streams inputs through one form: run(in, out) is one call.
using Runner = std::function<void(const float* in, float* out)>;
// Makes a fresh runner (zeroed state) of one form; keep holds its buffers.
struct Net {
    const char* name;
    std::vector<codec_model_index> models;
    std::function<Runner(bool avx2, std::vector<std::vector<float>>* keep)> make;
};

Runner Encoder(bool avx2, std::vector<std::vector<float>>* keep) {
    codec_encoder_model* m = codec_encoder_create(avx2 ? 0u : 0x1u);
    (void)keep;
    if (!m) return nullptr;
    auto owned = std::shared_ptr<codec_encoder_model>(m, codec_encoder_destroy);
    return [owned](const float* in, float* out) {
        int16_t idx[6];
        owned->forward(owned.get(), in, out, idx);
    };
}

Runner Decoder(bool avx2, std::vector<std::vector<float>>* keep) {
    // The network entry over the record's embedding ring (one frame, counter
    // 0) and a zeroed state, in the form cnn_kernels_for gives.
    keep->emplace_back(kCodecDecoderNetStateSize / sizeof(float), 0.0f);
    keep->emplace_back(kCodecEmbeddingDim + 1, 0.0f);
    float* state = (*keep)[keep->size() - 2].data();
    float* emb = (*keep)[keep->size() - 1].data();
    const cnn_kernel_set* k = &cnn_kernels_for(avx2);
    return [k, state, emb](const float* in, float* out) {
        std::memcpy(emb, in, sizeof(float) * kCodecEmbeddingDim);
        codec_decoder_net_run(*k, out, emb, state);
    };
}

Runner Level(bool avx2, std::vector<std::vector<float>>* keep) {
    (void)keep;
    codec_level_model* m = codec_level_create(avx2 ? 0u : 0x1u);
    if (!m) return nullptr;
    m->warmup = 0;  // the network's value from the first frame on
    auto owned = std::shared_ptr<codec_level_model>(m, codec_level_destroy);
    return [owned](const float* in, float* out) { owned->forward(owned.get(), in, out); };
}

// The pre-denoiser's network entry (both halves in one call) over a zeroed
// 32-byte-aligned state.
Runner Denoiser(bool avx2, std::vector<std::vector<float>>* keep) {
    (void)keep;
    void* mem = std::aligned_alloc(32, kCodecDenoiserStateSize);
    if (!mem) return nullptr;
    std::memset(mem, 0, kCodecDenoiserStateSize);
    auto state = std::shared_ptr<void>(mem, std::free);
    auto fwd = avx2 && QixAeUseAvx2Kernels() ? codec_denoiser_forward_avx2 : codec_denoiser_forward;
    return [state, fwd](const float* in, float* out) { fwd(out, in, state.get(), 0, 0, 0); };
}

const Net kNets[] = {
    {"encoder", {CODEC_MODEL_ENCODER, CODEC_MODEL_VQC}, Encoder},
    {"decoder", {CODEC_MODEL_DECODER}, Decoder},
    {"level", {CODEC_MODEL_LEVEL}, Level},
    {"denoiser", {CODEC_MODEL_DENOISER}, Denoiser},
};

const Net& NetNamed(const std::string& name) {
    for (const Net& n : kNets)
        if (name == n.name) return n;
    return kNets[0];
}

struct Result {
    double worst = 0;  // largest |ours - fixture|
    double bound = 0;
};

// Runs the fixture (its first quarter, at least 2 calls, under the sanitizers)
// through one form.
Result RunFixture(const Fixture& fx, const Runner& run) {
    const int calls = qix_test::kSanitizedBuild ? std::max(2, fx.calls / 4) : fx.calls;
    const size_t n = static_cast<size_t>(calls) * static_cast<size_t>(fx.out);
    double ss = 0;
    for (size_t i = 0; i < n; ++i) ss += static_cast<double>(fx.outputs[i]) * fx.outputs[i];
    Result r;
    r.bound = 1e-4 * std::sqrt(ss / static_cast<double>(n)) + 1e-6;
    std::vector<float> out(static_cast<size_t>(fx.out));
    for (int c = 0; c < calls; ++c) {
        run(fx.inputs.data() + static_cast<size_t>(c) * static_cast<size_t>(fx.in), out.data());
        const float* want = fx.outputs.data() + static_cast<size_t>(c) * static_cast<size_t>(fx.out);
        for (int i = 0; i < fx.out; ++i)
            r.worst = std::max(r.worst, std::fabs(static_cast<double>(out[static_cast<size_t>(i)]) - want[i]));
    }
    return r;
}

struct FormCase {
    const char* net;
    bool avx2;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.net << (c.avx2 ? "/avx2" : "/portable"); }

class CodecParity : public testing::TestWithParam<FormCase> {};

TEST_P(CodecParity, FormMatchesTheMirrorsFixture) {
    const FormCase& k = GetParam();
    Fixture fx;
    std::string why;
    ASSERT_TRUE(LoadFixture(k.net, &fx, &why)) << why;
    ASSERT_EQ(fx.net, k.net);
    const Net& net = NetNamed(k.net);
    LoadRandom(net.models, fx.seed, fx.gain);
    // Under the portable override the AVX2 case runs the portable form too.
    std::vector<std::vector<float>> keep;
    const Runner run = net.make(k.avx2, &keep);
    ASSERT_TRUE(run) << "record not created";
    const Result r = RunFixture(fx, run);
    EXPECT_LE(r.worst, r.bound) << k.net << ": worst " << r.worst << ", bound " << r.bound;
    std::printf("[ parity ] %s %s: worst %.3g = %.3g of the bound\n", k.net,
                k.avx2 && QixAeUseAvx2Kernels() ? "avx2" : "portable", r.worst, r.worst / r.bound);
}

INSTANTIATE_TEST_SUITE_P(Nets, CodecParity,
                         testing::Values(FormCase{"encoder", false}, FormCase{"encoder", true},
                                         FormCase{"decoder", false}, FormCase{"decoder", true},
                                         FormCase{"level", false}, FormCase{"level", true},
                                         FormCase{"denoiser", false}, FormCase{"denoiser", true}),
                         [](const testing::TestParamInfo<FormCase>& i) {
                             return std::string(i.param.net) + (i.param.avx2 ? "Avx2" : "Portable");
                         });

// A deliberate one-layer fault (one weight tensor scaled by 1.01 in the
// loaded buffer) must fail the fixture: the first, a middle and the last
// layer of each network.
struct FaultCase {
    const char* net;
    codec_tensor_id tensor;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.net << " " << codec_tensor_table.tensors[c.tensor].name; }

class CodecParityFault : public testing::TestWithParam<FaultCase> {};

TEST_P(CodecParityFault, OneScaledLayerFailsTheFixture) {
    // What these show is the fixtures' power, not memory safety (the parity
    // cases run the same code under the sanitizers): plain builds only.
    if (qix_test::kSanitizedBuild) GTEST_SKIP() << "plain builds only";
    const FaultCase& k = GetParam();
    Fixture fx;
    std::string why;
    ASSERT_TRUE(LoadFixture(k.net, &fx, &why)) << why;
    const Net& net = NetNamed(k.net);
    LoadRandom(net.models, fx.seed, fx.gain);
    const codec_tensor_entry& t = codec_tensor_table.tensors[k.tensor];
    ScaleTensor(t, 1.01f);
    std::vector<std::vector<float>> keep;
    const Runner run = net.make(false, &keep);
    ASSERT_TRUE(run);
    const Result r = RunFixture(fx, run);
    EXPECT_GT(r.worst, r.bound) << t.name;
    LoadRandom(net.models, fx.seed, fx.gain);  // the buffer as the other cases expect it
}

INSTANTIATE_TEST_SUITE_P(Layers, CodecParityFault,
                         testing::Values(FaultCase{"encoder", CODEC_T_ENC_C01_W}, FaultCase{"encoder", CODEC_T_ENC_C22_W},
                                         FaultCase{"encoder", CODEC_T_ENC_C41_W}, FaultCase{"decoder", CODEC_T_DEC_C01_W},
                                         FaultCase{"decoder", CODEC_T_DEC_C07_W}, FaultCase{"decoder", CODEC_T_DEC_C45_W},
                                         FaultCase{"level", CODEC_T_LVL_GCONV_W}, FaultCase{"level", CODEC_T_LVL_DENSE_W},
                                         FaultCase{"denoiser", CODEC_T_DN_L01_W}, FaultCase{"denoiser", CODEC_T_DN_L19_W},
                                         FaultCase{"denoiser", CODEC_T_DN_L31_W2}, FaultCase{"denoiser", CODEC_T_DN_SMOOTH}),
                         [](const testing::TestParamInfo<FaultCase>& i) {
                             std::string s = codec_tensor_table.tensors[i.param.tensor].name;
                             for (char& ch : s)
                                 if (ch == '.') ch = '_';
                             return s;
                         });

}  // namespace
