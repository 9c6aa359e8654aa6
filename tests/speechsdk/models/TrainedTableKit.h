#pragma once
// What the trained tables' tests share: reading the committed files beside
// the models and the fixtures, SHA-256 (FIPS 180-4) for the README's
// record, the weight file's header (tools/sdk_train/export.py), the
// trained clips (the parity fixtures' format, seed and gain 0) and the
// denoisers' checks on them (both forms against the tool, the SI-SDR floor).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/frame/nn_weight_file.h"
#include "speechsdk/models/vad/conv1d_net.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/SanitizerBuild.h"
#include "support/SignalMetrics.h"
#include "NetTestKit.h"

namespace trained_test {

// From the build (definitions, not __FILE__: the compiler cache shares
// objects between checkouts).
inline std::string ModelDir() { return QIX_MODEL_SOURCES; }
inline std::string FixtureDir() { return QIX_MODEL_FIXTURES; }

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return data;
    uint8_t buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

inline std::string Sha256Hex(const std::vector<uint8_t>& msg) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> m = msg;
    const uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t at = 0; at < m.size(); at += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(m[at + 4 * i]) << 24 | static_cast<uint32_t>(m[at + 4 * i + 1]) << 16 |
                   static_cast<uint32_t>(m[at + 4 * i + 2]) << 8 | m[at + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t v[8];
        std::copy(h, h + 8, v);
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) +
                                ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
            const uint32_t t2 = (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) +
                                ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            std::copy_backward(v, v + 7, v + 8);
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
    char hex[65];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
    return std::string(hex, 64);
}

inline uint64_t Fnv1a64(const std::string& s) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

template <typename T>
T Le(const std::vector<uint8_t>& d, size_t at) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(d[at + i]) << (8 * i));
    return v;
}

// The 32-byte header: magic, version, float count, header bytes, the hash
// of the layer-table text the exporter wrote (built by the caller from the
// network's own table).
inline void ExpectHeader(const std::vector<uint8_t>& file, int32_t floats, const std::string& layer_text) {
    ASSERT_EQ(file.size(), static_cast<size_t>(QIX_WEIGHT_FILE_HEADER_BYTES) + 4u * static_cast<size_t>(floats));
    EXPECT_EQ(std::memcmp(file.data(), "QXNW", 4), 0);
    EXPECT_EQ(Le<uint32_t>(file, 4), static_cast<uint32_t>(QIX_WEIGHT_FILE_VERSION));
    EXPECT_EQ(Le<uint32_t>(file, 8), static_cast<uint32_t>(floats));
    EXPECT_EQ(Le<uint32_t>(file, 12), static_cast<uint32_t>(QIX_WEIGHT_FILE_HEADER_BYTES));
    EXPECT_EQ(Le<uint64_t>(file, 16), Fnv1a64(layer_text)) << "made for another layer table";
}

// A change detector: "<file> SHA-256: <hex>" in the model folder's README.
inline void ExpectReadmeSha256(const std::string& folder, const std::string& name) {
    const std::vector<uint8_t> file = ReadAll(ModelDir() + folder + name);
    const std::vector<uint8_t> readme = ReadAll(ModelDir() + folder + "README.md");
    const std::string text(readme.begin(), readme.end());
    const std::string key = name + " SHA-256: ";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << "README.md records no SHA-256 of " << name;
    EXPECT_EQ(text.substr(at + key.size(), 64), Sha256Hex(file));
}

// A trained table's clip: header "nnparity 1 net=<net> seed=0 gain=0
// calls=<n> in=<in> out=<out>", then the inputs and the tool's outputs.
struct Clip {
    int calls = 0;
    std::vector<float> inputs, outputs;
};

