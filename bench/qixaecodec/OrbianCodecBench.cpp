// The neural codec through the codec library per 20 ms frame at 48 kHz,
// encode and decode in both kernel sets, beside the peers called directly:
// Opus at 6 and 12 kbit/s (complexity 5 and 10, 48 kHz) and, when the build
// found it, codec2 at 3200 bit/s (its own 8 kHz). Ratios ours/peer time
// (below 1 is faster) are read off these lines; the aim is one encoder plus
// 20 decoders under one core in the AVX2 form (BM_OneEncoderTwentyDecoders:
// core_share = time per 20 ms of audio / 20 ms, below 1 fits). Also: payload
// bytes per level and depth (from the codec's own packets), and model loads
// (a whole file, and the call every channel makes once it is loaded).
// Weights: tnmodel's "vq" fill (untrained; speed does not depend on values).
// An AVX2 run on a CPU without AVX2 and FMA is skipped.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef QIX_HAVE_CODEC2
#include <codec2.h>
#endif

#include "foundation/CpuFeatures.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "speechcodec/api/codec_registration.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_model_writer.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;  // 20 ms
constexpr int kFrames = 50;

std::vector<int16_t> Speechlike(int rate, int frames, int frame) {
    // Harmonics of a gliding pitch under a syllable-rate envelope.
    std::vector<int16_t> v(static_cast<size_t>(frame) * frames);
    double phase = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double f0 = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / rate;
        double s = 0;
        for (int h = 1; h <= 12 && h * f0 < rate / 2; ++h) s += std::sin(h * phase) / h;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        v[i] = static_cast<int16_t>(4000 * env * s);
    }
    return v;
}

const std::string& ModelFile() {
    static const std::string path = [] {
        std::string p = "/tmp/bench_orbian_model_" + std::to_string(::getpid()) + ".tnm";
        tnmodel::FileBuilder file;
        for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
            const auto model = static_cast<codec_model_index>(m);
            std::vector<unsigned char> image(codec_tensor_table.models[m].size);
            tnmodel::FillModel(model, {tnmodel::Fill::kConsistentVq, 0.0f, 11}, image.data());
            tnmodel::AddModelChunk(file, model, image.data());
        }
        tnmodel::WriteBytes(p, file.Bytes());
        return p;
    }();
    return path;
}

bool Ready() {
    static const bool ok = [] {
        codec_register_with_codec_library();
        const int r = Tessarine_Load_Model_File(ModelFile().c_str(), 0, 0, 0);
        return (r & 0x8000) == 0;
    }();
    return ok;
}

bool Skip(benchmark::State& state, bool avx2) {
    if (!Ready()) {
        state.SkipWithError("model not loaded");
        return true;
    }
    if (avx2 && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2+FMA");
        return true;
    }
    return false;
}

IQixAECodec* MakeCodec(int pltype) {
    tagQixAECodecInst row;
    QixAECodecTableFill(pltype == 105 ? 10 : 11, &row);
    IQixAECodec* c = nullptr;
    CreateQixAECodecInstanceWithCID(&c, row, 1, 0);
    return c;
}

tagQixAEEncodePara EncPara(bool avx2, uint32_t bitRate) {
    tagQixAEEncodePara p;
    std::memset(&p, 0, sizeof p);
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    p.nSampleRate = kRate;
    p.nBitRate = bitRate;
    p.nFrameMs = 20;
    p.bAVX2 = avx2 ? 1 : 0;
    return p;
}

tagQixAEDecodePara DecPara(bool avx2) { return {1, 16, kRate, 20, static_cast<uint8_t>(avx2 ? 1 : 0), 1, 0, 0}; }

// One 20 ms frame f of pcm into pk (room for any packet); the packet's bytes.
uint32_t EncodeFrame(IQixAECodec* enc, const std::vector<int16_t>& pcm, int f, uint8_t* pk) {
    uint32_t n = 0, type = 0;
    float level = 0;
    enc->Encode(reinterpret_cast<const uint8_t*>(&pcm[static_cast<size_t>(f) * kFrame]), kFrame * 2, pk, 200, &n, &level,
                &type);
    return n;
}

void DecodeRecord(IQixAECodec* dec, const std::vector<uint8_t>& record, std::vector<int16_t>& out) {
    uint32_t bytes = 0;
    int value = 0;
    dec->Decode(record.data(), static_cast<uint32_t>(record.size()), reinterpret_cast<uint8_t*>(out.data()), kFrame * 2,
                &bytes, &value, 0, nullptr, 0, 0, {});
}

