// The codec's kernels at every call site of the encoder, decoder and level
// predictor, portable and AVX2+FMA: time per call and achieved GFLOP/s (2
// flops per multiply-add); the codeword search also as codebook bytes read
// per second beside a memcpy of the same bytes; "packed/" rows: the AVX2
// records' register-blocked convolution on prepacked weights, "one channel/"
// their one-output convolution. A twin on a CPU without AVX2 and FMA is
// skipped.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../speechsdk_kernels/KernelBench.h"
#include "speechcodec/kernels/CnnSites.h"
#include "speechcodec/kernels/cnn_packed.h"

namespace {

using cnn_test::ConvKind;

// One pool for every buffer: small positive values, so that every counter
// slot holds a large positive integer (a valid counter).
struct Pool {
    std::vector<float> v;
    std::vector<int16_t> cb;
    float *out, *in, *in2, *W, *s, *b;
    // Rings of the element-wise cases: frames of both signs (the ELU's two
    // paths), counter slots still positive: 14x160 at sgn, 14x175 at sgn2.
    // Their outputs (rings of their own past out + 2^19) may be negative.
    float *sgn, *sgn2;
    Pool() : v(size_t(5) << 20), cb(size_t(320) * 1024) {
        std::mt19937 g(1);
        std::uniform_real_distribution<float> d(0.01f, 0.5f);
        for (auto& x : v) x = d(g);
        for (auto& c : cb) c = int16_t(g() & 0xffff);
        out = v.data();
        in = out + (1 << 20);
        in2 = in + (1 << 20);
        W = in2 + (1 << 20);
        s = W + (1 << 20);
        b = s + (1 << 19);
        sgn = b + (1 << 18);
        sgn2 = sgn + 4096;
        std::uniform_real_distribution<float> both(-3.0f, 1.0f);
        for (int i = 0; i < 14 * 160; ++i) sgn[i] = both(g);
        for (int i = 0; i < 14 * 175; ++i) sgn2[i] = both(g);
    }
};

Pool& P() {
    static Pool p;
    return p;
}

using Case = KernelCase<Pool>;

const cnn_kernel_set& Set(bool twin) { return twin ? cnn_kernels_avx2 : cnn_kernels_portable; }

std::vector<Case> Cases() {
    std::vector<Case> v;
    for (const auto& c : cnn_test::CallSites()) {
        const double flops = 2.0 * double(c.steps) * c.Cout * c.K * (c.Cin / c.G());
        v.push_back({std::string("conv/") + c.name, flops, [c](bool t, Pool& p) {
                         cnn_test::CallConv(Set(t), c, p.out, p.in, p.W, p.b, p.s, 1.0f);
                     }});
    }
    // The register-blocked convolution on weights packed once (what AVX2
    // records run for these sites); the portable row is the plain kernel.
    for (const auto& c : cnn_test::CallSites()) {
        if (c.steps < 2 || c.K > 16 || c.kind == ConvKind::kGrouped || c.kind == ConvKind::kPlain) continue;
        const double flops = 2.0 * double(c.steps) * c.Cout * c.K * c.Cin;
        PackedBlock pk;
        v.push_back({std::string("packed/") + c.name, flops, [c, pk](bool t, Pool& p) mutable {
                         if (!t) return cnn_test::CallConv(Set(t), c, p.out, p.in, p.W, p.b, p.s, 1.0f);
                         const int32_t n = c.K * c.Cin;
                         const float* w = pk.get(int32_t(cnn_packed_floats(c.Cout, n)),
                                                 [&](float* d) { cnn_pack_weights(d, p.W, c.Cout, n); });
                         cnn_conv1d_packed_avx2(p.out, p.in, w, c.T, c.K, c.Cin, c.S(), c.D(), c.Cout, p.b, c.steps,
                                                c.out_off, c.in_off, c.Elu(), 1.0f);
                     }});
    }
    // The one-output-channel convolution AVX2 decoders run at their output.
    for (const auto& c : cnn_test::CallSites()) {
        if (c.kind != ConvKind::kPlain || c.Cout != 1) continue;
        v.push_back({std::string("one channel/") + c.name, 2.0 * double(c.steps) * c.K * c.Cin,
                     [c](bool t, Pool& p) {
                         if (!t) return cnn_test::CallConv(Set(t), c, p.out, p.in, p.W, p.b, p.s, 1.0f);
                         cnn_conv1d_one_avx2(p.out, p.in, p.W, c.T, c.K, c.Cin, c.steps, c.out_off, c.in_off);
                     }});
    }
    for (const auto& c : cnn_test::TconvSites()) {
        const double flops = 2.0 * c.Cout * c.K * c.Cin * (c.steps / c.S);
        PackedBlock pk;
        v.push_back({"packed/tconv " + std::to_string(c.Cin) + "->" + std::to_string(c.Cout), flops,
                     [c, pk](bool t, Pool& p) mutable {
                         if (!t)
                             return Set(t).tconv_transpose_linear(p.out, p.in, p.W, c.T, c.Cin, c.Cout, c.S, c.K, p.b,
                                                                  c.steps, c.out_off, c.in_off);
                         const int32_t n = c.K * c.Cin;
                         const float* w = pk.get(int32_t(cnn_packed_floats(c.Cout, n)),
                                                 [&](float* d) { cnn_pack_weights(d, p.W, c.Cout, n); });
                         cnn_tconv_packed_avx2(p.out, p.in, w, c.T, c.Cin, c.Cout, c.S, c.K, p.b, c.steps, c.out_off,
                                               c.in_off);
                     }});
    }
    for (const auto& c : cnn_test::TconvSites()) {
        const double flops = 2.0 * c.Cout * c.K * c.Cin * (c.steps / c.S);
        v.push_back({"tconv/" + std::to_string(c.Cin) + "->" + std::to_string(c.Cout), flops, [c](bool t, Pool& p) {
                         Set(t).tconv_transpose_linear(p.out, p.in, p.W, c.T, c.Cin, c.Cout, c.S, c.K, p.b, c.steps,
                                                       c.out_off, c.in_off);
                     }});
    }
    v.push_back({"add_elu/dec 14x160", 0, [](bool t, Pool& p) {
                     Set(t).add_elu(p.out + (1 << 19), p.sgn, p.sgn2, 14, 160, 182, 160, 175, 15, 1.0f);
                 }});
    v.push_back({"elu/dec 14x160", 0, [](bool t, Pool& p) { Set(t).elu(p.out + (1 << 19) + 4096, p.sgn, 268, 14, 160, 106, 108, 1.0f); }});
    v.push_back({"div_const/level 320", 0,
                 [](bool t, Pool& p) { Set(t).div_const(p.out, p.in, 11, 1, 320, 1, 0, 0, 50.0f); }});
    v.push_back({"tanh_vec/160", 0, [](bool t, Pool& p) { Set(t).tanh_vec(p.out, p.sgn, 160); }});
    v.push_back({"dense_nobias/level 160x1", 2.0 * 160, [](bool t, Pool& p) { Set(t).dense_nobias(p.out, p.in, p.W, 160, 1); }});
    v.push_back({"vq_fetch/320 stride 1024", 0, [](bool t, Pool& p) { Set(t).vq_fetch(p.out, p.W, 1023, 1024, 320); }});
    v.push_back({"vq_accumulate/320 stride 1024", 0,
                 [](bool t, Pool& p) { Set(t).vq_accumulate(p.out, p.W, 1023, 1024, 320); }});
    return v;
}

[[maybe_unused]] const int g_registered = RegisterKernelCases(Cases(), &P);

// One stage's search: 1024 codewords of 320 int16 (655,360 bytes).
constexpr int64_t kSearchBytes = int64_t(320) * 1024 * 2;

// bounded: the set's vq_nearest on the codebook's high bytes (the same
// index; the twins read half the bytes and score only the codewords that can
// still win).
void BM_VqSearch(benchmark::State& state, bool twin, bool bounded) {
    if (twin && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    Pool& p = P();
    float index = 0.0f;
    std::vector<int8_t> high(p.cb.size());
    cnn_vq_high_bytes(high.data(), p.cb.data(), int64_t(high.size()));
    for (auto _ : state) {
        if (bounded) Set(twin).vq_nearest(&index, p.in, p.cb.data(), high.data(), p.W, p.b, 320, 1024, p.s, 2.0f);
        else Set(twin).vq_search(&index, p.in, p.cb.data(), p.W, p.b, 320, 1024, p.s, 2.0f);
        benchmark::DoNotOptimize(index);
    }
    state.SetBytesProcessed(state.iterations() * kSearchBytes);
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * 320 * 1024 * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The peer: a memcpy of the same bytes from the same codebook.
void BM_MemcpyCodebook(benchmark::State& state) {
    Pool& p = P();
    std::vector<int16_t> dst(p.cb.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), p.cb.data(), size_t(kSearchBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSearchBytes);
}

BENCHMARK_CAPTURE(BM_VqSearch, portable, false, false);
BENCHMARK_CAPTURE(BM_VqSearch, avx2, true, false);
BENCHMARK_CAPTURE(BM_VqSearch, avx2_nearest, true, true);
BENCHMARK(BM_MemcpyCodebook);

}  // namespace
