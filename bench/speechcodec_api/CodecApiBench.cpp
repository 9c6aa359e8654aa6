// The codec's handles per 10 ms block: an encoder handle at 16 and 48 kHz
// with its toggle-0 and toggle-1 calls timed apart (the pre-denoiser's two
// halves are uneven), in both kernel sets and both sample forms; encoder
// plus decoder handle as a real-time factor (rtf: processing time / audio
// time, below 1 keeps up); and the memory of the static weight buffers and
// of each handle (bytes the allocator hands out for it, measured).
//
// The ratio that matters: AVX2 / portable time of the same row (ours/peer
// time, below 1 is faster), aim 1/3 or below. Weights: the writer's seeded
// random networks and consistent codebooks (the work per call does not
// depend on the values).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/api/codec_encoder_api.h"
#include "speechcodec/api/FilledModels.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

bool Skip(benchmark::State& state, bool avx2) {
    if (avx2 && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2+FMA");
        return true;
    }
    return false;
}

void LoadOnce() {
    static const bool loaded = codecapi_test::LoadFilledModels(5);
    if (!loaded) std::abort();
}

int32_t BlockOf(uint32_t rate) { return rate == 44100 ? 441 : int32_t(rate / 100); }

std::vector<float> Speechlike(int32_t n, int32_t block) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const float t = float(block * n + i) / float(n * 100);
        x[size_t(i)] = 0.3f * std::sin(6.2832f * 180.0f * t) * (0.6f + 0.4f * std::sin(6.2832f * 3.0f * t));
    }
    return x;
}

// Eight successive 16-bit blocks of n samples of the speech-like signal.
std::vector<std::vector<int16_t>> PcmBlocks(int32_t n) {
    std::vector<std::vector<int16_t>> blocks;
    for (int32_t b = 0; b < 8; ++b) {
        const std::vector<float> x = Speechlike(n, b);
        std::vector<int16_t> p(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) p[size_t(i)] = int16_t(x[size_t(i)] * 32767.0f);
        blocks.push_back(p);
    }
    return blocks;
}

uint32_t Flags(bool avx2) { return kCodecFlagLevel | (avx2 ? 0u : kCodecFlagPortable); }

// An encoder (level predictor as asked) and a decoder handle with
// concealment at one rate in one kernel set; aborts when either fails.
struct HandlePair {
    HandlePair(uint32_t rate, bool avx2, bool level)
        : e(Tessarine_Encoder_Initialize(rate, 0, 0, level ? Flags(avx2) : (avx2 ? 0u : kCodecFlagPortable))),
          d(Tessarine_Decoder_Initialize(rate, 0, 0, kCodecFlagConceal | (avx2 ? 0u : kCodecFlagPortable))) {
        if (!e || !d) std::abort();
    }
    ~HandlePair() {
        Tessarine_Decoder_Destroy(d);
        Tessarine_Encoder_Destroy(e);
    }
    HandlePair(const HandlePair&) = delete;
    HandlePair& operator=(const HandlePair&) = delete;
    codec_encoder_handle* e;
    codec_decoder_handle* d;
};

