// AVX2+FMA twins of the two-dimensional depthwise-separable kernels: eight
// channels per vector (taps gathered once per channel block), fused
// multiply-adds in tap order from the bias, ReLU6 as min(max(v, 0), 6).
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {

static inline __m256 relu6(__m256 v) {
    // Operand order matters: max_ps returns its second operand when either one is NaN, so zero has
    // to come second.
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(6.0f));  // NaN gives 0
}

// Lanes c .. c + 7 of a row of C channels: full vector, or masked.
struct Lanes {
    // Lane mask of a short last block. A full block builds it from a count of 0, so it must not be
    // used without testing full first.
    __m256i mask;
    bool full;
    // Expects c < C. With C = 20 the blocks at 0 and 8 are full, and the one at 16 covers four
    // lanes.
    Lanes(int32_t c, int32_t C) : mask(nn_mask(C - c >= 8 ? 0 : C - c)), full(C - c >= 8) {}
    // Masked-off lanes read as zero and their memory is not touched, so a short block may end
    // right at the end of an array.
    __m256 Load(const float* p) const { return full ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, mask); }
    // A masked store leaves the other lanes' memory as it was. That is essential here, because the
    // floats after a short block belong to the next bin or the next frame.
    void Store(float* p, __m256 v) const {
        if (full)
            _mm256_storeu_ps(p, v);
        else
            _mm256_maskstore_ps(p, mask, v);
    }
    // Element k of each channel's block of `stride` floats.
    __m256 Gather(const float* base, int32_t stride, int32_t k) const {
        // Lane j reads base[j * stride + k]. With stride 9 and k = 4 the lanes take elements 4,
        // 13, 22 and so on up to 67, which is tap 4 of eight consecutive channels.
        const __m256i idx = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
        // The gather goes by each mask lane's sign bit; lanes that are off take the zero source
        // and load nothing, which keeps a short block from reading past the weights. The scale of
        // 4 turns float indices into bytes.
        return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base + k, idx,
                                        _mm256_castsi256_ps(full ? _mm256_set1_epi32(-1) : mask), 4);
    }
};

}  // namespace

// Channel blocks form the outer loop, so the weights are gathered once per block and reused for
// all frames and bins. The price is that the same output frames are walked again for each block.
void nn_conv2d_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t /*Cin*/,
                          int32_t St, int32_t Sf, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                          int32_t /*in_off*/, float* /*scratch*/) {
    const int32_t L_out = (T - 3) / St + 1 - out_off, F_out = (F - 3) / Sf + 1;
    const int64_t n_out = static_cast<int64_t>(F_out) * Cout;
    // The ring position is asked for once per call and kept, since each channel block has to start
    // from the same frame.
    const int32_t p0 = nn_ring_write_pos(out, L_out, F_out * Cout, steps);
    for (int32_t o = 0; o < Cout; o += 8) {
        const Lanes ln(o, Cout);
        __m256 w[9];
        #pragma GCC unroll 9
        // w[t] holds tap t = kt * 3 + kf for all channels of the block, one channel per lane.
        for (int32_t t = 0; t < 9; ++t) w[t] = ln.Gather(W + o * 9, 9, t);
        const __m256 bias = ln.Load(b + o);
        int32_t p = p0;
        for (int32_t s = 0; s < steps; ++s) {
            const float* x = in + static_cast<int64_t>(s) * St * F;
            float* y = out + p * n_out + o;
            for (int32_t fo = 0; fo < F_out; ++fo) {
                // Starting from the bias and adding taps in index order follows the portable sum.
                // Each fused step rounds once, so the last bits can still differ from separate
                // multiply and add.
                __m256 v = bias;
                #pragma GCC unroll 9
                // The input has a single channel, so one input value is broadcast to all lanes and
                // only the weights differ between them.
                for (int32_t kt = 0; kt < 3; ++kt)
                    #pragma GCC unroll 9
                    for (int32_t kf = 0; kf < 3; ++kf)
                        v = _mm256_fmadd_ps(w[kt * 3 + kf], _mm256_set1_ps(x[kt * F + fo * Sf + kf]), v);
                // Bins lie Cout floats apart while a block writes at most eight, so the blocks
                // fill each bin's channels side by side.
                ln.Store(y + static_cast<int64_t>(fo) * Cout, relu6(v));
            }
            if (++p >= L_out) p = 0;
        }
    }
}

