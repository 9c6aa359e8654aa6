// 20 ms Opus frames at 48 kHz through the codec layer against libopus called
// directly with the same settings. The *Ratio benchmarks time both in the
// same loop and report overhead_pct = 100 * (layer time / direct time - 1):
// below 0 the layer is faster; the target is under 5. BM_Repacketize times
// the receive road's split of one three-frame packet, with the memory of
// handed-on frames full.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAERateConverter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;
constexpr int kFrames = 50;

// Returns one second of mono signal, 50 frames of 960 samples. It uses no random numbers, so the
// layer and the direct library are given the same input in every benchmark.
std::vector<int16_t> Speechlike() {
    // Harmonics of a gliding pitch under a syllable-rate envelope.
    std::vector<int16_t> v(kFrame * kFrames);
    // The phase is summed step by step because the pitch moves; taking sin(2 * pi * f0 * t) with a
    // changing f0 would give a different, wrongly gliding pitch.
    double phase = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        double t = static_cast<double>(i) / kRate;
        // Swings between 80 and 160 Hz.
        double f0 = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / kRate;
        double s = 0;
        // The highest harmonic is 12 * 160 = 1920 Hz, far below half the sample rate, so no
        // aliasing check is needed.
        for (int h = 1; h <= 12; ++h) s += std::sin(h * phase) / h;
        double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        // The weights 1/h sum to about 3.1 over 12 harmonics, so the peak stays below 4000 * 3.11
        // = 12440 and fits 16 bits.
        v[i] = static_cast<int16_t>(4000 * env * s);
    }
    return v;
}

tagQixAEEncodePara Para() {
    tagQixAEEncodePara p;
    // Every field not assigned below stays zero.
    std::memset(&p, 0, sizeof p);
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    p.nSampleRate = kRate;
    p.nEncoderSampleRate = kRate;
    p.nBitRate = 60000;
    p.nComplexity = 5;
    p.nApplication = OPUS_APPLICATION_VOIP;
    p.nFrameMs = 20;
    p.nParam32 = 100;
    p.bInbandFEC = 1;
    p.nEncodeMode = OPUS_APPLICATION_VOIP;
    p.nBandwidth = OPUS_BANDWIDTH_FULLBAND;
    p.nVBR = 1;
    return p;
}

// libopus set up the way the layer sets it up for Para().
OpusEncoder* DirectEncoder() {
    int err = 0;
    OpusEncoder* e = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    // These settings mirror Para(). A value changed in one place must be changed in the other, or
    // the overhead figure compares two different amounts of encoding work.
    opus_encoder_ctl(e, OPUS_SET_BITRATE(60000));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
    // libopus adds in-band FEC only when it expects some packet loss, so the FEC switch above
    // would have no effect with a loss of 0.
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(e, OPUS_SET_DTX(0));
    opus_encoder_ctl(e, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
    opus_encoder_ctl(e, OPUS_SET_VBR(1));
    opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    return e;
}

// Makes an instance ready for one direction only: the encoder set up from Para(), or a decoder for
// 48 kHz mono. The caller owns it and gives it back with DestroyQixAECodecInstance.
IQixAECodec* LayerCodec(bool encoder) {
    tagQixAECodecInst c;
    QixAECodecTableFill(4, &c);
    IQixAECodec* codec = nullptr;
    CreateQixAECodecInstanceWithCID(&codec, c, 1, 0);
    if (encoder) {
        tagQixAEEncodePara p = Para();
        codec->InitEncoder(&p);
    } else {
        tagQixAEDecodePara d{1, 16, kRate, 20, 0, 0, 0, 0};
        codec->InitDecoder(d);
    }
    return codec;
}

// Encodes the whole signal in order with one directly driven encoder, so packet f depends on the
// frames before it. Both decode paths then work on identical bytes, whatever the layer's own
// encoder does.
std::vector<std::vector<uint8_t>> Packets(const std::vector<int16_t>& pcm) {
    OpusEncoder* e = DirectEncoder();
    std::vector<std::vector<uint8_t>> out;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> p(1500);
        // Cuts the 1500-byte buffer down to the length opus_encode returned, since the decoders
        // take the packet size from the vector.
        p.resize(opus_encode(e, &pcm[f * kFrame], kFrame, p.data(), 1500));
        out.push_back(p);
    }
    opus_encoder_destroy(e);
    return out;
}

using Clock = std::chrono::steady_clock;

void BM_EncodeLayer(benchmark::State& state) {
    auto pcm = Speechlike();
    IQixAECodec* codec = LayerCodec(true);
    uint8_t out[1500];
    int f = 0;
    for (auto _ : state) {
        uint32_t bytes = 0, type = 0;
        float level = 0;
        // The input length is in bytes: 960 samples of 16 bits are 1920.
        codec->Encode(reinterpret_cast<const uint8_t*>(&pcm[f * kFrame]), kFrame * 2, out,
                      sizeof out, &bytes, &level, &type);
        benchmark::DoNotOptimize(bytes);
        // Only the input wraps after 50 frames; the encoder keeps its state and treats frame 0 as
        // following frame 49.
        f = (f + 1) % kFrames;
    }
    DestroyQixAECodecInstance(codec);
}
BENCHMARK(BM_EncodeLayer);