inline bool LoadClip(const std::string& file, const std::string& net, int in, int out, Clip* c, std::string* why) {
    const std::vector<uint8_t> fx = ReadAll(FixtureDir() + file + ".parity");
    const auto nl = std::find(fx.begin(), fx.end(), '\n');
    int got_in = 0, got_out = 0;
    const std::string head(fx.begin(), nl);
    const std::string want = "nnparity 1 net=" + net + " seed=0 gain=0 calls=%d in=%d out=%d";
    if (nl == fx.end() || std::sscanf(head.c_str(), want.c_str(), &c->calls, &got_in, &got_out) != 3 ||
        got_in != in || got_out != out || c->calls <= 0) {
        *why = "missing or malformed fixture " + file + ": " + head;
        return false;
    }
    const size_t n_in = static_cast<size_t>(c->calls) * static_cast<size_t>(in);
    const size_t n_out = static_cast<size_t>(c->calls) * static_cast<size_t>(out);
    const size_t body = static_cast<size_t>(nl - fx.begin()) + 1;
    if (fx.size() != body + 4 * (n_in + n_out)) {
        *why = "fixture " + file + " differs in size from its header";
        return false;
    }
    c->inputs.resize(n_in);
    c->outputs.resize(n_out);
    std::memcpy(c->inputs.data(), fx.data() + body, 4 * n_in);
    std::memcpy(c->outputs.data(), fx.data() + body + 4 * n_in, 4 * n_out);
    return true;
}

// The exporter's layer-table text of a 1-D network (tools/sdk_train/export.py),
// built from the network's own table and plan.
inline std::string C1LayerTableText(const c1_network& n) {
    const c1_net& net = *n.net;
    char line[256];
    std::snprintf(line, sizeof line, "c1 %s %d\n", net.name, n.plan.weight_floats);
    std::string text = line;
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        std::snprintf(line, sizeof line, "L %s %s %d %d %d %d %d %d %d %d %d %d\n", l.name,
                      l.op == c1_op::kBlock ? "block" : "conv", l.in, l.out, l.Cin, l.Cout, l.K, l.S, l.steps, l.T,
                      l.out_off, l.in_off);
        text += line;
    }
    for (int32_t t = 0; t < net.tensor_count; ++t) {
        const c1_tensor& tensor = net.tensors[t];
        const c1_layer& l = net.layers[tensor.layer];
        const int32_t at = tensor.role == c1_role::kWeights ? n.plan.w[tensor.layer]
                           : tensor.role == c1_role::kBias  ? n.plan.b[tensor.layer]
                                                            : n.plan.sc[tensor.layer];
        std::snprintf(line, sizeof line, "T %d %s %d %d\n", tensor.layer,
                      tensor.role == c1_role::kWeights ? "w" : tensor.role == c1_role::kBias ? "b" : "sc", at,
                      c1_tensor_floats(l, tensor.role));
        text += line;
    }
    return text;
}

// The layer-table network's layout text the exporter hashes: its block
// manifest, as the tool builds it from the dump.
inline std::string LayerTableText(nn_network& n) {
    const nn_plan& plan = model_test::PlanOf(n);
    std::string text = "net " + std::string(n.net->name) + " " + std::to_string(plan.weight_floats) + "\n";
    for (const nn_block& b : plan.blocks)
        text += "B " + std::to_string(b.layer) + " " + std::to_string(b.offset) + " " + std::to_string(b.floats) + "\n";
    return text;
}

// A layer-table network's committed file (`path` below the model sources)
// against its block manifest, the embedded copy `t` against the file (32-byte
// aligned, its descriptor in the slot), and the network's default weights.
inline void ExpectEmbeddedTable(nn_network& n, const std::string& path, int32_t floats, const float* t,
                                const char* descriptor, bool trained_is_default) {
    const std::vector<uint8_t> file = ReadAll(ModelDir() + path);
    ExpectHeader(file, floats, LayerTableText(n));
    EXPECT_EQ(n.plan.weight_floats, floats);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
    ASSERT_EQ(file.size(), static_cast<size_t>(QIX_WEIGHT_FILE_HEADER_BYTES) + 4u * static_cast<size_t>(floats));
    EXPECT_EQ(std::memcmp(t, file.data() + QIX_WEIGHT_FILE_HEADER_BYTES, 4u * static_cast<size_t>(floats)), 0);
    EXPECT_STREQ(nn_weights_descriptor(n.plan, t), descriptor);
    EXPECT_EQ(n.weights, trained_is_default ? t : n.constructed);
}

