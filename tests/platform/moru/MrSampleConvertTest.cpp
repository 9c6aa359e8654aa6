// The sample boundary's rule, against an independent reference: non-finite
// -> 0, clamp, round (nearest: std::nearbyint; toward zero: truncation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "moru/MrSampleConvert.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kDenorm = std::numeric_limits<float>::denorm_min();
const float kMax = std::numeric_limits<float>::max();

// What the rule says, written plainly with the standard library.
int16_t Reference(float x, float scale, mr_sample::Rounding r) {
    if (!std::isfinite(x)) return 0;
    const double p = static_cast<double>(static_cast<float>(x * scale));  // the float product
    if (std::isnan(p)) return 0;
    double v = std::min(32767.0, std::max(-32768.0, p));
    v = r == mr_sample::Rounding::kNearest ? std::nearbyint(v) : std::trunc(v);
    return static_cast<int16_t>(v);
}

TEST(MrSampleConvert, TableOfEdgeCases) {
    using mr_sample::Rounding;
    struct Case {
        float x, scale;
        int16_t nearest, towardZero;
    } cases[] = {
        {kNan, 32768.0f, 0, 0},
        {-kNan, 32767.0f, 0, 0},
        {kInf, 32768.0f, 0, 0},
        {-kInf, 32768.0f, 0, 0},
        {1e20f, 32768.0f, 32767, 32767},
        {-1e20f, 32768.0f, -32768, -32768},
        {kMax, 32767.0f, 32767, 32767},  // the product overflows to inf: still clamped, x was finite
        {-kMax, 32767.0f, -32768, -32768},
        {kDenorm, 32768.0f, 0, 0},
        {-kDenorm, 32768.0f, 0, 0},
        {1.0f, 32768.0f, 32767, 32767},
        {-1.0f, 32768.0f, -32768, -32768},
        {1.0f, 32767.0f, 32767, 32767},
        {-1.0f, 32767.0f, -32767, -32767},
        {1.0f, 32767.5f, 32767, 32767},
        {-1.0f, 32767.5f, -32768, -32767},
        {0.5f, 32767.0f, 16384, 16383},  // 16383.5: half to even, or truncated
        {-0.5f, 32767.0f, -16384, -16383},
        {2.5f, 1.0f, 2, 2},
        {3.5f, 1.0f, 4, 3},
        {32767.0f, 1.0f, 32767, 32767},  // int16 extremes on the 16-bit scale
        {-32768.0f, 1.0f, -32768, -32768},
        {32767.4f, 1.0f, 32767, 32767},
        {-32768.6f, 1.0f, -32768, -32768},
        {0.4999f, 1.0f, 0, 0},
        {1000.0f, kNan, 0, 0},  // a gain that is not a number
        {0.0f, kInf, 0, 0},     // 0 x inf
        {3.0f, kInf, 32767, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " x " << c.scale);
        EXPECT_EQ(mr_sample::FloatToS16(c.x, c.scale), c.nearest);
        EXPECT_EQ(mr_sample::FloatToS16(c.x, c.scale, Rounding::kTowardZero), c.towardZero);
        EXPECT_EQ(mr_sample::FloatToS16(c.x, c.scale), Reference(c.x, c.scale, Rounding::kNearest));
        EXPECT_EQ(mr_sample::FloatToS16(c.x, c.scale, Rounding::kTowardZero),
                  Reference(c.x, c.scale, Rounding::kTowardZero));
    }
}

// Every 16-bit value and the points between them, both roundings, against
// the reference; the array form equals the per-sample form.
TEST(MrSampleConvert, SweepMatchesReferenceAndArrayForm) {
    using mr_sample::Rounding;
    std::vector<float> in;
    for (int k = -2 * 32769; k <= 2 * 32769; ++k) in.push_back(static_cast<float>(k) / 65536.0f);
    in.insert(in.end(), {kNan, kInf, -kInf, 1e20f, -1e20f, kDenorm});
    for (float scale : {32767.0f, 32767.5f, 32768.0f}) {
        for (Rounding r : {Rounding::kNearest, Rounding::kTowardZero}) {
            std::vector<int16_t> out(in.size());
            mr_sample::FloatToS16(in.data(), out.data(), in.size(), scale, r);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(out[i], Reference(in[i], scale, r)) << in[i] << " x " << scale;
            }
        }
    }
}

