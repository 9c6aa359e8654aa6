// The pre-denoiser's kernels at every call site of its network, portable and
// AVX2+FMA: time per call and GFLOP/s (2 flops per multiply-add), and each
// half of the network as the sum of its calls (the first half runs in one
// 10 ms encoder call, the second in the next). A twin on a CPU without AVX2
// and FMA is skipped.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "../speechsdk_kernels/KernelBench.h"
#include "speechcodec/kernels/CnnTfSites.h"

namespace {

using cnn_test::TfSite;

// One pool for every buffer: small positive values, so that every counter
// slot holds a large positive integer (a valid counter).
struct Pool {
    std::vector<float> v;
    float *out, *in, *in2, *W, *W2, *s, *b;
    Pool() : v(size_t(2) << 20) {
        std::mt19937 g(1);
        std::uniform_real_distribution<float> d(0.01f, 0.5f);
        for (auto& x : v) x = d(g);
        out = v.data();
        in = out + (1 << 18);
        in2 = in + (1 << 18);
        W = in2 + (1 << 18);
        W2 = W + (1 << 18);
        s = W2 + (1 << 18);
        b = s + (1 << 17);
    }
};

Pool& P() {
    static Pool p;
    return p;
}

using Case = KernelCase<Pool>;

const cnn_kernel_set& Set(bool twin) { return twin ? cnn_kernels_avx2 : cnn_kernels_portable; }

void Run(bool twin, Pool& p, const TfSite& s) { cnn_test::CallTfSite(Set(twin), s, p.out, p.in, p.in2, p.W, p.W2, p.b, p.s); }

std::vector<Case> Cases() {
    std::vector<Case> v;
    double half_flops[2] = {0, 0};
    for (const auto& s : cnn_test::PreDenoiserSites()) {
        const double flops = 2.0 * s.Macs();
        half_flops[s.second_half ? 1 : 0] += flops;
        v.push_back({"denoiser/" + s.Name(), flops, [s](bool t, Pool& p) { Run(t, p, s); }});
    }
    for (int h = 0; h < 2; ++h)
        v.push_back({h ? "denoiser/half2_calls20-42" : "denoiser/half1_calls1-19", half_flops[h], [h](bool t, Pool& p) {
                         for (const auto& s : cnn_test::PreDenoiserSites())
                             if (s.second_half == (h == 1)) Run(t, p, s);
                     }});
    return v;
}

[[maybe_unused]] const int g_registered = RegisterKernelCases(Cases(), &P);

}  // namespace