// A 1-D network's committed file (`path` below the model sources) against
// its layer table, and the embedded copy `t` against the file (32-byte
// aligned, its descriptor in the slot).
inline void ExpectEmbeddedC1Table(c1_network& n, const std::string& path, int32_t floats, const float* t,
                                  const char* descriptor) {
    const std::vector<uint8_t> file = ReadAll(ModelDir() + path);
    ASSERT_EQ(n.plan.weight_floats, floats);
    ExpectHeader(file, floats, C1LayerTableText(n));
    ASSERT_EQ(file.size(), static_cast<size_t>(QIX_WEIGHT_FILE_HEADER_BYTES) + 4u * static_cast<size_t>(floats));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
    EXPECT_EQ(std::memcmp(t, file.data() + QIX_WEIGHT_FILE_HEADER_BYTES, 4u * static_cast<size_t>(floats)), 0);
    EXPECT_STREQ(c1_weights_descriptor(n.plan, t), descriptor);
}

// A detector's process step of both forms against the mirror on the clip:
// each call gives `out` values, the first `logits` of them logits and the
// rest probabilities, each part within 1e-4 of its own RMS. run(avx2, calls)
// returns the C++ outputs of the first calls.
inline void ExpectDetectorFormsMatchTheClip(const Clip& c, int out, int logits,
                                            const std::function<std::vector<float>(bool, int)>& run) {
    const int calls = qix_test::kSanitizedBuild ? std::max(2, c.calls / 4) : c.calls;
    const size_t per_call = static_cast<size_t>(out);
    auto part = [&](size_t i) { return static_cast<int>(i % per_call) < logits ? 0 : 1; };
    double ss[2] = {0, 0};
    size_t count[2] = {0, 0};
    for (size_t i = 0; i < static_cast<size_t>(calls) * per_call; ++i) {
        ss[part(i)] += static_cast<double>(c.outputs[i]) * c.outputs[i];
        ++count[part(i)];
    }
    const double rms[2] = {std::sqrt(ss[0] / static_cast<double>(count[0])),
                           std::sqrt(ss[1] / static_cast<double>(count[1]))};
    ASSERT_GT(rms[0], 1e-3);
    ASSERT_GT(rms[1], 1e-3);
    for (bool avx2 : {false, true}) {
        if (avx2 && !QixAeCpuHasAvx2Fma()) continue;
        SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y = run(avx2, calls);
        ASSERT_EQ(y.size(), static_cast<size_t>(calls) * per_call);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            const double d = std::fabs(static_cast<double>(y[i]) - c.outputs[i]) / (1e-4 * rms[part(i)] + 1e-6);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, 1.0) << "call " << at / per_call << " value " << at % per_call << ": " << y[at]
                              << " vs the mirror's " << c.outputs[at];
    }
}

// A denoiser's process step on a clip: run(clip, avx2, calls) returns the
// C++ output of the first calls.
using ClipRun = std::function<std::vector<float>(const Clip&, bool, int)>;

// A denoiser's process step on a trained table (default delay, fade-in
// off): every call's 320 output samples, from a fresh record of the given
// form; the network's default weights come back after.
inline std::vector<float> RunTrainedClip(nn_network& n, const float* table, nn_model* (*create)(uint32_t, int32_t),
                                         const Clip& c, bool avx2, int calls) {
    std::vector<float> y;
    if (!nn_network_prepare(n)) return y;
    nn_network_use_weights_for_test(n, table);
    if (!avx2) se_clear_avx2_for_test();
    model_test::Model m(create(kNnModelNoFadeIn, 0));
    se_set_avx2(1);
    if (m != nullptr) {
        y.resize(static_cast<size_t>(calls) * 320);
        for (int call = 0; call < calls; ++call)
            m->process(m.get(), &c.inputs[static_cast<size_t>(call) * 320], &y[static_cast<size_t>(call) * 320], 3);
    }
    nn_network_use_weights_for_test(n, nullptr);
    return y;
}

