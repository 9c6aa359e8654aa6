// Every row of the kernel table on a small layer of its kind: the kernel,
// called through the row's adapters with buffers sized by the row's
// geometry, writes nothing past its output region's frames and counter,
// leaves its inputs alone, and both forms agree. Inputs are exact-size
// buffers, so an adapter or geometry that lets a kernel read past them shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "speechsdk/kernels/nn_pool.h"
#include "speechsdk/models/frame/nn_kernel_table.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

// One small layer per kernel row, in the rows' order. Columns: kernel, in,
// out, F, Cin, Cout, T, steps, out_off, in_off, dil, K, in2, in2_off, extra,
// param, slope, weights_of, st, sf.
std::vector<nn_layer> SampleLayers() {
    using K = nn_kernel;
    constexpr int16_t kNo = kNnNone;
    return {
        {K::kFconv5Relu, 0, 1, 5, 3, 4, 6, 2, 0, 2},
        {K::kFconv5Tanh, 0, 1, 5, 3, 4, 6, 2, 0, 2, 1, 0, kNo, 0, 1},
        {K::kTconv3, 0, 1, 3, 4, 5, 10, 2, 2, 0, 2},
        {K::kTconv5, 0, 1, 3, 4, 5, 12, 2, 4, 2},
        {K::kTconv7, 0, 1, 3, 4, 5, 12, 2, 2, 0},
        {K::kTconv, 0, 1, 3, 4, 5, 12, 2, 2, 0, 2, 4},
        {K::kTconvLinear, 0, 1, 1, 4, 3, 6, 2, 0, 0, 1, 3},
        {K::kTconv3Dw, 0, 1, 3, 5, 5, 8, 2, 2, 0},
        {K::kTconv5Dw, 0, 1, 3, 5, 5, 10, 2, 2, 0},
        {K::kTconv7Dw, 0, 1, 3, 5, 5, 12, 2, 2, 0},
        {K::kSigmoid, 0, 1, 3, 5, 5, 4, 2, 0, 0},
        {K::kMul, 0, 1, 3, 5, 5, 4, 2, 0, 0, 1, 0, 2},
        {K::kAddLeakyRelu, 0, 1, 3, 5, 5, 4, 2, 0, 0, 1, 0, 2, 0, 0, 0, 0.1f},
        {K::kClipMax, 0, 1, 3, 5, 5, 4, 2, 0, 0, 1, 0, kNo, 0, 0, 1},
        {K::kPwconvRelu6, 0, 1, 3, 4, 6, 4, 2, 0, 0},
        {K::kAffineRelu6, 0, 1, 3, 4, 4, 4, 2, 0, 0},
        {K::kDwconvT3Relu6, 0, 1, 1, 5, 5, 6, 2, 0, 0},
        {K::kFupsample2Concat, 0, 1, 4, 3, 3, 4, 2, 0, 0, 1, 0, kNo, 0, 0, 2},
        {K::kSignalConv, 0, 1, 1, 1, 3, 12, 2, 0, 0, 1, 8, kNo, 0, 0, 4},
        {K::kTranspose, 0, 1, 3, 4, 4, 4, 2, 0, 0},
        {K::kChannelShuffle, 0, 1, 2, 6, 6, 4, 2, 0, 0, 1, 0, kNo, 0, 0, 2},
        {K::kUpsample2Concat, 0, 1, 3, 2, 2, 2, 4, 0, 0, 1, 0, kNo, 0, 0, 1},
        {K::kTconvTranspose, 0, 1, 1, 3, 2, 2, 4, 0, 0, 1, 2, kNo, 0, 0, 2},
        {K::kConv2dRelu6, 0, 1, 7, 1, 3, 4, 2, 0, 0, 1, 0, kNo, 0, 0, 0, 0.0f, -1, 1, 2},
        {K::kDwconv2dStridedRelu6, 0, 1, 7, 3, 3, 9, 2, 2, 0, 1, 0, kNo, 0, 0, 0, 0.0f, -1, 2, 2},
        {K::kDwconv2dRelu6, 0, 1, 5, 3, 3, 6, 2, 0, 0},
        {K::kFconv3Relu, 0, 1, 5, 3, 4, 6, 2, 0, 2},
        {K::kFconv3Tanh, 0, 1, 5, 3, 4, 6, 2, 0, 2, 1, 0, kNo, 0, 1},
        {K::kTconv3Relu, 0, 1, 3, 4, 5, 10, 2, 2, 0, 2},
        {K::kMaxpoolF2, 0, 1, 5, 3, 3, 4, 2, 0, 0},
        {K::kMaxpoolTf2, 0, 1, 5, 3, 3, 8, 2, 2, 4},
        {K::kUnetUpF, 0, 1, 3, 2, 3, 8, 2, 2, 0, 1, 0, 2, 0, 0, 4},
        {K::kUnetUpTf, 0, 1, 3, 2, 3, 6, 2, 4, 0, 1, 0, 2, 2, 0, 4},
        {K::kPwconvLinear, 0, 1, 3, 4, 6, 4, 2, 0, 0},
        {K::kRingRead, 0, 1, 3, 2, 2, 4, 1, 0, 0, 1, 0, kNo, 0, 0, 2},
        {K::kConv2dFlatPlane, 0, 1, 5, 2, 1, 6, 1, 0, 0, 1, 0, kNo, 0, 0, 1},
        {K::kGtconv3Relu, 0, 1, 3, 6, 4, 10, 2, 2, 0, 2, 0, kNo, 0, 1, 2},
        {K::kGfconv3Relu, 0, 1, 5, 6, 4, 6, 2, 0, 2, 1, 0, kNo, 0, 1, 2},
        // The residual-echo network's kernels (slope, or the scalar bias, in `slope`; stride in sf).
        {K::kTconv3Leaky, 0, 1, 3, 4, 5, 10, 2, 2, 0, 1, 0, kNo, 0, 0, 0, 0.2f},
        {K::kTconv3Linear, 0, 1, 3, 4, 5, 10, 2, 2, 0},
        {K::kFconv3Leaky, 0, 1, 5, 3, 4, 6, 2, 0, 2, 1, 0, kNo, 0, 0, 0, 0.2f},
        {K::kFconv3Linear, 0, 1, 5, 3, 4, 6, 2, 0, 2},
        {K::kFconv3StridedLeaky, 0, 1, 7, 3, 4, 6, 2, 0, 2, 1, 0, kNo, 0, 0, 0, 0.2f, -1, 1, 2},
        {K::kFconvScalarBias, 0, 1, 5, 1, 1, 6, 2, 0, 2, 1, 0, kNo, 0, 0, 0, 0.5f},
        // 1-D waveform networks (voice activity, double talk), NLP decoder (gate, upsampler)
        {K::kConv1dRelu, 0, 1, 1, 3, 5, 12, 2, 5, 6, 1, 4},
        {K::kConv1dStridedRelu, 0, 1, 1, 2, 6, 13, 2, 3, 6, 1, 3, kNo, 0, 0, 0, 0.0f, -1, 2, 1},
        {K::kConv1dDw, 0, 1, 1, 5, 5, 10, 2, 6, 5, 1, 3},
        {K::kConv1dDwStrided, 0, 1, 1, 5, 5, 11, 2, 2, 5, 1, 3, kNo, 0, 0, 0, 0.0f, -1, 2, 1},
        {K::kMulBcast, 0, 1, 3, 4, 4, 4, 1, 2, 1, 1, 0, 2, 3},
        {K::kFupsample2, 0, 1, 3, 4, 4, 3, 1, 0, 1},
        // The frame classifier's dilated 1-D convolutions.
        {K::kConv1dDilatedRelu, 0, 1, 1, 3, 4, 12, 2, 2, 4, 2, 4},
        {K::kConv1dStridedDilatedRelu, 0, 1, 1, 3, 4, 12, 2, 0, 2, 2, 4, kNo, 0, 0, 0, 0.0f, -1, 2},
        {K::kConv1dDwDilated, 0, 1, 1, 3, 3, 12, 2, 2, 4, 2, 4},
        {K::kConv1dDwStridedDilated, 0, 1, 1, 3, 3, 12, 2, 0, 2, 2, 4, kNo, 0, 0, 0, 0.0f, -1, 2},
    };
}