void BM_EncodeDirect(benchmark::State& state) {
    auto pcm = Speechlike();
    OpusEncoder* e = DirectEncoder();
    uint8_t out[1500];
    int f = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_encode(e, &pcm[f * kFrame], kFrame, out, sizeof out));
        f = (f + 1) % kFrames;
    }
    opus_encoder_destroy(e);
}
BENCHMARK(BM_EncodeDirect);

void BM_DecodeLayer(benchmark::State& state) {
    auto pkts = Packets(Speechlike());
    IQixAECodec* codec = LayerCodec(false);
    // Room in bytes for 6000 samples, the same as the direct decoder's buffer.
    std::vector<uint8_t> out(12000);
    int f = 0;
    for (auto _ : state) {
        uint32_t bytes = 0;
        int value = 0;
        codec->Decode(pkts[f].data(), static_cast<uint32_t>(pkts[f].size()), out.data(),
                      static_cast<uint32_t>(out.size()), &bytes, &value, 0, nullptr, 0, 0, {});
        benchmark::DoNotOptimize(bytes);
        f = (f + 1) % kFrames;
    }
    DestroyQixAECodecInstance(codec);
}
BENCHMARK(BM_DecodeLayer);

void BM_DecodeDirect(benchmark::State& state) {
    auto pkts = Packets(Speechlike());
    int err = 0;
    OpusDecoder* d = opus_decoder_create(kRate, 1, &err);
    std::vector<int16_t> out(6000);
    int f = 0;
    for (auto _ : state) {
        // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last; these packets
        // fill 960. The final 0 asks for a normal decode, not for FEC data.
        benchmark::DoNotOptimize(opus_decode(d, pkts[f].data(), static_cast<opus_int32>(pkts[f].size()),
                                             out.data(), 5760, 0));
        f = (f + 1) % kFrames;
    }
    opus_decoder_destroy(d);
}
BENCHMARK(BM_DecodeDirect);

// Both paths in one loop, interleaved frame by frame, so clock and cache
// drift hit both alike.
void BM_EncodeRatio(benchmark::State& state) {
    auto pcm = Speechlike();
    IQixAECodec* codec = LayerCodec(true);
    // Each path has its own encoder, and f moves on only after both have run, so both states see
    // the same sequence of frames.
    OpusEncoder* e = DirectEncoder();
    uint8_t out[1500];
    Clock::duration layer{}, direct{};
    int f = 0;
    // Counts iterations to choose the order: odd counts run the layer first, even counts the
    // library.
    unsigned n = 0;
    for (auto _ : state) {
        auto viaLayer = [&] {
            // The clock is read inside each path, so its cost is added to both sums alike.
            auto t0 = Clock::now();
            uint32_t bytes = 0, type = 0;
            // The level pointer is null here, whereas BM_EncodeLayer asks for the level.
            codec->Encode(reinterpret_cast<const uint8_t*>(&pcm[f * kFrame]), kFrame * 2, out,
                          sizeof out, &bytes, nullptr, &type);
            layer += Clock::now() - t0;
        };
        auto viaLibrary = [&] {
            auto t0 = Clock::now();
            benchmark::DoNotOptimize(opus_encode(e, &pcm[f * kFrame], kFrame, out, sizeof out));
            direct += Clock::now() - t0;
        };
        // Alternate which goes first: the second runs with the first's cache misses.
        if (++n & 1) {
            viaLayer();
            viaLibrary();
        } else {
            viaLibrary();
            viaLayer();
        }
        f = (f + 1) % kFrames;
    }
    // Both sums are in the same clock ticks, so the unit cancels: 105 against 100 gives 5. The
    // benchmark's own time column covers both calls together and says nothing about the overhead.
    state.counters["overhead_pct"] =
        100.0 * (static_cast<double>(layer.count()) / static_cast<double>(direct.count()) - 1.0);
    DestroyQixAECodecInstance(codec);
    opus_encoder_destroy(e);
}
BENCHMARK(BM_EncodeRatio);