// A denoiser's process step of both forms against the tool's frame step on
// the clip `name` (320 samples a call): within 1e-4 of the output's RMS.
inline void ExpectBothFormsMatchTheClip(const std::string& name, const std::string& net, const ClipRun& run) {
    Clip c;
    std::string why;
    ASSERT_TRUE(LoadClip(name, net, 320, 320, &c, &why)) << why;
    const int calls = qix_test::kSanitizedBuild ? std::max(2, c.calls / 4) : c.calls;
    double ss = 0;
    for (int i = 0; i < calls * 320; ++i) ss += static_cast<double>(c.outputs[i]) * c.outputs[i];
    const double rms = std::sqrt(ss / (calls * 320.0));
    ASSERT_GT(rms, 1e-3);
    for (bool avx2 : {false, true}) {
        if (avx2 && !QixAeCpuHasAvx2Fma()) continue;
        SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y = run(c, avx2, calls);
        ASSERT_EQ(y.size(), static_cast<size_t>(calls) * 320);
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            const double d = std::fabs(y[i] - c.outputs[i]) / (1e-4 * rms + 1e-6);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, 1.0) << "sample " << at << ": " << y[at] << " vs the tool's " << c.outputs[at];
        // The figure itself, as a fraction of the output's RMS (--gtest_output=xml).
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.3g", worst * 1e-4);
        ::testing::Test::RecordProperty(avx2 ? "worst_of_rms_avx2" : "worst_of_rms_portable", figure);
    }
}

// A denoiser clip's reference ("<name>.speech": header "nnspeech 1
// net=<net> samples=<n> delay=<d> skip=<s> floor_sisdr_gain=<f>", then the
// reference samples) and the CI floor recorded in it.
struct Speech {
    int delay = 0, skip = 0, floor = 0;
    std::vector<float> samples;
};

inline bool LoadSpeech(const std::string& name, const std::string& net, Speech* s, std::string* why) {
    const std::vector<uint8_t> sp = ReadAll(FixtureDir() + name + ".speech");
    const auto nl = std::find(sp.begin(), sp.end(), '\n');
    const std::string head(sp.begin(), nl);
    const std::string want = "nnspeech 1 net=" + net + " samples=%d delay=%d skip=%d floor_sisdr_gain=%d";
    int samples = 0;
    if (nl == sp.end() || std::sscanf(head.c_str(), want.c_str(), &samples, &s->delay, &s->skip, &s->floor) != 4 ||
        samples <= 0 || sp.end() - nl - 1 != 4 * static_cast<std::ptrdiff_t>(samples)) {
        *why = "missing or malformed fixture " + name + ".speech: " + head;
        return false;
    }
    s->samples.resize(static_cast<size_t>(samples));
    std::memcpy(s->samples.data(), &*(nl + 1), 4u * s->samples.size());
    return true;
}

using qix_test::SiSdrDb;

// The CI floor recorded beside a denoiser's clip (the tool's figure less
// 1 dB): the SI-SDR improvement of the portable form's output, at the
// recorded delay, over mixture(clip inputs), both against the clip's
// reference. `delay` is the model's, which the fixture must record.
inline void ExpectSiSdrFloor(const std::string& name, const std::string& net, int delay, const ClipRun& run,
                             const std::function<std::vector<float>(const std::vector<float>&)>& mixture) {
    Clip c;
    std::string why;
    ASSERT_TRUE(LoadClip(name, net, 320, 320, &c, &why)) << why;
    Speech sp;
    ASSERT_TRUE(LoadSpeech(name, net, &sp, &why)) << why;
    ASSERT_EQ(sp.samples.size(), static_cast<size_t>(c.calls) * 320);
    ASSERT_EQ(sp.delay, delay);
    const std::vector<float> mix = mixture(c.inputs);
    const std::vector<float> y = run(c, false, c.calls);
    ASSERT_EQ(y.size(), sp.samples.size());
    ASSERT_EQ(mix.size(), sp.samples.size());
    const size_t skip = static_cast<size_t>(sp.skip), lag = static_cast<size_t>(sp.delay);
    const size_t n = y.size() - skip - lag;
    const double before = SiSdrDb(&mix[skip], &sp.samples[skip], n);
    const double after = SiSdrDb(&y[skip + lag], &sp.samples[skip], n);
    EXPECT_GE(after - before, sp.floor);
    EXPECT_GE(sp.floor, 1) << "a floor that checks nothing";
}