constexpr float kGuard = 12345.0f;
constexpr int32_t kGuardFloats = 32;

TEST(KernelRows, EveryRowRunsInsideItsGeometryInBothForms) {
    const std::vector<nn_layer> layers = SampleLayers();
    ASSERT_EQ(layers.size(), static_cast<size_t>(nn_kernel::kCount)) << "a sample layer per kernel row";
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto random = [&](int32_t n) {
        std::vector<float> v(static_cast<size_t>(n > 0 ? n : 0));
        for (auto& x : v) x = u(g);
        return v;
    };
    for (size_t i = 0; i < layers.size(); ++i) {
        const nn_layer& l = layers[i];
        const nn_kernel_row& row = nn_kernel_row_of(l.kernel);
        SCOPED_TRACE(row.name);
        ASSERT_EQ(static_cast<size_t>(row.id), i);
        const nn_geometry geo = row.geometry(l);
        ASSERT_GT(geo.out_len * geo.out_frame, 0);
        // Rings hold their data and the counter word (0: an empty ring).
        std::vector<float> in = random(geo.in_len * geo.in_frame + 1);
        in.back() = 0.0f;
        std::vector<float> in2 = random(geo.in2_len * geo.in2_frame + 1);
        in2.back() = 0.0f;
        const std::vector<float> w = random(geo.w), w2 = random(geo.w2), b = random(geo.b);
        const int32_t out_floats = geo.out_len * geo.out_frame + 1;
        std::vector<float> outs[2];
        for (int32_t form : {0, 1}) {
            if (form == 1 && se_use_avx2() == 0) continue;
            std::vector<float> out(static_cast<size_t>(out_floats + kGuardFloats), kGuard);
            std::fill(out.begin(), out.begin() + out_floats, 0.0f);
            std::vector<float> scratch(static_cast<size_t>(geo.scratch > 0 ? geo.scratch : 1));
            const std::vector<float> in_before = in, in2_before = in2;
            const nn_args a{out.data(), in.data(), geo.in2_len > 0 ? in2.data() : nullptr, geo.w > 0 ? w.data() : nullptr,
                            geo.w2 > 0 ? w2.data() : nullptr, geo.b > 0 ? b.data() : nullptr, scratch.data(), &l, nullptr};
            for (int32_t call = 0; call < 3; ++call) row.run[form](a);  // rings wrap
            for (int32_t k = out_floats; k < out_floats + kGuardFloats; ++k)
                ASSERT_EQ(out[static_cast<size_t>(k)], kGuard) << "form " << form << " wrote past its region at " << k;
            EXPECT_EQ(in, in_before) << "form " << form << " changed its input";
            EXPECT_EQ(in2, in2_before);
            for (int32_t k = 0; k + 1 < out_floats; ++k) ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(k)]));
            out.resize(static_cast<size_t>(out_floats));
            outs[form] = out;
        }
        if (outs[1].empty()) continue;
        for (int32_t k = 0; k < out_floats; ++k) {
            const float p = outs[0][static_cast<size_t>(k)], v = outs[1][static_cast<size_t>(k)];
            if (k == out_floats - 1) {
                EXPECT_EQ(std::memcmp(&p, &v, sizeof p), 0) << "counters differ";
            } else {
                ASSERT_NEAR(p, v, 1e-5f * (1.0f + std::fabs(p))) << "value " << k;
            }
        }
    }
}


