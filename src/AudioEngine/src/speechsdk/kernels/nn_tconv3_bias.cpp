// Portable 3-tap time convolutions with bias: a gathering path (each bin's
// three tap rows copied into one scratch row, then one dot product of 3·Cin
// per output), a direct path reading the ring in place (unrolled for a few
// fixed group widths), and a gathering path per group.
#include <cassert>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_lanes.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_walk_b1.h"

namespace {

struct Relu {
    float operator()(float v) const { return v > 0.0f ? v : 0.0f; }
};
struct Leaky {
    float slope;
    float operator()(float v) const { return v < 0.0f ? v * slope : v; }
};
struct Linear {
    float operator()(float v) const { return v; }
};

// Dense gathering path: scratch row f = [tap 0][tap 1][tap 2] of bin f.
template <class Act>
void DenseGather(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                 int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                 float* scratch, Act act) {
    nn_walk w = nn_tconv3_walk(out, in, T, F, Cin, D, Cout, extra, steps, out_off, in_off);
    const int64_t n_out = static_cast<int64_t>(F) * (Cout + extra), n_in = static_cast<int64_t>(F) * Cin;
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int32_t m = 3 * Cin, S = Cout + extra;
    const size_t piece = sizeof(float) * static_cast<size_t>(Cin);
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        nn_tap_frames3(x, in, w, n_in, D);
        for (int32_t f = 0; f < F; ++f)
            for (int32_t k = 0; k < 3; ++k)
                std::memcpy(scratch + static_cast<int64_t>(f) * m + k * Cin, x[k] + static_cast<int64_t>(f) * Cin, piece);
        float* y = out + w.po * n_out;
        for (int32_t f = 0; f < F; ++f) {
            float* yr = y + static_cast<int64_t>(f) * S;
            nn_dot_rows(yr, scratch + static_cast<int64_t>(f) * m, W, m, m, Cout);
            for (int32_t o = 0; o < Cout; ++o) yr[o] = act(yr[o] + b[o]);
        }
        nn_walk_next(&w);
    }
}

// Direct path in place: three runs of Cin_g products per output. CG > 0
// fixes the group width at compile time (the unrolled variants).
template <int32_t CG>
void Direct(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D, int32_t Cout,
            int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_walk w = nn_tconv3_walk(out, in, T, F, Cin, D, Cout, extra, steps, out_off, in_off);
    const int64_t n_out = static_cast<int64_t>(F) * (Cout + extra), n_in = static_cast<int64_t>(F) * Cin;
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int32_t Cg = CG > 0 ? CG : Cin / G, Og = Cout / G, S = Cout + extra;
    assert(CG > 0 || Cg % 4 == 0);
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        nn_tap_frames3(x, in, w, n_in, D);
        float* y = out + w.po * n_out;
        for (int32_t f = 0; f < F; ++f)
            for (int32_t g = 0; g < G; ++g) {
                const int64_t xo = static_cast<int64_t>(f) * Cin + static_cast<int64_t>(g) * Cg;
                for (int32_t j = 0; j < Og; ++j) {
                    const int32_t o = g * Og + j;
                    const float* wo = W + static_cast<int64_t>(o) * 3 * Cg;
                    float a[4] = {};
                    for (int32_t k = 0; k < 3; ++k)
                        for (int32_t c = 0; c < Cg; ++c) a[c & 3] += wo[k * Cg + c] * x[k][xo + c];
                    const float v = ((a[0] + a[2]) + (a[1] + a[3])) + b[o];
                    y[static_cast<int64_t>(f) * S + o] = v > 0.0f ? v : 0.0f;
                }
            }
        nn_walk_next(&w);
    }
}

}  // namespace

void nn_tconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                    int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                    float* scratch) {
    if (Cin % 4 == 0 && Cin * Cout < 2048)
        return nn_gtconv3_relu_generic(out, in, W, T, F, Cin, D, Cout, 1, b, steps, out_off, in_off, extra);
    DenseGather(out, in, W, T, F, Cin, D, Cout, b, steps, out_off, in_off, extra, scratch, Relu{});
}

void nn_tconv3_leaky(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch, float slope) {
    DenseGather(out, in, W, T, F, Cin, 1, Cout, b, steps, out_off, in_off, 0, scratch, Leaky{slope});
}

void nn_tconv3_linear(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    DenseGather(out, in, W, T, F, Cin, 1, Cout, b, steps, out_off, in_off, 0, scratch, Linear{});
}

