// The model-rate pipeline: construction by rate and flags, the entry points'
// conversions and refusals, band weight and gains, allocation failure, and
// tones, sweeps and bypass through input and output with the model as a wire.
#include "speechsdk/runtime/se_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dsp/modelrate/ModelRateCheck.h"
#include "dsp/modelrate/se_rs_16k.h"
#include "dsp/modelrate/se_rs_32k.h"
#include "dsp/modelrate/se_rs_8k.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"

namespace {

using modelrate_check::Noise;
using modelrate_check::Sine;
using modelrate_check::SineAmplitude;

struct PipelineDeleter {
    void operator()(se_pipeline* p) const { se_pipeline_destroy(p); }
};
using PipelinePtr = std::unique_ptr<se_pipeline, PipelineDeleter>;

// Every test sets the SDK flag and the kernel override itself.
class SePipeline : public ::testing::Test {
protected:
    void SetUp() override { UsePortable(); }
    void TearDown() override {
        se_clear_avx2_for_test();
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    }
    static void UsePortable() {
        se_clear_avx2_for_test();
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    }
    // False when the processor has no AVX2+FMA form to choose.
    static bool UseAvx2() {
        se_set_avx2(1);
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
        return QixAeCpuHasAvx2Fma();
    }
};

// ---- construction ----

struct Kernels {
    se_pipeline_down_fn down;
    se_pipeline_up_fn up;
    se_pipeline_band_gains_fn gains;
};

struct BuildCase {
    const char* name;
    int32_t rate, frame, extra;
    uint32_t flags;
    se_pipeline_count_fn count;
    int32_t kernelDelay, delayLen, workFloats, band1Len, band2Len, weightedBand;
    Kernels portable, avx2;
};

const Kernels k8k = {se_rs_in_8k, se_rs_out_8k, se_pipeline_no_band_gains};
const Kernels k8kAvx = {se_rs_in_8k_avx2, se_rs_out_8k_avx2, se_pipeline_no_band_gains};
const Kernels k16k = {se_rs_in_16k, se_rs_out_16k, se_pipeline_no_band_gains};
const Kernels k16kAvx = {se_rs_in_16k_avx2, se_rs_out_16k_avx2, se_pipeline_no_band_gains};
const Kernels k32k = {se_rs_in_32k, se_rs_out_32k, se_rs_band_gains_32k};
const Kernels k32kAvx = {se_rs_in_32k_avx2, se_rs_out_32k_avx2, se_rs_band_gains_32k_avx2};
const Kernels k32kSplit = {se_rs_in_32k_split, se_rs_out_32k, se_rs_band_gains_32k};
const Kernels k32kSplitAvx = {se_rs_in_32k_split_avx2, se_rs_out_32k_avx2, se_rs_band_gains_32k_avx2};

// Expected sizes worked out by hand: delay line count(extra + frame) +
// kernel delay; work area max(device frame, frame) + device frame; band FIFOs
// frame + 12 (+ extra unless bit 8 / bit 5).
const BuildCase kBuild[] = {
    {"8k", 8000, 320, 0, 0, se_pipeline_count_8k, 12, 0, 480, 0, 0, 0, k8k, k8kAvx},
    {"8k split has no effect, delay line", 8000, 320, 40, 0x3, se_pipeline_count_8k, 12, 192, 480, 0, 0, 0, k8k,
     k8kAvx},
    {"16k delay line", 16000, 320, 152, 0x2, se_pipeline_count_16k, 0, 472, 640, 0, 0, 0, k16k, k16kAvx},
    {"16k 10 ms frame, split ignored", 16000, 160, 0, 0x1, se_pipeline_count_16k, 0, 0, 320, 0, 0, 0, k16k,
     k16kAvx},
    {"32k input only", 32000, 320, 0, 0, se_pipeline_count_32k, 24, 0, 1280, 0, 0, 0, k32k, k32kAvx},
    {"32k split with delay line", 32000, 320, 100, 0x3, se_pipeline_count_32k, 24, 864, 1280, 432, 432, 2,
     k32kSplit, k32kSplitAvx},
    {"32k band1 undelayed, weight on band1", 32000, 320, 100, 0x301, se_pipeline_count_32k, 24, 0, 1280, 332, 432,
     1, k32kSplit, k32kSplitAvx},
    {"32k band2 undelayed", 32000, 160, 20, 0x21, se_pipeline_count_32k, 24, 0, 640, 192, 172, 2, k32kSplit,
     k32kSplitAvx},
    {"4000 doubled is 8k", 4000, 320, 0, 0x400, se_pipeline_count_8k, 12, 0, 480, 0, 0, 0, k8k, k8kAvx},
    {"8000 doubled is 16k", 8000, 320, 0, 0x400, se_pipeline_count_16k, 0, 0, 640, 0, 0, 0, k16k, k16kAvx},
    {"16000 doubled is 32k", 16000, 320, 0, 0x401, se_pipeline_count_32k, 24, 0, 1280, 332, 332, 2, k32kSplit,
     k32kSplitAvx},
    {"96000 forced to 16k", 96000, 320, 0, 0x80, se_pipeline_count_16k, 0, 0, 640, 0, 0, 0, k16k, k16kAvx},
    {"22050 forced to 16k beats doubling", 22050, 320, 0, 0x480, se_pipeline_count_16k, 0, 0, 640, 0, 0, 0, k16k,
     k16kAvx},
    {"other bits ignored", 16000, 320, 0, 0xFFFFF800u, se_pipeline_count_16k, 0, 0, 640, 0, 0, 0, k16k, k16kAvx},
};

void CheckBuild(const BuildCase& c, const Kernels& want) {
    SCOPED_TRACE(c.name);
    PipelinePtr p(se_pipeline_create(c.rate, c.frame, c.extra, 1, c.flags));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, c.count);
    EXPECT_EQ(p->kernel_delay, c.kernelDelay);
    EXPECT_EQ(p->delay_len, c.delayLen);
    EXPECT_EQ(p->delay == nullptr, c.delayLen == 0);
    EXPECT_EQ(p->work_bytes, c.workFloats * 4);
    EXPECT_EQ(p->work2 - p->work, p->count(p.get(), c.frame));
    EXPECT_EQ(p->band1_len, c.band1Len);
    EXPECT_EQ(p->band2_len, c.band2Len);
    EXPECT_EQ(p->band1 == nullptr, c.band1Len == 0);
    EXPECT_EQ(p->band2, nullptr);  // only the three-band rates have it
    EXPECT_EQ(p->weighted_band, c.weightedBand);
    EXPECT_EQ(p->down, want.down);
    EXPECT_EQ(p->up, want.up);
    EXPECT_EQ(p->band_gains, want.gains);
    EXPECT_EQ(p->frame, c.frame);
    EXPECT_EQ(p->extra_delay, c.extra);
    EXPECT_EQ(p->stride, 1);
    EXPECT_EQ(p->bypass, 0);
    EXPECT_EQ(p->bypass_seen, 0);
    EXPECT_EQ(p->band_weight, 1.0f);
    EXPECT_EQ(p->band_weight_smoothed, 1.0f);
    EXPECT_EQ(p->in_gain, 1.0f);
    EXPECT_EQ(p->out_gain, 1.0f);
    EXPECT_EQ(p->io, nullptr);
    for (float v : p->kernel_state) ASSERT_EQ(v, 0.0f);
    for (int32_t i = 0; i < p->delay_len; ++i) ASSERT_EQ(p->delay[i], 0.0f);
    for (int32_t i = 0; i < p->band1_len + p->band2_len; ++i) ASSERT_EQ(p->band1[i], 0.0f);
}

