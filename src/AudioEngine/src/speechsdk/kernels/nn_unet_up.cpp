// Portable U-Net decoder blocks, and the ring positions both forms share.
#include <cassert>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_portable_inl.h"
#include "speechsdk/kernels/nn_unet_up.h"
#include "speechsdk/kernels/nn_unet_walk.h"

nn_unet_walk nn_unet_f_begin(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                             int32_t C2, int32_t steps, int32_t out_off, int32_t in_off, int32_t D, int32_t Cout) {
    nn_unet_walk w;
    const int32_t Fo = 2 * F - 1, N_out = T - 2 * D;
    w.Lo = N_out - out_off;
    w.Ls = w.Lc = T - in_off;
    w.D = D;
    w.half = false;
    assert(w.Ls >= steps + 2 * D || w.Ls <= steps);
    w.po = nn_ring_write_pos(out, w.Lo, Fo * Cout, steps);
    w.ps = nn_ring_read_pos(in, w.Ls, Fo * C1, in_off, N_out - steps, steps);
    w.pc = nn_ring_read_pos(in2, w.Lc, F * C2, in_off, N_out - steps, steps);
    return w;
}

nn_unet_walk nn_unet_tf_begin(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                              int32_t C2, int32_t steps, int32_t out_off, int32_t in_off, int32_t in2_off, int32_t D,
                              int32_t Cout) {
    nn_unet_walk w;
    const int32_t Fo = 2 * F - 1, N_out = 2 * T - 2 * D;
    w.Lo = N_out - out_off;
    w.Ls = 2 * T - in_off;
    w.Lc = T - in2_off;
    w.D = D;
    w.half = true;
    assert(2 * w.Lc >= steps + 2 * D);
    w.po = nn_ring_write_pos(out, w.Lo, Fo * Cout, steps);
    w.ps = nn_ring_read_pos(in, w.Ls, Fo * C1, in_off, N_out - steps, steps);
    w.pc = 0;
    if (2 * w.Lc > steps) w.pc = (2 * w.Lc - steps - 2 * D + 2 * nn_ring_counter(in2, w.Lc, F * C2)) % (2 * w.Lc);
    assert(w.pc >= 0);
    return w;
}

void nn_unet_taps(const nn_unet_walk* w, int32_t skipSlot[3], int32_t coarseSlot[3]) {
    const int32_t circle = w->half ? 2 * w->Lc : w->Lc;
    int32_t s = w->ps, c = w->pc;
    for (int32_t k = 0; k < 3; ++k) {
        skipSlot[k] = s;
        coarseSlot[k] = w->half ? c / 2 : c;
        s += w->D;
        if (s >= w->Ls) s -= w->Ls;
        c += w->D;
        if (c >= circle) c -= circle;
    }
}

void nn_unet_next(nn_unet_walk* w) {
    if (++w->po >= w->Lo) w->po = 0;
    if (++w->ps >= w->Ls) w->ps = 0;
    if (++w->pc >= (w->half ? 2 * w->Lc : w->Lc)) w->pc = 0;
}

void nn_unet_run(nn_unet_walk w, float* out, const float* in, const float* in2, int32_t steps, nn_unet_frame_fn fn,
                 const nn_unet_args* a) {
    const int32_t Fo = 2 * a->F - 1;
    const int64_t no = static_cast<int64_t>(Fo) * (a->ys > 0 ? a->ys : a->Cout), ns = static_cast<int64_t>(Fo) * a->C1,
                  nc = static_cast<int64_t>(a->F) * a->C2;
    for (int32_t s = 0; s < steps; ++s) {
        int32_t ks[3], kc[3];
        nn_unet_taps(&w, ks, kc);
        const float* sk[3] = {in + ks[0] * ns, in + ks[1] * ns, in + ks[2] * ns};
        const float* co[3] = {in2 + kc[0] * nc, in2 + kc[1] * nc, in2 + kc[2] * nc};
        fn(out + w.po * no, sk, co, a);
        nn_unet_next(&w);
    }
}

namespace {

// One output frame: skip taps gathered into [bin][tap][channel] rows, bias
// plus one dot product per output stored; then the coarse rows, one dot
// product per coarse bin added to output bins 2j and 2j + 1 through ReLU.
void unet_frame(float* y, const float* const sk[3], const float* const co[3], const nn_unet_args* a) {
    const int32_t F = a->F, C1 = a->C1, C2 = a->C2, Cout = a->Cout;
    const float *W = a->W, *W2 = a->W2, *b = a->b;
    float* scratch = a->scratch;
    const int32_t Fo = 2 * F - 1, m1 = 3 * C1, m2 = 3 * C2;
    for (int32_t g = 0; g < Fo; ++g)
        for (int32_t k = 0; k < 3; ++k)
            std::memcpy(scratch + g * m1 + k * C1, sk[k] + g * C1, sizeof(float) * static_cast<size_t>(C1));
    for (int32_t g = 0; g < Fo; ++g) {
        float* yr = y + g * Cout;
        nn_dot_rows(yr, scratch + g * m1, W, m1, m1, Cout);
        for (int32_t o = 0; o < Cout; ++o) yr[o] += b[o];
    }
    for (int32_t j = 0; j < F; ++j)
        for (int32_t k = 0; k < 3; ++k)
            std::memcpy(scratch + j * m2 + k * C2, co[k] + j * C2, sizeof(float) * static_cast<size_t>(C2));
    for (int32_t j = 0; j < F; ++j) {
        const float* x = scratch + j * m2;
        float* y0 = y + 2 * j * Cout;
        float* y1 = 2 * j + 1 < Fo ? y0 + Cout : nullptr;
        for (int32_t o = 0; o < Cout; o += 4) {
            float r[4];
            const int32_t n = Cout - o < 4 ? Cout - o : 4;
            if (n == 4) {
                nn_dot4(x, W2 + o * m2, m2, m2, r);
            } else {
                for (int32_t i = 0; i < n; ++i) r[i] = nn_dot1(x, W2 + (o + i) * m2, m2);
            }
            for (int32_t i = 0; i < n; ++i) {
                const float v0 = y0[o + i] + r[i];
                y0[o + i] = v0 > 0.0f ? v0 : 0.0f;
                if (y1) {
                    const float v1 = y1[o + i] + r[i];
                    y1[o + i] = v1 > 0.0f ? v1 : 0.0f;
                }
            }
        }
    }
}


}  // namespace

