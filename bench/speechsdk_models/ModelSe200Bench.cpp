// The 200-size denoiser per 20 ms model frame at 16 kHz (320 samples, four
// spectra), both forms: the forward pass, the whole process step and its
// two 10 ms parts, the
// analysis and filter synthesis alone (with their share of the process
// step), the pass-through step, create and bind, and the state and weight
// bytes. Weights: the parity fixtures' seeded table (every layer busy, no
// denormals). Ratios to read: AVX2/portable time (below 1: the twin is
// faster); ours/PyTorch per 20 ms against tools/nnmirror/bench_torch.py.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ModelBench.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/ParityWeights.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_filter_160.h"

namespace {

constexpr int kFrames = 250;  // 5 s of input, cycled
constexpr uint32_t kSeed = 0x5E200001u;
constexpr double kGain = 3.0;

bool FormRuns(benchmark::State& state, int form) {
    if (form == kNnFormAvx2 && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA here");
        return false;
    }
    return true;
}

void UseSeededWeights() { static const float* table = parity::UseNewTable(se200_network(), kSeed, kGain); (void)table; }

// Noise plus a gliding tone, 16 kHz.
const std::vector<float>& Audio() {
    static const std::vector<float> x = [] {
        std::vector<float> v(static_cast<size_t>(kFrames) * kNnModelFrame);
        parity::Xorshift32 rng{12345};
        double ph = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            ph += 2 * M_PI * (300.0 + 200.0 * std::sin(static_cast<double>(i) / 16000.0)) / 16000.0;
            v[i] = 0.05f * rng.Uniform() + static_cast<float>(0.3 * std::sin(ph));
        }
        return v;
    }();
    return x;
}

// The four spectra per frame the process step would give the network.
const std::vector<float>& Spectra() {
    static const std::vector<float> s = [] {
        const std::vector<float>& x = Audio();
        std::vector<float> v(static_cast<size_t>(kFrames) * kSe200InputFloats);
        std::vector<float> block(400, 0.0f), work(160);
        for (int f = 0; f < kFrames; ++f) {
            std::memmove(block.data(), block.data() + 320, 80 * sizeof(float));
            std::memcpy(block.data() + 80, &x[static_cast<size_t>(f) * kNnModelFrame], 320 * sizeof(float));
            se_stft_analyze_160_x4(block.data(), &v[static_cast<size_t>(f) * kSe200InputFloats], work.data());
        }
        return v;
    }();
    return s;
}

void BM_Se200Forward(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(state, form)) return;
    UseSeededWeights();
    const std::vector<float>& in = Spectra();
    void* st = std::aligned_alloc(32, static_cast<size_t>(se200_state_size()));
    std::memset(st, 0, static_cast<size_t>(se200_state_size()));
    std::vector<float> out(kSe200OutputFloats);
    auto fwd = form == kNnFormAvx2 ? se200_forward_avx2 : se200_forward;
    modelbench::RunFrames(state, [&](size_t i) {
        fwd(out.data(), &in[(i % kFrames) * kSe200InputFloats], st, 0, 0);
        benchmark::DoNotOptimize(out.data());
    });
    std::free(st);
}
BENCHMARK(BM_Se200Forward)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct Model {
    explicit Model(int form) {
        se_set_avx2(form);
        m = se200_create(0, 0);
    }
    ~Model() { se_model_destroy(m); }
    nn_model* m;
};

enum class Step { kProcess, kSplit, kPassthrough };

// The process step per frame; the 10 ms split alternates the first part
// (mode 1: input, analysis, layers before the split) and the second (mode 2:
// the rest, synthesis), each iteration against 10 ms, so p50 and p99 show
// whether the halves balance; the passthrough after 8 frames that give it a
// filter to freeze.
void Steps(benchmark::State& state, Step kind) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(state, form)) return;
    UseSeededWeights();
    Model model(form);
    const std::vector<float>& x = Audio();
    std::vector<float> out(kNnModelFrame);
    for (int f = 0; f < 8; ++f) model.m->process(model.m, &x[static_cast<size_t>(f) * kNnModelFrame], out.data(), 3);
    const bool split = kind == Step::kSplit;
    const nn_model_step_fn step = kind == Step::kPassthrough ? model.m->passthrough : model.m->process;
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            const size_t frame = (split ? i / 2 : i) % kFrames;
            step(model.m, &x[frame * kNnModelFrame], out.data(), split ? (i % 2 == 0 ? 1 : 2) : 3);
            benchmark::DoNotOptimize(out.data());
        },
        split ? modelbench::kFrameSeconds / 2 : modelbench::kFrameSeconds);
}