// The bandwidth extensions' distance (tools/sdk_train/train_txbwe.py): 320-point
// periodic Hann frames at hop 160, bins 80..160 (4-8 kHz), per frame the RMS
// over the bins of the difference of 10 log10 (power + 1e-9) (plus 1e-6
// under the root), averaged over the frames whose full-band reference
// energy is within 50 dB of the loudest.
inline double LsdHighBand(const float* y, const float* ref, size_t n) {
    const double pi = std::acos(-1.0);
    std::vector<double> w(320), c(320), s(320);
    for (int i = 0; i < 320; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2 * pi * i / 320.0);
        c[i] = std::cos(2 * pi * i / 320.0);
        s[i] = std::sin(2 * pi * i / 320.0);
    }
    auto power = [&](const float* x, size_t at, int k) {
        double re = 0, im = 0;
        for (int i = 0; i < 320; ++i) {
            const int ph = (k * i) % 320;
            re += x[at + i] * w[i] * c[ph];
            im -= x[at + i] * w[i] * s[ph];
        }
        return re * re + im * im;
    };
    const size_t frames = 1 + (n - 320) / 160;
    std::vector<double> energy(frames), dist(frames);
    for (size_t f = 0; f < frames; ++f) {
        double e = 0, d2 = 0;
        for (int k = 0; k <= 160; ++k) {
            const double p = power(ref, 160 * f, k);
            e += p;
            if (k >= 80) {
                const double d = 10 * std::log10(p + 1e-9) - 10 * std::log10(power(y, 160 * f, k) + 1e-9);
                d2 += d * d;
            }
        }
        energy[f] = e;
        dist[f] = std::sqrt(d2 / 81.0 + 1e-6);
    }
    const double top = *std::max_element(energy.begin(), energy.end());
    double sum = 0;
    int count = 0;
    for (size_t f = 0; f < frames; ++f)
        if (energy[f] > top * 1e-5) {
            sum += dist[f];
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

// A bandwidth extension's clip `name` and its wideband original
// (<name>.wideband: "nnwideband 1 net=<net> samples=<n> delay=<d> skip=<s>
// floor_lsd_drop=<f>", then the original): the 4-8 kHz distance to the
// original drops by at least the floor (the tool's figure less 1 dB, a
// change detector with that margin) from the band-limited input to the
// output run(clip) gives, taken `delay` samples late.
inline void ExpectHighBandDistanceDrop(const std::string& name, const std::string& net, int delay,
                                       const std::function<std::vector<float>(const Clip&)>& run) {
    Clip c;
    std::string why;
    ASSERT_TRUE(LoadClip(name, net, 320, 320, &c, &why)) << why;
    const std::vector<uint8_t> wb = ReadAll(FixtureDir() + name + ".wideband");
    const auto nl = std::find(wb.begin(), wb.end(), '\n');
    ASSERT_NE(nl, wb.end());
    const std::string head(wb.begin(), nl);
    int samples = 0, at = 0, skip = 0, floor = 0;
    const std::string format = "nnwideband 1 net=" + net + " samples=%d delay=%d skip=%d floor_lsd_drop=%d";
    ASSERT_EQ(std::sscanf(head.c_str(), format.c_str(), &samples, &at, &skip, &floor), 4) << head;
    ASSERT_EQ(samples, c.calls * 320);
    ASSERT_EQ(wb.end() - nl - 1, 4 * static_cast<std::ptrdiff_t>(samples));
    ASSERT_EQ(at, delay);
    std::vector<float> ref(static_cast<size_t>(samples));
    std::memcpy(ref.data(), &*(nl + 1), 4u * ref.size());
    const std::vector<float> y = run(c);
    ASSERT_EQ(y.size(), ref.size());
    const size_t n = ref.size() - static_cast<size_t>(skip + delay);
    const double before = LsdHighBand(&c.inputs[static_cast<size_t>(skip)], &ref[static_cast<size_t>(skip)], n);
    const double after = LsdHighBand(&y[static_cast<size_t>(skip + delay)], &ref[static_cast<size_t>(skip)], n);
    EXPECT_GE(before - after, floor) << "LSD " << before << " dB -> " << after << " dB";
    EXPECT_GE(floor, 1) << "a floor that checks nothing";
}

}  // namespace trained_test