void nn_gtconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                     int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                     int32_t extra, float* scratch) {
    assert(G >= 1 && Cin % G == 0 && Cout % G == 0);
    switch (Cin / G) {
        case 2: return Direct<2>(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra);
        case 3: return Direct<3>(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra);
        case 7: return Direct<7>(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra);
        case 9: return Direct<9>(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra);
        case 17: return Direct<17>(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra);
        default: break;
    }
    if ((Cin / G) % 4 == 0)
        return nn_gtconv3_relu_generic(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra);
    nn_gtconv3_relu_tiled(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra, scratch);
}

void nn_gtconv3_relu_generic(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                             int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                             int32_t extra) {
    Direct<0>(out, in, W, T, F, Cin, D, Cout, G, b, steps, out_off, in_off, extra);
}

void nn_gtconv3_relu_tiled(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                           int32_t Cout, int32_t G, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                           int32_t extra, float* scratch) {
    nn_walk w = nn_tconv3_walk(out, in, T, F, Cin, D, Cout, extra, steps, out_off, in_off);
    const int64_t n_out = static_cast<int64_t>(F) * (Cout + extra), n_in = static_cast<int64_t>(F) * Cin;
    if (steps < 1 || F < 1 || Cout < 1) return;
    const int32_t Cg = Cin / G, Og = Cout / G, m = 3 * Cg, S = Cout + extra;
    const size_t piece = sizeof(float) * static_cast<size_t>(Cg);
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        nn_tap_frames3(x, in, w, n_in, D);
        float* y = out + w.po * n_out;
        for (int32_t g = 0; g < G; ++g) {
            for (int32_t f = 0; f < F; ++f)
                for (int32_t k = 0; k < 3; ++k)
                    std::memcpy(scratch + static_cast<int64_t>(f) * m + k * Cg,
                                x[k] + static_cast<int64_t>(f) * Cin + static_cast<int64_t>(g) * Cg, piece);
            for (int32_t j = 0; j < Og; ++j) {
                const int32_t o = g * Og + j;
                for (int32_t f = 0; f < F; ++f) {
                    const float v = nn_dot1(scratch + static_cast<int64_t>(f) * m, W + static_cast<int64_t>(o) * m, m) + b[o];
                    y[static_cast<int64_t>(f) * S + o] = v > 0.0f ? v : 0.0f;
                }
            }
        }
        nn_walk_next(&w);
    }
}

// The twins' broadcast choices (outputs in the lanes): four outputs or
// more (at four, half the lanes idle still beat a lane sum per output);
// all at once where their transposed weights fit the scratch of
// one gather (ceil8(Cout) <= F rows of 3·Cin), else in chunks of F rounded
// down to 8 where the call's bins repay the transposes.
// The narrow bands (nn_narrow_band_bcast) take it too where the chunks would
// not: all outputs at once, the block prepacked; the plain twins transpose
// eight outputs at a time on their stack and run the call per chunk.
int32_t nn_tconv3_bcast_chunk(int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    if (Cout < 4) return 0;
    if (nn_packed_ld(Cout) <= F) return Cout;
    if (F >= 8 && F * steps >= 32 && Cin <= 512) return F & ~7;
    return nn_narrow_band_bcast(F, Cin, Cout) ? Cout : 0;
}

int32_t nn_tconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    const int32_t chunk = nn_tconv3_bcast_chunk(F, Cin, Cout, steps);
    if (chunk == 0) return 0;
    const int32_t m = 3 * Cin, full = Cout / chunk, rest = Cout - full * chunk;
    return full * m * nn_packed_ld(chunk) + (rest > 0 ? m * nn_packed_ld(rest) : 0);
}

void nn_tconv3_pack(float* wt, const float* W, int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    const int32_t chunk = nn_tconv3_bcast_chunk(F, Cin, Cout, steps);
    const int64_t m = 3 * static_cast<int64_t>(Cin);
    for (int32_t o0 = 0; chunk > 0 && o0 < Cout; o0 += chunk) {
        const int32_t nc = Cout - o0 < chunk ? Cout - o0 : chunk;
        nn_bcast_prepack(wt + o0 * m, W + o0 * m, m, static_cast<int32_t>(m), nc);
    }
}