// The mask-plane row gathers channel `param` of a [bin][frame][channel] block
// into a [frame][bin] plane before its smoothing; the gather has its own path
// for two channels in frames of four. Both forms against the smoothing of a
// plane gathered here element by element, bit for bit, and nothing written
// past the row's plane.
TEST(KernelRows, MaskPlaneRowGathersItsChannelAtEveryShape) {
    struct Shape {
        int32_t T, F, Cin, channel;
    };
    const Shape shapes[] = {{8, 81, 2, 0}, {8, 81, 2, 1}, {8, 161, 2, 1}, {4, 81, 2, 0}, {4, 81, 2, 1},
                            {4, 3, 2, 1}, {8, 6, 2, 0},   {6, 17, 2, 1},  {4, 9, 3, 2}};
    std::mt19937 g(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const nn_kernel_row& row = nn_kernel_row_of(nn_kernel::kConv2dFlatPlane);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "T " << s.T << " F " << s.F << " Cin " << s.Cin << " channel " << s.channel);
        nn_layer l{nn_kernel::kConv2dFlatPlane, 0, 1, s.F, s.Cin, 1, s.T, 1, 0, 0};
        l.param = s.channel;
        std::vector<float> in(static_cast<size_t>(s.T * s.F * s.Cin)), w(static_cast<size_t>(4 * s.F));
        for (auto& x : in) x = u(g);
        for (auto& x : w) x = u(g);
        std::vector<float> plane(static_cast<size_t>(s.T * s.F));
        for (int32_t t = 0; t < s.T; ++t)
            for (int32_t f = 0; f < s.F; ++f)
                plane[static_cast<size_t>(t * s.F + f)] = in[static_cast<size_t>((f * s.T + t) * s.Cin + s.channel)];
        const int32_t out_floats = s.Cin * (s.T - 3) * s.F;
        std::vector<float> want(static_cast<size_t>(out_floats), 0.0f);
        nn_conv2d_flat(want.data() + s.channel * (s.T - 3) * s.F, plane.data(), w.data(), s.T, 1, s.F, 4, 1);
        for (int32_t form : {0, 1}) {
            if (form == 1 && se_use_avx2() == 0) continue;
            std::vector<float> out(static_cast<size_t>(out_floats + kGuardFloats), kGuard);
            std::fill(out.begin(), out.begin() + out_floats, 0.0f);
            std::vector<float> scratch(static_cast<size_t>(s.T * s.F));
            const nn_args a{out.data(), in.data(), nullptr, w.data(), nullptr, nullptr, scratch.data(), &l, nullptr};
            row.run[form](a);
            for (int32_t k = out_floats; k < out_floats + kGuardFloats; ++k)
                ASSERT_EQ(out[static_cast<size_t>(k)], kGuard) << "form " << form << " wrote past its plane";
            if (form == 0) {
                EXPECT_EQ(std::memcmp(out.data(), want.data(), sizeof(float) * want.size()), 0);
            }
            // The twin's smoothing has its own sums; its gather shows in the
            // scratch plane, which both forms fill the same.
            EXPECT_EQ(std::memcmp(scratch.data(), plane.data(), sizeof(float) * plane.size()), 0) << "form " << form;
        }
    }
}

}  // namespace