// Same block-outside layout as the convolution above, but with a ring on the input side as well,
// so two start positions are kept and restored for each block.
void nn_dwconv2d_strided_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                                    int32_t St, int32_t Sf, const float* b, int32_t steps, int32_t out_off,
                                    int32_t in_off, float* /*scratch*/) {
    const int32_t N_out = (T - 3) / St + 1, F_out = (F - 3) / Sf + 1;
    const int32_t L_out = N_out - out_off, L_in = T - in_off;
    const int64_t n_out = static_cast<int64_t>(F_out) * C, n_in = static_cast<int64_t>(F) * C;
    const int32_t p0 = nn_ring_write_pos(out, L_out, F_out * C, steps);
    // Passes the first window's oldest frame, counted in input frames: the output index N_out -
    // steps times the stride.
    const int32_t q0 = nn_ring_read_pos(in, L_in, F * C, in_off, (N_out - steps) * St, steps);
    for (int32_t c = 0; c < C; c += 8) {
        const Lanes ln(c, C);
        __m256 w[9];
        #pragma GCC unroll 9
        for (int32_t t = 0; t < 9; ++t) w[t] = ln.Gather(W + c * 9, 9, t);
        const __m256 bias = ln.Load(b + c);
        int32_t p = p0, q = q0;
        for (int32_t s = 0; s < steps; ++s) {
            const float* x[3];
            #pragma GCC unroll 9
            // Wraps each of the three frames separately, then adds c so that later offsets need
            // only step over whole bins of C channels.
            for (int32_t kt = 0; kt < 3; ++kt) x[kt] = in + (q + kt >= L_in ? q + kt - L_in : q + kt) * n_in + c;
            float* y = out + p * n_out + c;
            for (int32_t fo = 0; fo < F_out; ++fo) {
                __m256 v = bias;
                #pragma GCC unroll 9
                // Unlike the one-channel convolution, each lane multiplies its own channel's
                // input, so input is loaded as a vector through the same Lanes as the weights.
                for (int32_t kt = 0; kt < 3; ++kt)
                    #pragma GCC unroll 9
                    for (int32_t kf = 0; kf < 3; ++kf)
                        v = _mm256_fmadd_ps(w[kt * 3 + kf], ln.Load(x[kt] + static_cast<int64_t>(fo * Sf + kf) * C), v);
                ln.Store(y + static_cast<int64_t>(fo) * C, relu6(v));
            }
            if (++p >= L_out) p = 0;
            q += St;
            // Wrapping by one subtraction relies on St being at most L_in.
            if (q >= L_in) q -= L_in;
        }
    }
}

void nn_dwconv2d_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                            const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    nn_dwconv2d_strided_relu6_avx2(out, in, W, T, F, C, 1, 1, b, steps, out_off, in_off, scratch);
}

void nn_dwconv_t3_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                             const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = T - 2 - out_off, L_in = T - in_off;
    const int64_t n = static_cast<int64_t>(F) * C;
    // Positions are held as plain integers rather than in an nn_walk, because every channel block
    // restarts from p0 and q0.
    const int32_t p0 = nn_ring_write_pos(out, L_out, F * C, steps);
    const int32_t q0 = nn_ring_read_pos(in, L_in, F * C, in_off, T - 2 - steps, steps);
    for (int32_t c = 0; c < C; c += 8) {
        const Lanes ln(c, C);
        // Taps lie three floats apart per channel, so three gathers turn them into one vector per
        // tap.
        const __m256 w0 = ln.Gather(W + c * 3, 3, 0), w1 = ln.Gather(W + c * 3, 3, 1), w2 = ln.Gather(W + c * 3, 3, 2);
        const __m256 bias = ln.Load(b + c);
        int32_t p = p0, q = q0;
        for (int32_t s = 0; s < steps; ++s) {
            const float* x[3];
            #pragma GCC unroll 9
            for (int32_t k = 0; k < 3; ++k) x[k] = in + (q + k >= L_in ? q + k - L_in : q + k) * n + c;
            for (int32_t f = 0; f < F; ++f) {
                const int64_t i = static_cast<int64_t>(f) * C;
                // Oldest frame first, starting from the bias, as in the portable loop.
                __m256 v = _mm256_fmadd_ps(w0, ln.Load(x[0] + i), bias);
                v = _mm256_fmadd_ps(w1, ln.Load(x[1] + i), v);
                v = _mm256_fmadd_ps(w2, ln.Load(x[2] + i), v);
                ln.Store(out + p * n + c + i, relu6(v));
            }
            if (++p >= L_out) p = 0;
            if (++q >= L_in) q = 0;
        }
    }
}