void BM_Se200Process(benchmark::State& state) { Steps(state, Step::kProcess); }
BENCHMARK(BM_Se200Process)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Se200ProcessSplit(benchmark::State& state) { Steps(state, Step::kSplit); }
BENCHMARK(BM_Se200ProcessSplit)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Se200Passthrough(benchmark::State& state) { Steps(state, Step::kPassthrough); }
BENCHMARK(BM_Se200Passthrough)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The analysis and the 160-tap filter synthesis of one frame, as the process
// step calls them; `share` is their time over a process step's, both timed
// here on the same input.
void BM_Se200Transforms(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(state, form)) return;
    UseSeededWeights();
    const std::vector<float>& x = Audio();
    const std::vector<float>& spectra = Spectra();
    auto analyze = form == kNnFormAvx2 ? se_stft_analyze_160_x4_avx2 : se_stft_analyze_160_x4;
    auto filter = form == kNnFormAvx2 ? se_stft_filter_160_x4_avx2 : se_stft_filter_160_x4;
    std::vector<float> hist(560, 0.0f), spectrum(kSe200OutputFloats), out(kNnModelFrame), filters(320, 0.0f),
        work(322);
    int32_t pos = 0;
    auto transforms = [&](size_t i) {
        std::memcpy(hist.data() + 240, &x[(i % kFrames) * kNnModelFrame], 320 * sizeof(float));
        analyze(hist.data() + 80, spectrum.data(), work.data());
        // Gains of the network's size and range: this frame's spectra.
        std::memcpy(spectrum.data(), &spectra[(i % kFrames) * kSe200InputFloats], kSe200InputFloats * sizeof(float));
        pos = filter(spectrum.data(), hist.data(), out.data(), filters.data(), pos, work.data());
        benchmark::DoNotOptimize(out.data());
    };
    modelbench::RunFrames(state, transforms);
    // Share: the same work against whole process steps, interleaved.
    Model model(form);
    double t_tr = 0, t_pr = 0;
    for (int i = 0; i < 400; ++i) {
        const auto a = std::chrono::steady_clock::now();
        transforms(static_cast<size_t>(i));
        const auto b = std::chrono::steady_clock::now();
        model.m->process(model.m, &x[static_cast<size_t>(i % kFrames) * kNnModelFrame], out.data(), 3);
        const auto c = std::chrono::steady_clock::now();
        t_tr += std::chrono::duration<double>(b - a).count();
        t_pr += std::chrono::duration<double>(c - b).count();
    }
    state.counters["share"] = t_tr / t_pr;
}
BENCHMARK(BM_Se200Transforms)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Create (the weight table is built at the program's first creation, not
// here) and destroy; bind alone (clears the state); the sizes.
void BM_Se200Create(benchmark::State& state) {
    se_set_avx2(0);
    for (auto _ : state) {
        nn_model* m = se200_create(0, 0);
        benchmark::DoNotOptimize(m);
        se_model_destroy(m);
    }
    nn_network& net = se200_network();
    state.counters["state_bytes"] = se200_state_size();
    state.counters["weight_bytes"] = static_cast<double>(net.plan.table_bytes);
}
BENCHMARK(BM_Se200Create)->Unit(benchmark::kMicrosecond);

void BM_Se200Bind(benchmark::State& state) {
    se_set_avx2(0);
    nn_model* m = se200_create(0, 0);
    for (auto _ : state) {
        se200_bind(m, 0, 0);
        benchmark::ClobberMemory();
    }
    se_model_destroy(m);
}
BENCHMARK(BM_Se200Bind)->Unit(benchmark::kMicrosecond);

}  // namespace