TEST_F(SePipeline, ConstructionByRateAndFlagsInBothKernelSets) {
    for (const BuildCase& c : kBuild) CheckBuild(c, c.portable);
    if (!UseAvx2()) GTEST_SKIP() << "no AVX2+FMA: the twin set is not installed";
    for (const BuildCase& c : kBuild) CheckBuild(c, c.avx2);
}

TEST_F(SePipeline, TheFormFollowsTheSdkFlagAndTheKernelChoice) {
    // The SDK flag alone does not bring the twin when the kernel choice says portable.
    se_set_avx2(1);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    PipelinePtr a(se_pipeline_create(32000, 320, 0, 1, 0x1));
    EXPECT_EQ(a->down, se_rs_in_32k_split);
    se_clear_avx2_for_test();
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
    PipelinePtr b(se_pipeline_create(32000, 320, 0, 1, 0x1));
    EXPECT_EQ(b->down, se_rs_in_32k_split);
    // The form is fixed at creation.
    if (!UseAvx2()) return;
    PipelinePtr c(se_pipeline_create(32000, 320, 0, 1, 0x1));
    UsePortable();
    EXPECT_EQ(c->down, se_rs_in_32k_split_avx2);
}

TEST_F(SePipeline, RefusesUnsupportedRatesAndArgumentsOutOfRange) {
    struct Bad {
        int32_t rate, frame, extra, stride;
        uint32_t flags;
    };
    const Bad bad[] = {
        {22050, 320, 0, 1, 0},  {96000, 320, 0, 1, 0},  {12000, 320, 0, 1, 0}, {0, 320, 0, 1, 0},
        {-16000, 320, 0, 1, 0}, {-8000, 320, 0, 1, 0x400}, {16000, 0, 0, 1, 0}, {16000, 361, 0, 1, 0},
        {16000, 320, -1, 1, 0}, {16000, 320, 0, 0, 0}, {32000, 320, 0, -2, 0x1}, {16000, 320, (1 << 20) + 1, 1, 0x2},
        // 44.1 and 48 kHz (also 22050 and 24000 doubled) are refused until their kernels are built in.
        {44100, 320, 0, 1, 0x1}, {48000, 320, 0, 1, 0x1}, {22050, 320, 0, 1, 0x400}, {24000, 320, 0, 1, 0x400},
        {44100, 320, 0, 1, 0x40}, {48000, 320, 0, 1, 0x41},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(se_pipeline_create(b.rate, b.frame, b.extra, b.stride, b.flags), nullptr)
            << b.rate << " Hz, frame " << b.frame << ", extra " << b.extra << ", stride " << b.stride << ", flags 0x"
            << std::hex << b.flags;
    }
    se_pipeline_destroy(nullptr);  // accepted
}