// Records of a run of frames (the primary of each packet), for decoding.
std::vector<std::vector<uint8_t>> Records(const std::vector<int16_t>& pcm) {
    std::vector<std::vector<uint8_t>> out;
    IQixAECodec* enc = MakeCodec(106);
    tagQixAEEncodePara p = EncPara(false, 6000);
    enc->InitEncoder(&p);
    for (int f = 0; f < kFrames; ++f) {
        uint8_t pk[200];
        const uint32_t n = EncodeFrame(enc, pcm, f, pk);
        out.emplace_back(pk + 1, pk + n);  // ULP without FEC: header + one record
    }
    DestroyQixAECodecInstance(enc);
    return out;
}

void BM_OrbianEncode(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (Skip(state, avx2)) return;
    const auto pcm = Speechlike(kRate, kFrames, kFrame);
    IQixAECodec* enc = MakeCodec(105);
    tagQixAEEncodePara p = EncPara(avx2, 6000);
    if (enc->InitEncoder(&p) != 0) {
        state.SkipWithError("InitEncoder failed");
        DestroyQixAECodecInstance(enc);
        return;
    }
    uint8_t pk[200];
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeFrame(enc, pcm, f, pk));
        f = (f + 1) % kFrames;
    }
    DestroyQixAECodecInstance(enc);
}
BENCHMARK(BM_OrbianEncode)->Arg(0)->Arg(1)->ArgName("avx2");

void BM_OrbianDecode(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (Skip(state, avx2)) return;
    const auto records = Records(Speechlike(kRate, kFrames, kFrame));
    IQixAECodec* dec = MakeCodec(105);
    if (dec->InitDecoder(DecPara(avx2)) != 0) {
        state.SkipWithError("InitDecoder failed");
        DestroyQixAECodecInstance(dec);
        return;
    }
    std::vector<int16_t> out(kFrame);
    int f = 0;
    for (auto _ : state) {
        DecodeRecord(dec, records[f], out);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % kFrames;
    }
    DestroyQixAECodecInstance(dec);
}
BENCHMARK(BM_OrbianDecode)->Arg(0)->Arg(1)->ArgName("avx2");

// The aim: one send channel's encoder and 20 receive channels' decoders per
// 20 ms on one core.
void BM_OneEncoderTwentyDecoders(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (Skip(state, avx2)) return;
    const auto pcm = Speechlike(kRate, kFrames, kFrame);
    const auto records = Records(pcm);
    IQixAECodec* enc = MakeCodec(105);
    tagQixAEEncodePara p = EncPara(avx2, 6000);
    enc->InitEncoder(&p);
    std::vector<IQixAECodec*> decs;
    for (int i = 0; i < 20; ++i) {
        decs.push_back(MakeCodec(105));
        decs.back()->InitDecoder(DecPara(avx2));
    }
    std::vector<int16_t> out(kFrame);
    uint8_t pk[200];
    int f = 0;
    for (auto _ : state) {
        EncodeFrame(enc, pcm, f, pk);
        for (IQixAECodec* d : decs) DecodeRecord(d, records[f], out);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % kFrames;
    }
    state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.020,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    DestroyQixAECodecInstance(enc);
    for (IQixAECodec* d : decs) DestroyQixAECodecInstance(d);
}
BENCHMARK(BM_OneEncoderTwentyDecoders)->Arg(0)->Arg(1)->ArgName("avx2")->Unit(benchmark::kMillisecond);

// Payload bytes of a steady packet per primary level (arg 0) and copy depth
// (arg 1: 0 = ULP without FEC, 1..3 = HP at 0, 10 and 25 % loss).
void BM_PacketBytes(benchmark::State& state) {
    if (Skip(state, false)) return;
    const int level = static_cast<int>(state.range(0));
    const int depth = static_cast<int>(state.range(1));
    const auto pcm = Speechlike(kRate, 4, kFrame);
    IQixAECodec* enc = MakeCodec(depth ? 105 : 106);
    tagQixAEEncodePara p = EncPara(false, static_cast<uint32_t>(level) * 1000);
    enc->InitEncoder(&p);
    const uint32_t loss[] = {0, 0, 10, 25};
    enc->SetParameter({QIXAE_PARAM_NETWORK, loss[depth], 0, 0});
    uint8_t pk[200];
    uint32_t n = 0;
    for (int f = 0; f < 4; ++f) n = EncodeFrame(enc, pcm, f, pk);  // past the first frames, which have fewer copies
    for (auto _ : state) benchmark::DoNotOptimize(n);
    state.counters["bytes"] = n;
    state.counters["kbit_s"] = n * 8 / 20.0;
    DestroyQixAECodecInstance(enc);
}
BENCHMARK(BM_PacketBytes)->ArgsProduct({{1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}})->ArgNames({"level", "depth"})->Iterations(1);