TEST(MrSampleConvert, DeviceFloatsAreSanitisedAndShortsLeftAlone) {
    struct Case {
        float in, out;
    } cases[] = {{kNan, 0.0f},       {kInf, 0.0f},      {-kInf, 0.0f},         {1e20f, 1.0f},
                 {-1e20f, -1.0f},    {kDenorm, kDenorm}, {-kDenorm, -kDenorm}, {1.0f, 1.0f},
                 {-1.0f, -1.0f},     {1.0000001f, 1.0f}, {0.25f, 0.25f},       {-0.0f, -0.0f}};
    // Unaligned: the buffer starts one byte into the storage.
    std::vector<unsigned char> storage(1 + sizeof(float) * std::size(cases) + 3);
    unsigned char* buf = storage.data() + 1;
    for (size_t i = 0; i < std::size(cases); ++i) std::memcpy(buf + 4 * i, &cases[i].in, 4);
    mr_sample::SanitizeDeviceBuffer(buf, 4 * std::size(cases) + 3, 32);  // a partial sample is left alone
    for (size_t i = 0; i < std::size(cases); ++i) {
        float v;
        std::memcpy(&v, buf + 4 * i, 4);
        EXPECT_EQ(v, cases[i].out) << cases[i].in;
        EXPECT_EQ(mr_sample::SanitizeFloat(cases[i].in), cases[i].out) << cases[i].in;
    }
    const short shorts[] = {32767, -32768, 0, -1};
    short copy[4];
    std::memcpy(copy, shorts, sizeof copy);
    mr_sample::SanitizeDeviceBuffer(copy, sizeof copy, 16);
    EXPECT_EQ(std::memcmp(copy, shorts, sizeof copy), 0);
    mr_sample::SanitizeDeviceBuffer(nullptr, 16, 32);  // nothing to do

    EXPECT_EQ(mr_sample::ClampFinite(kInf, -2.0f, 2.0f), 0.0f);
    EXPECT_EQ(mr_sample::ClampFinite(5.0f, -2.0f, 2.0f), 2.0f);
    EXPECT_EQ(mr_sample::ClampFinite(-5.0f, -2.0f, 2.0f), -2.0f);
}


// A block within full scale comes back as itself; one sample outside it, at
// any place of a block of any length (the scan's sixteen-sample steps and
// its tail), gives the cleaned copy.
TEST(MrSampleConvert, SanitizedBlockCopiesOnlyABlockWithASampleOutside) {
    const float bad[] = {kNan, kInf, -kInf, 1.0000001f, -1.0000001f, 2.0f};
    for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{480}}) {
        std::vector<float> x(n), copy(n, 7.0f);
        for (size_t i = 0; i < n; ++i) x[i] = i % 3 == 0 ? 1.0f : (i % 3 == 1 ? -1.0f : -0.0f);
        EXPECT_EQ(mr_sample::SanitizedBlock(x.data(), copy.data(), n, n), x.data()) << n;
        for (size_t at : {size_t{0}, size_t{15}, size_t{16}, n - 1}) {
            if (at >= n) continue;
            for (float b : bad) {
                std::vector<float> y = x;
                y[at] = b;
                const float* r = mr_sample::SanitizedBlock(y.data(), copy.data(), n, n);
                ASSERT_EQ(r, copy.data()) << n << " " << at << " " << b;
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(r[i], mr_sample::SanitizeFloat(y[i])) << i;
            }
        }
    }
}

}  // namespace