TEST_F(SePipeline, CountsAndLatency) {
    struct Row {
        se_pipeline_count_fn f;
        int32_t n, want;
    };
    const Row rows[] = {
        {se_pipeline_count_8k, 320, 160}, {se_pipeline_count_8k, -3, -1},   {se_pipeline_count_16k, 320, 320},
        {se_pipeline_count_32k, 160, 320}, {se_pipeline_count_48k, 160, 480}, {se_pipeline_count_44k, 320, 882},
        {se_pipeline_count_44k, 160, 441}, {se_pipeline_count_44k, 1, 2},     {se_pipeline_count_44k, -1, -2},
    };
    for (const Row& r : rows) EXPECT_EQ(r.f(nullptr, r.n), r.want) << r.n;
    PipelinePtr p16(se_pipeline_create(16000, 320, 152, 1, 0x2));
    EXPECT_EQ(se_pipeline_latency(p16.get(), p16->extra_delay), 152);
    PipelinePtr p8(se_pipeline_create(8000, 320, 40, 1, 0));
    EXPECT_EQ(se_pipeline_latency(p8.get(), p8->extra_delay), 32);
    PipelinePtr p32(se_pipeline_create(32000, 320, 40, 1, 0x1));
    EXPECT_EQ(se_pipeline_latency(p32.get(), p32->extra_delay), 104);
}

// Counts live blocks and fails the k-th allocation.
struct FailingAllocator {
    static int calls, failAt, live;
    static void* Alloc(size_t count, size_t size) {
        if (++calls == failAt) return nullptr;
        ++live;
        return std::calloc(count, size);
    }
    static void Release(void* ptr) {
        --live;
        std::free(ptr);
    }
};
int FailingAllocator::calls = 0;
int FailingAllocator::failAt = 0;
int FailingAllocator::live = 0;