// A whole model file read into the buffers (forced: the first load already
// happened), and the call every channel's SetModelPathInfo makes once every
// model is loaded (no file touched).
void BM_ModelLoad(benchmark::State& state) {
    if (Skip(state, false)) return;
    for (auto _ : state) benchmark::DoNotOptimize(Tessarine_Load_Model_File(ModelFile().c_str(), 0, 0, 1));
    state.counters["file_MB"] = 0;
    if (std::FILE* f = std::fopen(ModelFile().c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        state.counters["file_MB"] = static_cast<double>(std::ftell(f)) / 1e6;
        std::fclose(f);
    }
}
BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond);

void BM_ModelPathWhenLoaded(benchmark::State& state) {
    if (Skip(state, false)) return;
    IQixAECodec* c = MakeCodec(105);
    const std::string path = ModelFile();
    tagQixAECodecModelPathInfo info{path.substr(0, path.rfind('/')), {path.substr(path.rfind('/') + 1)}};
    for (auto _ : state) benchmark::DoNotOptimize(c->SetModelPathInfo(&info));
    DestroyQixAECodecInstance(c);
}
BENCHMARK(BM_ModelPathWhenLoaded);

// Peers, called directly.
void BM_OpusEncode(benchmark::State& state) {
    const int bitRate = static_cast<int>(state.range(0));
    const int complexity = static_cast<int>(state.range(1));
    const auto pcm = Speechlike(kRate, kFrames, kFrame);
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitRate));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    uint8_t pk[1500];
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_encode(enc, &pcm[f * kFrame], kFrame, pk, sizeof pk));
        f = (f + 1) % kFrames;
    }
    opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusEncode)->ArgsProduct({{6000, 12000}, {5, 10}})->ArgNames({"bps", "complexity"});

void BM_OpusDecode(benchmark::State& state) {
    const int bitRate = static_cast<int>(state.range(0));
    const int complexity = static_cast<int>(state.range(1));
    const auto pcm = Speechlike(kRate, kFrames, kFrame);
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitRate));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    std::vector<std::vector<uint8_t>> packets;
    for (int f = 0; f < kFrames; ++f) {
        uint8_t pk[1500];
        const int n = opus_encode(enc, &pcm[f * kFrame], kFrame, pk, sizeof pk);
        packets.emplace_back(pk, pk + (n > 0 ? n : 0));
    }
    opus_encoder_destroy(enc);
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
    opus_decoder_ctl(dec, OPUS_SET_COMPLEXITY(complexity));
    std::vector<int16_t> out(kFrame);
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_decode(dec, packets[f].data(), static_cast<opus_int32>(packets[f].size()),
                                             out.data(), kFrame, 0));
        f = (f + 1) % kFrames;
    }
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusDecode)->ArgsProduct({{6000, 12000}, {5, 10}})->ArgNames({"bps", "complexity"});

#ifdef QIX_HAVE_CODEC2
void BM_Codec2(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    CODEC2* c2 = codec2_create(CODEC2_MODE_3200);
    const int n = codec2_samples_per_frame(c2);  // 160 at 8 kHz: 20 ms
    std::vector<int16_t> pcm = Speechlike(8000, kFrames, n);
    std::vector<unsigned char> bits(static_cast<size_t>(codec2_bytes_per_frame(c2)) * kFrames);
    const size_t bpf = static_cast<size_t>(codec2_bytes_per_frame(c2));
    for (int f = 0; f < kFrames; ++f) codec2_encode(c2, &bits[f * bpf], &pcm[static_cast<size_t>(f) * n]);
    std::vector<int16_t> out(static_cast<size_t>(n));
    int f = 0;
    for (auto _ : state) {
        if (decode)
            codec2_decode(c2, out.data(), &bits[f * bpf]);
        else
            codec2_encode(c2, &bits[f * bpf], &pcm[static_cast<size_t>(f) * n]);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % kFrames;
    }
    codec2_destroy(c2);
}
BENCHMARK(BM_Codec2)->Arg(0)->Arg(1)->ArgName("decode");
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (Ready()) std::remove(ModelFile().c_str());
    return 0;
}