// Args: rate, avx2, float form, toggle (0: the call that runs the
// pre-denoiser's first half, 1: the one that runs its second half).
void BM_EncoderHandle(benchmark::State& state) {
    const uint32_t rate = uint32_t(state.range(0));
    const bool avx2 = state.range(1) != 0, fp = state.range(2) != 0;
    const int toggle = int(state.range(3));
    if (Skip(state, avx2)) return;
    LoadOnce();
    codec_encoder_handle* h = Tessarine_Encoder_Initialize(rate, 0, 0, Flags(avx2));
    if (!h) std::abort();
    const int32_t n = BlockOf(rate);
    const std::vector<float> fx = Speechlike(n, 0);
    std::vector<int16_t> px(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) px[size_t(i)] = int16_t(fx[size_t(i)] * 32767.0f);
    int16_t idx[6];
    auto call = [&] {
        if (fp) Tessarine_Encoder_Process_Block_FP(h, fx.data(), nullptr, idx);
        else Tessarine_Encoder_Process_Block(h, px.data(), nullptr, idx);
        benchmark::DoNotOptimize(idx);
    };
    for (auto _ : state) {
        if (toggle == 1) call();  // the untimed call of the pair runs first
        const auto t0 = std::chrono::steady_clock::now();
        call();
        const auto t1 = std::chrono::steady_clock::now();
        if (toggle == 0) call();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    Tessarine_Encoder_Destroy(h);
}
BENCHMARK(BM_EncoderHandle)
    ->ArgNames({"rate", "avx2", "fp", "toggle"})
    ->ArgsProduct({{16000, 48000}, {0, 1}, {0, 1}, {0, 1}})
    ->UseManualTime();

// One 10 ms block through an encoder and a decoder handle (the decoder fed
// the encoder's indices, level 6, with concealment).
void BM_CodecRoundTrip(benchmark::State& state) {
    const uint32_t rate = uint32_t(state.range(0));
    const bool avx2 = state.range(1) != 0;
    if (Skip(state, avx2)) return;
    LoadOnce();
    const HandlePair h(rate, avx2, true);
    codec_encoder_handle* e = h.e;
    codec_decoder_handle* d = h.d;
    const int32_t n = BlockOf(rate);
    const std::vector<std::vector<int16_t>> blocks = PcmBlocks(n);
    std::vector<int16_t> out(static_cast<size_t>(n));
    int16_t idx[6];
    size_t b = 0;
    for (auto _ : state) {
        Tessarine_Encoder_Process_Block(e, blocks[b].data(), nullptr, idx);
        Tessarine_Decoder_Process_Block(d, idx, out.data(), 6);
        benchmark::DoNotOptimize(out.data());
        b = (b + 1) % blocks.size();
    }
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * 0.01,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CodecRoundTrip)->ArgNames({"rate", "avx2"})->ArgsProduct({{16000, 48000}, {0, 1}});

// Cost per 20 ms of audio (two 10 ms calls, so both encoder toggles and two
// decoder steps), the encoder and the decoder handle timed apart; the
// decoder is fed the encoder's indices at level 6 with concealment. Targets
// at 48 kHz with AVX2+FMA: encode 400 us, decode 100 us (one encoder and 20
// decoders at most 15 % of a core).
void BM_Per20ms(benchmark::State& state) {
    const uint32_t rate = uint32_t(state.range(0));
    const bool avx2 = state.range(1) != 0, decode = state.range(2) != 0;
    if (Skip(state, avx2)) return;
    LoadOnce();
    const HandlePair h(rate, avx2, false);
    codec_encoder_handle* e = h.e;
    codec_decoder_handle* d = h.d;
    const int32_t n = BlockOf(rate);
    const std::vector<std::vector<int16_t>> blocks = PcmBlocks(n);
    std::vector<int16_t> out(static_cast<size_t>(n));
    int16_t idx[2][6];
    size_t b = 0;
    for (auto _ : state) {
        auto encode = [&] {
            for (int k = 0; k < 2; ++k)
                Tessarine_Encoder_Process_Block(e, blocks[b + size_t(k)].data(), nullptr, idx[k]);
        };
        const auto t0 = std::chrono::steady_clock::now();
        if (!decode) encode();
        const auto t1 = std::chrono::steady_clock::now();
        if (decode) encode();
        const auto t2 = std::chrono::steady_clock::now();
        if (decode) {
            for (int k = 0; k < 2; ++k) Tessarine_Decoder_Process_Block(d, idx[k], out.data(), 6);
        }
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(std::chrono::duration<double>(decode ? t3 - t2 : t1 - t0).count());
        b = (b + 2) % blocks.size();
    }
}
BENCHMARK(BM_Per20ms)
    ->ArgNames({"rate", "avx2", "decode"})
    ->ArgsProduct({{48000}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

#ifdef QIX_CODEC_SPEECH_MODEL
// BM_Per20ms's decode on the built speech model (whose decoder weights are
// nearly all zero: AVX2 decoders skip them, same bits), with 1 or 20 decoder
// handles, each fed its own stream of the encoder's indices, round-robin on
// one thread; the encoder's two calls run untimed before each 20 ms, as
// there. Time per 20 ms for all the decoders: at 20 decoders, 200 us is 1 %
// of a core. The seeded models are loaded again after the row.
void BM_Per20msSpeechModel(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    const int32_t decoders = int32_t(state.range(1));
    if (Skip(state, avx2)) return;
    LoadOnce();
    if (codec_model_file_load(QIX_CODEC_SPEECH_MODEL, codec_model_resolve, 0, 0, 1) & 0x8000) std::abort();
    {
        const uint32_t flags = avx2 ? 0u : kCodecFlagPortable;
        codec_encoder_handle* e = Tessarine_Encoder_Initialize(48000, 0, 0, flags);
        std::vector<codec_decoder_handle*> d(static_cast<size_t>(decoders));
        for (auto& h : d) h = Tessarine_Decoder_Initialize(48000, 0, 0, kCodecFlagConceal | flags);
        if (!e) std::abort();
        for (auto* h : d)
            if (!h) std::abort();
        const std::vector<std::vector<int16_t>> blocks = PcmBlocks(480);
        // 64 blocks of indices, each decoder 7 blocks on from the one before.
        std::vector<int16_t> idx(64 * 6);
        for (size_t b = 0; b < 64; ++b) Tessarine_Encoder_Process_Block(e, blocks[b % 8].data(), nullptr, &idx[b * 6]);
        std::vector<int16_t> out(480);
        int16_t scratch[6];
        size_t at = 0;
        for (auto _ : state) {
            for (int k = 0; k < 2; ++k) Tessarine_Encoder_Process_Block(e, blocks[(at + size_t(k)) % 8].data(), nullptr, scratch);
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t k = 0; k < 2; ++k)
                for (size_t j = 0; j < d.size(); ++j)
                    Tessarine_Decoder_Process_Block(d[j], &idx[((at + k + 7 * j) % 64) * 6], out.data(), 6);
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(out.data());
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
            at += 2;
        }
        for (auto* h : d) Tessarine_Decoder_Destroy(h);
        Tessarine_Encoder_Destroy(e);
    }
    if (!codecapi_test::LoadFilledModels(5)) std::abort();
}
BENCHMARK(BM_Per20msSpeechModel)
    ->ArgNames({"avx2", "decoders"})
    ->Args({1, 1})
    ->Args({1, 20})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Encode per 20 ms (two 10 ms blocks at 48 kHz) on the built speech model,
// with and without the level predictor: its pre-denoiser is transparent
// (every weight zero: its layers are written as constants) and its encoder
// network's weights nearly all zero (AVX2 encoders skip them), same bits.
// Target at 48 kHz with AVX2+FMA: 400 us. The seeded models are loaded again
// after the row.
void BM_EncodePer20msSpeechModel(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0, level = state.range(1) != 0;
    if (Skip(state, avx2)) return;
    LoadOnce();
    if (codec_model_file_load(QIX_CODEC_SPEECH_MODEL, codec_model_resolve, 0, 0, 1) & 0x8000) std::abort();
    {
        const uint32_t flags = (avx2 ? 0u : kCodecFlagPortable) | (level ? kCodecFlagLevel : 0u);
        codec_encoder_handle* e = Tessarine_Encoder_Initialize(48000, 0, 0, flags);
        if (!e) std::abort();
        const std::vector<std::vector<int16_t>> blocks = PcmBlocks(480);
        int16_t idx[6];
        size_t at = 0;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t k = 0; k < 2; ++k) Tessarine_Encoder_Process_Block(e, blocks[(at + k) % 8].data(), nullptr, idx);
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(idx);
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
            at += 2;
        }
        Tessarine_Encoder_Destroy(e);
    }
    if (!codecapi_test::LoadFilledModels(5)) std::abort();
}
BENCHMARK(BM_EncodePer20msSpeechModel)
    ->ArgNames({"avx2", "level"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#endif

// Bytes in use at the allocator, for the handle-memory rows.
size_t InUse() { return mallinfo2().uordblks; }

// Memory, as counters (bytes): the six static weight buffers, and what one
// encoder handle (with level predictor) and one decoder handle (with
// concealment) allocate at each rate, the first of each kind with the
// packed weights its kind shares, and a further decoder without them.
// Timing is meaningless here.
void BM_Memory(benchmark::State& state) {
    const uint32_t rate = uint32_t(state.range(0));
    LoadOnce();
    double enc = 0, dec = 0, more = 0;
    for (auto _ : state) {
        const size_t a = InUse();
        codec_encoder_handle* e = Tessarine_Encoder_Initialize(rate, 0, 0, kCodecFlagLevel);
        const size_t b = InUse();
        codec_decoder_handle* d = Tessarine_Decoder_Initialize(rate, 0, 0, kCodecFlagConceal);
        const size_t c = InUse();
        codec_decoder_handle* d2 = Tessarine_Decoder_Initialize(rate, 0, 0, kCodecFlagConceal);
        const size_t f = InUse();
        if (!e || !d || !d2) std::abort();
        enc = double(b - a);
        dec = double(c - b);
        more = double(f - c);
        Tessarine_Decoder_Destroy(d2);
        Tessarine_Decoder_Destroy(d);
        Tessarine_Encoder_Destroy(e);
    }
    double weights = 0;
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) weights += double(codec_tensor_table.models[codec_model_index(m)].size);
    state.counters["weights_bytes"] = weights;
    state.counters["encoder_handle_bytes"] = enc;
    state.counters["decoder_handle_bytes"] = dec;
    state.counters["further_decoder_bytes"] = more;
}
BENCHMARK(BM_Memory)->ArgNames({"rate"})->Arg(16000)->Arg(48000)->Iterations(3);

}  // namespace