TEST_F(SePipeline, AFailedAllocationFreesWhatWasBuilt) {
    // 32 kHz with split band and delay line: record, delay line, work area, band block.
    se_pipeline_set_allocator_for_test(FailingAllocator::Alloc, FailingAllocator::Release);
    for (int failAt = 1; failAt <= 4; ++failAt) {
        FailingAllocator::calls = 0;
        FailingAllocator::live = 0;
        FailingAllocator::failAt = failAt;
        EXPECT_EQ(se_pipeline_create(32000, 320, 100, 1, 0x3), nullptr) << failAt;
        EXPECT_EQ(FailingAllocator::live, 0) << "left allocated when allocation " << failAt << " failed";
    }
    FailingAllocator::calls = 0;
    FailingAllocator::failAt = 0;
    se_pipeline* p = se_pipeline_create(32000, 320, 100, 1, 0x3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(FailingAllocator::calls, 4);
    se_pipeline_destroy(p);
    EXPECT_EQ(FailingAllocator::live, 0);
    se_pipeline_set_allocator_for_test(nullptr, nullptr);
}

// ---- entry points ----

TEST_F(SePipeline, SixteenBitOutputClampsTowardZeroAndMapsNonFiniteToZero) {
    PipelinePtr p(se_pipeline_create(16000, 16, 0, 1, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float in[16] = {1.0f, -1.0f, 1.5f, -0.00002f, nan, inf, -inf, 0.99999f,
                          -1.00001f, 0.5f, -0.5f, 3.0517578e-5f, -3.0517578e-5f, 1e30f, -1e30f, 0.25f};
    const int16_t want[16] = {32767, -32768, 32767, 0, 0, 0, 0, 32767, -32768, 16384, -16384, 1, -1,
                              32767, -32768, 8192};
    int16_t out[16];
    ASSERT_EQ(se_pipeline_output_pcm16(p.get(), out, in, 16), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], want[i]) << "sample " << i << " = " << in[i];
}

TEST_F(SePipeline, StridedInputTakesOneChannelAndOutputIsContiguous) {
    for (int32_t stride : {1, 2, 3}) {
        PipelinePtr p(se_pipeline_create(16000, 160, 0, stride, 0));
        std::vector<int16_t> in16(160 * stride);
        std::vector<float> inF(160 * stride);
        for (size_t k = 0; k < in16.size(); ++k) {
            in16[k] = static_cast<int16_t>(k % stride == 0 ? (k / stride) * 100 - 8000 : 31111);
            inF[k] = in16[k] / 32768.0f;
        }
        std::vector<float> a(160), b(160);
        ASSERT_EQ(se_pipeline_input_pcm16(p.get(), a.data(), in16.data(), 160), 0);
        ASSERT_EQ(se_pipeline_input_float(p.get(), b.data(), inF.data(), 160), 0);
        for (int k = 0; k < 160; ++k) {
            ASSERT_EQ(a[k], (k * 100 - 8000) * 3.0517578e-5f) << stride << " " << k;
            ASSERT_EQ(b[k], a[k]);
        }
        std::vector<int16_t> out(160 * stride, 7);
        ASSERT_EQ(se_pipeline_output_pcm16(p.get(), out.data(), a.data(), 160), 0);
        for (int k = 0; k < 160; ++k) ASSERT_EQ(out[k], k * 100 - 8000);
        for (size_t k = 160; k < out.size(); ++k) ASSERT_EQ(out[k], 7) << "written past count(n)";
    }
}

// Sets every byte of a record's state that a call may change.
std::vector<float> Snapshot(const se_pipeline* p) {
    std::vector<float> s(p->kernel_state, p->kernel_state + kSePipelineKernelState);
    if (p->band1) s.insert(s.end(), p->band1, p->band1 + p->band1_len + p->band2_len);
    if (p->delay) s.insert(s.end(), p->delay, p->delay + p->delay_len);
    s.push_back(p->band_weight_smoothed);
    s.push_back(static_cast<float>(p->bypass_seen));
    return s;
}

TEST_F(SePipeline, ABlockLongerThanTheFrameIsRefusedWithNothingWritten) {
    for (int32_t rate : {8000, 16000, 32000}) {
        SCOPED_TRACE(rate);
        PipelinePtr p(se_pipeline_create(rate, 160, 10, 1, 0x3));
        const auto in = Noise(2000, 1);
        std::vector<int16_t> in16(2000, 1234);
        std::vector<float> model(400), dev(1000);
        ASSERT_EQ(se_pipeline_input_float(p.get(), model.data(), in.data(), 160), 0);  // some history
        ASSERT_EQ(se_pipeline_output_float(p.get(), dev.data(), model.data(), 160), 0);
        const auto before = Snapshot(p.get());
        std::vector<float> modelS(400, -7.0f), devS(1000, -7.0f);
        std::vector<int16_t> dev16(1000, -7);
        for (int32_t n : {161, 320, 0, -4}) {
            EXPECT_EQ(se_pipeline_input_float(p.get(), modelS.data(), in.data(), n), -1);
            EXPECT_EQ(se_pipeline_input_pcm16(p.get(), modelS.data(), in16.data(), n), -1);
            EXPECT_EQ(se_pipeline_output_float(p.get(), devS.data(), model.data(), n), -1);
            EXPECT_EQ(se_pipeline_output_pcm16(p.get(), dev16.data(), model.data(), n), -1);
            EXPECT_EQ(se_pipeline_exchange_float(p.get(), in.data(), devS.data(), modelS.data(), n), -1);
            EXPECT_EQ(se_pipeline_exchange_pcm16(p.get(), in16.data(), dev16.data(), modelS.data(), n), -1);
        }
        EXPECT_EQ(se_pipeline_input_float(p.get(), nullptr, in.data(), 160), -1);
        EXPECT_EQ(se_pipeline_output_float(p.get(), devS.data(), nullptr, 160), -1);
        EXPECT_EQ(se_pipeline_exchange_float(p.get(), in.data(), devS.data(), nullptr, 160), -1);
        EXPECT_EQ(se_pipeline_input_float(nullptr, modelS.data(), in.data(), 160), -1);
        for (float v : modelS) ASSERT_EQ(v, -7.0f);
        for (float v : devS) ASSERT_EQ(v, -7.0f);
        for (int16_t v : dev16) ASSERT_EQ(v, -7);
        EXPECT_EQ(Snapshot(p.get()), before);
    }
}

TEST_F(SePipeline, BandWeightFollowsTheSnrBetweenLowAndHigh) {
    struct Row {
        float snr, high, low, want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {5, 20, -10, 0.5f}, {25, 20, -10, 1.0f}, {-30, 20, -10, 0.0f}, {20, 20, -10, 1.0f},
        {-10, 20, -10, 0.0f}, {nan, 20, -10, 0.0f}, {0, 10, 0, 0.0f}, {7.5f, 10, 5, 0.5f},
    };
    PipelinePtr p32(se_pipeline_create(32000, 320, 0, 1, 0x1));
    for (const Row& r : rows) {
        p32->band_weight = -1.0f;
        se_pipeline_set_band_weight(p32.get(), r.snr, r.high, r.low);
        EXPECT_FLOAT_EQ(p32->band_weight, r.want) << r.snr << " in " << r.low << ".." << r.high;
    }
    // The alias, bounds that leave no range, and pipelines without FIFOs change nothing.
    se_pipeline_set_snr(p32.get(), 5, 20, -10);
    EXPECT_FLOAT_EQ(p32->band_weight, 0.5f);
    se_pipeline_set_band_weight(p32.get(), 5, -10, -10);
    se_pipeline_set_band_weight(p32.get(), 5, nan, -10);
    EXPECT_FLOAT_EQ(p32->band_weight, 0.5f);
    for (int32_t rate : {8000, 16000}) {
        PipelinePtr p(se_pipeline_create(rate, 320, 0, 1, 0x1));
        se_pipeline_set_band_weight(p.get(), 5, 20, -10);
        EXPECT_EQ(p->band_weight, 1.0f);
    }
    PipelinePtr noSplit(se_pipeline_create(32000, 320, 0, 1, 0));
    se_pipeline_set_band_weight(noSplit.get(), 5, 20, -10);
    EXPECT_EQ(noSplit->band_weight, 1.0f);
}

TEST_F(SePipeline, BandGainsScaleExactlyTheNewestUpperBandSamples) {
    PipelinePtr p(se_pipeline_create(32000, 320, 0, 1, 0x1));  // band1_len 332
    const auto in = Noise(640, 3);
    std::vector<float> model(320);
    ASSERT_EQ(se_pipeline_input_float(p.get(), model.data(), in.data(), 320), 0);
    const std::vector<float> before(p->band1, p->band1 + p->band1_len);
    std::vector<float> gains(400);
    for (size_t i = 0; i < gains.size(); ++i) gains[i] = 0.5f + 0.001f * i;
    se_pipeline_apply_band_gains(p.get(), gains.data(), 0, 400);  // n limited to the frame
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p->band1[i], before[i]);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(p->band1[12 + i], before[12 + i] * gains[i]) << i;
    se_pipeline_apply_gains(p.get(), gains.data(), 50, 10);  // alias; offset beyond extra_delay is limited
    for (int i = 0; i < 10; ++i) ASSERT_EQ(p->band1[322 + i], before[322 + i] * gains[310 + i] * gains[i]);
    // Without FIFOs nothing happens, and a null gain table is ignored.
    se_pipeline_apply_band_gains(p.get(), nullptr, 0, 320);
    PipelinePtr p16(se_pipeline_create(16000, 320, 0, 1, 0x1));
    se_pipeline_apply_band_gains(p16.get(), gains.data(), 0, 320);
}

}  // namespace