void nn_affine_relu6_avx2(float* out, const float* in, const float* scale, int32_t T, int32_t F, int32_t C,
                          const float* shift, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int64_t n = static_cast<int64_t>(F) * C;
    // Frames are the outermost loop here, so one walk over both rings is enough and nothing has to
    // be restarted.
    nn_walk w = nn_walk_begin(out, L_out, F * C, in, L_in, F * C, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        for (int32_t f = 0; f < F; ++f)
            for (int32_t c = 0; c < C; c += 8) {
                // Blocks restart at channel 0 in each bin, which keeps the lanes lined up with
                // scale and shift; running on across bins would pair values with the wrong channel
                // unless C were a multiple of eight.
                const Lanes ln(c, C);
                const int64_t i = static_cast<int64_t>(f) * C + c;
                ln.Store(out + w.po * n + i,
                         relu6(_mm256_fmadd_ps(ln.Load(scale + c), ln.Load(in + w.pi * n + i), ln.Load(shift + c))));
            }
        nn_walk_next(&w);
    }
}

// Each frame is done in two passes: the dot blocks write biased sums for all bins, then the whole
// frame is clamped in place.
void nn_pwconv_relu6_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int64_t n_out = static_cast<int64_t>(F) * Cout, n_in = static_cast<int64_t>(F) * Cin;
    nn_walk w = nn_walk_begin(out, L_out, F * Cout, in, L_in, F * Cin, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        int32_t f = 0;
        // Four (then two) bins per pass share the weight loads; each output's
        // sum order is the same in every pass.
        for (; f + 4 <= F; f += 4) {
            const float* x[4];
            for (int j = 0; j < 4; ++j) x[j] = in + w.pi * n_in + static_cast<int64_t>(f + j) * Cin;
            float* y = out + w.po * n_out + static_cast<int64_t>(f) * Cout;
            int32_t o = 0;
            // Output channels go in threes, then singly: Cout = 8 takes 0 to 2, 3 to 5, then 6 and
            // 7. The stride Cout separates the results of neighbouring bins.
            for (; o + 3 <= Cout; o += 3) nn_dot_block<3, 4>(x, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + o, Cout, b + o);
            for (; o < Cout; ++o) nn_dot_block<1, 4>(x, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + o, Cout, b + o);
        }
        // At most three bins are left, so this loop and the next each run at most once. F = 7 is
        // split into bins 0 to 3, 4 to 5, and 6.
        for (; f + 2 <= F; f += 2) {
            const float* x[2] = {in + w.pi * n_in + static_cast<int64_t>(f) * Cin, in + w.pi * n_in + static_cast<int64_t>(f + 1) * Cin};
            float* y = out + w.po * n_out + static_cast<int64_t>(f) * Cout;
            int32_t o = 0;
            for (; o + 4 <= Cout; o += 4) nn_dot_block<4, 2>(x, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + o, Cout, b + o);
            for (; o < Cout; ++o) nn_dot_block<1, 2>(x, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + o, Cout, b + o);
        }
        for (; f < F; ++f) {
            const float* x[1] = {in + w.pi * n_in + static_cast<int64_t>(f) * Cin};
            float* y = out + w.po * n_out + static_cast<int64_t>(f) * Cout;
            int32_t o = 0;
            // With a single bin there is no next result row to step to, so the output stride is 0.
            for (; o + 4 <= Cout; o += 4) nn_dot_block<4, 1>(x, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + o, 0, b + o);
            for (; o < Cout; ++o) nn_dot_block<1, 1>(x, W + static_cast<int64_t>(o) * Cin, Cin, Cin, y + o, 0, b + o);
        }
        float* y = out + w.po * n_out;
        // The clamp is the same for every channel, so the frame is treated as one flat run and
        // only its tail can need a mask. With n_out = 20, left is 20, 12 and then 4.
        for (int64_t i = 0; i < n_out; i += 8) {
            const int32_t left = static_cast<int32_t>(n_out - i);
            const Lanes ln(0, left);
            ln.Store(y + i, relu6(ln.Load(y + i)));
        }
        // Must follow the clamp, which still uses the current write position.
        nn_walk_next(&w);
    }
}