// Only where the broadcast form leaves half its lanes idle (four outputs):
// the broadcast twin reads its taps in place, so with more outputs the
// planes' transposes (three frames a step) cost more than the broadcasts
// save (81 bins 6->12 and 41 bins 12->12 ran 6 to 18 % slower). Many bins
// (four vectors or more) and the planes of three tap frames at least within
// the stack room.
int32_t nn_tconv3_lanes_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    if (nn_tconv3_bcast_chunk(F, Cin, Cout, steps) == 0 || F < 32 || Cout > 4) return 0;
    const int64_t floats = nn_lanes_floats(3 * Cin, Cout);
    if (floats > kNnLanesMaxFloats || 3 * static_cast<int64_t>(Cin) * nn_lanes_span(F) > kNnLanesPlaneFloats) return 0;
    return static_cast<int32_t>(floats);
}

void nn_tconv3_lanes_pack(float* wb, const float* W, int32_t Cin, int32_t Cout) { nn_lanes_pack(wb, W, 3 * Cin, Cout); }

// All outputs in one vector (nn_gtconv3_lanes): the [3·Cin_g][8] block
// (small enough to make per call). Wide groups (Cin_g > 8): G·ceil8(Cout_g)
// <= F and Cout_g > 4 (the weights in scratch); else, narrow groups of
// Cout_g >= 2 and wide ones of Cout_g > 4 with the block within the twin's
// 4096 floats of stack and F·steps >= 8 (the per-output lane sums cost more
// than the transpose from there).
bool nn_gtconv3_lanes(int32_t Cin, int32_t Cout, int32_t G) {
    return G >= 2 && G <= 4 && Cout <= 8 && Cin % G == 0 && Cout % G == 0 && Cin / G <= 8;
}

// Three or four groups of four outputs (Cin_g <= 8): two groups a vector,
// a [3·Cin_g][8] block per pair (the last one half empty for three).
bool nn_gtconv3_pairs(int32_t Cin, int32_t Cout, int32_t G) {
    return G >= 3 && G <= 4 && Cout == 4 * G && Cin % G == 0 && Cin / G <= 8;
}

int32_t nn_gtconv3_packed_floats(int32_t F, int32_t Cin, int32_t Cout, int32_t G, int32_t steps) {
    const int32_t Gi = Cin / G, Go = Cout / G, floats = 3 * Cin * nn_packed_ld(Go);
    if (nn_gtconv3_lanes(Cin, Cout, G)) return F * steps >= 1 ? 3 * Gi * 8 : 0;
    if (nn_gtconv3_pairs(Cin, Cout, G)) return F * steps >= 1 ? (G + 1) / 2 * 3 * Gi * 8 : 0;
    const bool wide = Gi > 8 && Go > 4 && G * nn_packed_ld(Go) <= F;
    const bool stacked = (Gi <= 8 ? Go >= 2 : Go > 4) && floats <= 4096 && F * steps >= 8;
    // Narrow bands with wide groups (the upper band's 11-bin 112 -> 48 in
    // two groups): each output one chain of at most 192 terms (as the dense
    // narrow bands); the plain twin packs a group at a time on the stack.
    const bool band = F < 16 && Gi > 8 && Gi <= 64 && Go >= 16 && 3 * Gi * nn_packed_ld(Go) <= 4096 && floats <= 32768;
    return wide || stacked || band ? floats : 0;
}

void nn_gtconv3_pack(float* wt, const float* W, int32_t Cin, int32_t Cout, int32_t G) {
    const int32_t Gi = Cin / G, Go = Cout / G;
    if (nn_gtconv3_pairs(Cin, Cout, G)) {
        // Pair p, row (k·Gi + c): lane o holds W[8p + o][k][c] of its own group.
        for (int32_t p = 0; 2 * p < G; ++p)
            for (int32_t i = 0; i < 3 * Gi; ++i)
                for (int32_t o = 0; o < 8; ++o) {
                    const int32_t r = 8 * p + o;
                    wt[(p * 3 * Gi + i) * 8 + o] = r < Cout ? W[static_cast<int64_t>(r) * 3 * Gi + i] : 0.0f;
                }
        return;
    }
    if (nn_gtconv3_lanes(Cin, Cout, G)) {
        // Row (k·Gi + c): lane o holds W[o][k][c] of o's own group.
        for (int32_t i = 0; i < 3 * Gi; ++i)
            for (int32_t o = 0; o < 8; ++o) wt[i * 8 + o] = o < Cout ? W[static_cast<int64_t>(o) * 3 * Gi + i] : 0.0f;
        return;
    }
    const int64_t blk = static_cast<int64_t>(3) * Gi * nn_packed_ld(Go);
    for (int32_t g = 0; g < G; ++g)
        nn_bcast_prepack(wt + g * blk, W + static_cast<int64_t>(g) * Go * 3 * Gi, 3 * Gi, 3 * Gi, Go);
}