void BM_DecodeRatio(benchmark::State& state) {
    auto pkts = Packets(Speechlike());
    IQixAECodec* codec = LayerCodec(false);
    int err = 0;
    // A second decoder, because decoding changes the decoder's state; sharing one would feed it
    // each packet twice.
    OpusDecoder* d = opus_decoder_create(kRate, 1, &err);
    std::vector<uint8_t> out(12000);
    std::vector<int16_t> pcm(6000);
    Clock::duration layer{}, direct{};
    int f = 0;
    unsigned n = 0;
    for (auto _ : state) {
        auto viaLayer = [&] {
            auto t0 = Clock::now();
            uint32_t bytes = 0;
            int value = 0;
            codec->Decode(pkts[f].data(), static_cast<uint32_t>(pkts[f].size()), out.data(),
                          static_cast<uint32_t>(out.size()), &bytes, &value, 0, nullptr, 0, 0, {});
            layer += Clock::now() - t0;
        };
        auto viaLibrary = [&] {
            auto t0 = Clock::now();
            benchmark::DoNotOptimize(opus_decode(d, pkts[f].data(),
                                                 static_cast<opus_int32>(pkts[f].size()),
                                                 pcm.data(), 5760, 0));
            direct += Clock::now() - t0;
        };
        // The order alternates as in BM_EncodeRatio, so neither path always finds the packet
        // already in the cache.
        if (++n & 1) {
            viaLayer();
            viaLibrary();
        } else {
            viaLibrary();
            viaLayer();
        }
        f = (f + 1) % kFrames;
    }
    state.counters["overhead_pct"] =
        100.0 * (static_cast<double>(layer.count()) / static_cast<double>(direct.count()) - 1.0);
    DestroyQixAECodecInstance(codec);
    opus_decoder_destroy(d);
}
BENCHMARK(BM_DecodeRatio);

// The media-rate change inside the codecs, one 20 ms block per iteration
// (G.711 at a 48 kHz media rate runs 48000 -> 8000 and back; Opus at
// 44.1 kHz runs 44100 <-> 48000).
void BM_RateChange(benchmark::State& state) {
    const int in = static_cast<int>(state.range(0)), out = static_cast<int>(state.range(1));
    CQixAERateConverter conv;
    // in / 50 is 20 ms of input: 960 samples at 48000, 882 at 44100, 160 at 8000. Init comes
    // before MaxOutput, which then sizes dst for the converter's rates.
    conv.Init(in, out, in / 50);
    std::vector<int16_t> src(in / 50), dst(conv.MaxOutput(in / 50));
    // The step is fixed per sample, not per second, so the tone is about 382 Hz at 48000 and 64 Hz
    // at 8000. The same block is fed every time, which suits timing but not a quality measurement.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    for (auto _ : state) {
        int n = conv.Process(src.data(), static_cast<int>(src.size()), dst.data(), static_cast<int>(dst.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_RateChange)->Args({48000, 8000})->Args({8000, 48000})->Args({44100, 48000})->Args({48000, 44100});

void BM_Repacketize(benchmark::State& state) {
    auto frames = Packets(Speechlike());
    // Three frames a packet, as a sender bundling 60 ms would.
    std::vector<std::vector<uint8_t>> pkts;
    OpusRepacketizer* rp = opus_repacketizer_create();
    // 50 frames give 16 packets; the last two frames do not fill a packet and are left out.
    for (size_t i = 0; i + 3 <= frames.size(); i += 3) {
        // Clears the frames of the previous packet; without it they would be bundled again.
        opus_repacketizer_init(rp);
        // The repacketizer keeps pointers to the added data, not copies, so frames must stay alive
        // and unchanged until opus_repacketizer_out has written the packet.
        for (size_t k = i; k < i + 3; ++k)
            opus_repacketizer_cat(rp, frames[k].data(), static_cast<opus_int32>(frames[k].size()));
        std::vector<uint8_t> p(4000);
        p.resize(static_cast<size_t>(opus_repacketizer_out(rp, p.data(), static_cast<opus_int32>(p.size()))));
        pkts.push_back(p);
    }
    opus_repacketizer_destroy(rp);
    IQixAERepacketizer* r = nullptr;
    CreateQixAERepacketizerInstance(&r, 101, 0x13);
    r->Initialize({5000, 48000, 20, 120, 1});
    size_t handed = 0;
    // The callback captures this pointer by value, so any copy of it still adds to the one
    // counter. handed must outlive every Repacketize call.
    size_t* pHanded = &handed;
    QixAERepacketizeCallback cb = [pHanded](const uint8_t*, uint32_t n, uint16_t, uint32_t, uint8_t, void*) {
        *pHanded += n;
    };
    // Shared by the warm-up and the timed loop, so the sequence numbers run on from 400 without a
    // gap. Each packet covers 3 * 960 = 2880 samples, hence the timestamp step.
    uint16_t seq = 0;
    // 400 packets of three frames are 1200 frames, more than twice what the memory holds, so
    // timing starts with it full.
    for (int i = 0; i < 400; ++i, ++seq)  // fill the memory (512 frames)
        r->Repacketize(0, 1, seq, seq * 2880u, static_cast<uint32_t>(pkts[seq % pkts.size()].size()),
                       pkts[seq % pkts.size()].data(), 0, cb);
    for (auto _ : state) {
        const auto& p = pkts[seq % pkts.size()];
        r->Repacketize(0, 1, seq, seq * 2880u, static_cast<uint32_t>(p.size()), p.data(), 0, cb);
        // Moves on every time, so that a packet is not offered again under the number just used.
        ++seq;
    }
    // Reading the byte total here keeps the callback's additions from being optimised away.
    benchmark::DoNotOptimize(handed);
    DestroyQixAERepacketizerInstance(r);
}
BENCHMARK(BM_Repacketize);

}  // namespace

BENCHMARK_MAIN();