void nn_unet_up_f(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                  int32_t steps, int32_t /*reserved*/, int32_t out_off, int32_t in_off, const float* W,
                  const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch) {
    const nn_unet_walk w = nn_unet_f_begin(out, in, in2, T, F, C1, C2, steps, out_off, in_off, D, Cout);
    const nn_unet_args a = {W, W2, b, scratch, F, C1, C2, Cout};
    nn_unet_run(w, out, in, in2, steps, unet_frame, &a);
}

void nn_unet_up_tf(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1, int32_t C2,
                   int32_t steps, int32_t /*reserved*/, int32_t out_off, int32_t in_off, int32_t in2_off,
                   const float* W, const float* W2, const float* b, int32_t D, int32_t Cout, float* scratch) {
    const nn_unet_walk w = nn_unet_tf_begin(out, in, in2, T, F, C1, C2, steps, out_off, in_off, in2_off, D, Cout);
    const nn_unet_args a = {W, W2, b, scratch, F, C1, C2, Cout};
    nn_unet_run(w, out, in, in2, steps, unet_frame, &a);
}

// Where the twins' broadcast form pays: the outputs fill a vector and fit
// the zero row (512 floats); either the transposed weights and one row
// block of coarse sums fit the twins' stack room (6144 floats) and the
// call's output bins repay a per-call transpose, or the block is larger
// (up to 24576 floats, each chain, skip or coarse, at most 192 terms: longer
// single chains can leave the twin tolerance) and runs prepacked (the plain
// twins transpose eight outputs at a time on the stack, so those rows and
// weights must fit it):
// the interpreter's packed path has no per-call transpose, and the dot form
// sums every output across the lanes.
static bool single_chain_bcast(int32_t F, int32_t C1, int32_t C2, int32_t Cout, int32_t steps) {
    const int64_t ld = nn_packed_ld(Cout), floats = 3 * static_cast<int64_t>(C1 + C2) * ld;
    if (Cout < 8 || Cout > 512 || steps < 1) return false;
    const bool stacked = floats + F * ld <= 6144 && static_cast<int64_t>(2 * F - 1) * steps >= 64;
    const bool large = floats + F * ld > 6144 && floats <= 24576 && F * ld <= 6144 && C1 <= 64 && C2 <= 64 &&
                       3 * static_cast<int64_t>(C1 + C2) * 8 + F * 8 <= 6144;
    return stacked || large;
}

// Wider inputs (more than 64 of either), where the single chains would be
// too long: the split-chain form, prepacked only, its coarse rows on the
// twins' stack.
bool nn_unet_up_split_bcast(int32_t F, int32_t C1, int32_t C2, int32_t Cout, int32_t steps) {
    return !single_chain_bcast(F, C1, C2, Cout, steps) && Cout >= 8 && Cout <= 512 && steps >= 1 && F >= 1 &&
           C1 >= 1 && C2 >= 1 && C1 <= 512 && C2 <= 512 && (C1 > 64 || C2 > 64) &&
           static_cast<int64_t>(F) * nn_packed_ld(Cout) <= 6144;
}

int32_t nn_unet_up_packed_floats(int32_t F, int32_t C1, int32_t C2, int32_t Cout, int32_t steps) {
    if (!single_chain_bcast(F, C1, C2, Cout, steps) && !nn_unet_up_split_bcast(F, C1, C2, Cout, steps)) return 0;
    return static_cast<int32_t>(3 * static_cast<int64_t>(C1 + C2) * nn_packed_ld(Cout));
}

void nn_unet_up_pack_split(float* wt, const float* W, const float* W2, int32_t F, int32_t C1, int32_t C2,
                           int32_t Cout) {
    nn_split_prepack(wt, W, 3 * C1, 3 * C1, Cout, 2 * F - 1);
    nn_split_prepack(wt + static_cast<int64_t>(3) * C1 * nn_packed_ld(Cout), W2, 3 * C2, 3 * C2, Cout, F);
}

void nn_unet_up_pack(float* wt, const float* W, const float* W2, int32_t C1, int32_t C2, int32_t Cout) {
    nn_bcast_prepack(wt, W, 3 * C1, 3 * C1, Cout);
    nn_bcast_prepack(wt + static_cast<int64_t>(3) * C1 * nn_packed_ld(Cout), W2, 3 * C2, 3 * C2, Cout);
}
