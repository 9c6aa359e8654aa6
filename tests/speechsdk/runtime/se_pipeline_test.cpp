// The model-rate pipeline: construction by rate and flags, the entry points'
// conversions and refusals, band weight and gains, allocation failure, and
// tones, sweeps and bypass through input and output with the model as a wire.
#include "speechsdk/runtime/se_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/modelrate/ModelRateCheck.h"
#include "dsp/modelrate/se_rs_16k.h"
#include "dsp/modelrate/se_rs_32k.h"
#include "dsp/modelrate/se_rs_8k.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "PipelineTestSupport.h"
#include "support/AudioThreadHarness.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

using modelrate_check::Noise;
using modelrate_check::Sine;
using modelrate_check::SineAmplitude;

using pipeline_test::PipelinePtr;

class SePipeline : public pipeline_test::KernelFormTest {};

// ---- construction ----

struct Kernels {
    se_pipeline_down_fn down;
    se_pipeline_up_fn up;
    se_pipeline_band_gains_fn gains;
};

// One set of create arguments and the record it must yield. workFloats is in floats while the
// record's work_bytes is in bytes, hence the factor 4 in CheckBuild. The two kernel sets let one
// row serve the portable and the AVX2 pass.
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
// Splitting changes just the input kernel, which then has an upper band to deliver as well; the
// output kernel and the gain function are those of the plain 32 kHz set.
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
    {"48000 long forced to 16k", 48000, 320, 0, 0xC1, se_pipeline_count_16k, 0, 0, 640, 0, 0, 0, k16k, k16kAvx},
    {"22050 forced to 16k beats doubling", 22050, 320, 0, 0x480, se_pipeline_count_16k, 0, 0, 640, 0, 0, 0, k16k,
     k16kAvx},
    {"other bits ignored", 16000, 320, 0, 0xFFFFF800u, se_pipeline_count_16k, 0, 0, 640, 0, 0, 0, k16k, k16kAvx},
};

// Builds one row's pipeline and compares the whole starting record with it. The caller must
// already have selected the kernel form that matches want, because create picks the function
// pointers.
void CheckBuild(const BuildCase& c, const Kernels& want) {
    SCOPED_TRACE(c.name);
    PipelinePtr p(se_pipeline_create(c.rate, c.frame, c.extra, 1, c.flags));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, c.count);
    EXPECT_EQ(p->kernel_delay, c.kernelDelay);
    // Example: 32 kHz, frame 320, extra 100 gives count(420) = 840, plus 24 of kernel delay = 864.
    // At 8 kHz with extra 40 it is 180 + 12 = 192. Without flag bit 1 the length is 0 and the
    // pointer must be null.
    EXPECT_EQ(p->delay_len, c.delayLen);
    EXPECT_EQ(p->delay == nullptr, c.delayLen == 0);
    EXPECT_EQ(p->work_bytes, c.workFloats * 4);
    // The second work part starts one device frame into the area. At 8 kHz that is 160 of the 480
    // floats, which leaves 320, the larger of the device and model frames; at 32 kHz it is 640 of
    // 1280.
    EXPECT_EQ(p->work2 - p->work, p->count(p.get(), c.frame));
    // With extra 100 a FIFO holds 320 + 12 + 100 = 432 samples, and 332 when its flag bit takes
    // the extra delay away. Rows without a split band want 0 for both lengths.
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
    // One block behind band1 holds both FIFOs, so the walk covers the two lengths together: 432 +
    // 432 = 864 floats in the split row with a delay line. With no FIFOs both lengths are 0 and
    // the null band1 is not read.
    for (int32_t i = 0; i < p->band1_len + p->band2_len; ++i) ASSERT_EQ(p->band1[i], 0.0f);
}

TEST_F(SePipeline, ConstructionByRateAndFlagsInBothKernelSets) {
    for (const BuildCase& c : kBuild) CheckBuild(c, c.portable);
    // The portable rows have already been checked when this skips. The switch has to come before
    // the second loop, since a pipeline keeps the form it was created with.
    if (!UseAvx2()) GTEST_SKIP() << "no AVX2+FMA: the twin set is not installed";
    for (const BuildCase& c : kBuild) CheckBuild(c, c.avx2);
}

TEST_F(SePipeline, TheFormFollowsTheSdkFlagAndTheKernelChoice) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    // The SDK flag alone does not bring the twin when the kernel choice says portable.
    se_set_avx2(1);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    PipelinePtr a(se_pipeline_create(32000, 320, 0, 1, 0x1));
    EXPECT_EQ(a->down, se_rs_in_32k_split);
    // The opposite half of the condition: the kernel choice now allows AVX2 but the SDK flag is
    // cleared, and create must still install the portable kernel. The twin needs both.
    se_clear_avx2_for_test();
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
    PipelinePtr b(se_pipeline_create(32000, 320, 0, 1, 0x1));
    EXPECT_EQ(b->down, se_rs_in_32k_split);
    // The form is fixed at creation.
    if (!UseAvx2()) return;
    PipelinePtr c(se_pipeline_create(32000, 320, 0, 1, 0x1));
    // Switching back after c was built must not touch its pointers; otherwise a running pipeline
    // could change kernels between two blocks.
    UsePortable();
    EXPECT_EQ(c->down, se_rs_in_32k_split_avx2);
}

TEST_F(SePipeline, RefusesUnsupportedRatesAndArgumentsOutOfRange) {
    struct Bad {
        int32_t rate, frame, extra, stride;
        uint32_t flags;
    };
    // 22050 and 96000 are refused here because flag bit 7 is missing; with it the build table
    // accepts both as 16 kHz. -8000 carries the doubling bit to show that a negative rate stays
    // refused after doubling. The other rows put frame, extra delay or stride out of range, with
    // 361 and 2^20 + 1 as the upper cases.
    const Bad bad[] = {
        {22050, 320, 0, 1, 0},  {96000, 320, 0, 1, 0},  {12000, 320, 0, 1, 0}, {0, 320, 0, 1, 0},
        {-16000, 320, 0, 1, 0}, {-8000, 320, 0, 1, 0x400}, {16000, 0, 0, 1, 0}, {16000, 361, 0, 1, 0},
        {16000, 320, -1, 1, 0}, {16000, 320, 0, 0, 0}, {32000, 320, 0, -2, 0x1}, {16000, 320, (1 << 20) + 1, 1, 0x2},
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
    // Fractions are cut toward zero on both sides: -3 at 8 kHz is -1.5 and gives -1, and one model
    // sample at 44.1 kHz is 2.75625 and gives 2, or -2 for -1. The functions are called with a
    // null pipeline, so they must not read it.
    const Row rows[] = {
        {se_pipeline_count_8k, 320, 160}, {se_pipeline_count_8k, -3, -1},   {se_pipeline_count_16k, 320, 320},
        {se_pipeline_count_32k, 160, 320}, {se_pipeline_count_48k, 160, 480}, {se_pipeline_count_44k, 320, 882},
        {se_pipeline_count_44k, 160, 441}, {se_pipeline_count_44k, 1, 2},     {se_pipeline_count_44k, -1, -2},
    };
    for (const Row& r : rows) EXPECT_EQ(r.f(nullptr, r.n), r.want) << r.n;
    // Latency is the extra delay counted in device samples plus the kernel delay: 152 + 0 at 16
    // kHz, 40 / 2 + 12 = 32 at 8 kHz and 40 * 2 + 24 = 104 at 32 kHz. The 8 kHz and 32 kHz
    // pipelines have no delay line, so the figure must not depend on one.
    PipelinePtr p16(se_pipeline_create(16000, 320, 152, 1, 0x2));
    EXPECT_EQ(se_pipeline_latency(p16.get(), p16->extra_delay), 152);
    PipelinePtr p8(se_pipeline_create(8000, 320, 40, 1, 0));
    EXPECT_EQ(se_pipeline_latency(p8.get(), p8->extra_delay), 32);
    PipelinePtr p32(se_pipeline_create(32000, 320, 40, 1, 0x1));
    EXPECT_EQ(se_pipeline_latency(p32.get(), p32->extra_delay), 104);
}

// Counts live blocks and fails the k-th allocation.
struct FailingAllocator {
    // Static because the runtime takes plain function pointers, with no place for an object. Each
    // run has to reset them first.
    static int calls, failAt, live;
    static void* Alloc(size_t count, size_t size) {
        // The counter rises before the comparison, so the first allocation is number 1 and failAt
        // 0 lets everything through. A refused call counts in calls but not in live.
        if (++calls == failAt) return nullptr;
        ++live;
        return std::calloc(count, size);
    }
    static void Release(void* ptr) {
        // Lowers the count whatever the pointer is, so a release of a null pointer would leave
        // live below zero and fail the test too.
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
    // Each round lets failAt - 1 blocks succeed and refuses the next. With failAt 3, for example,
    // the record and the delay line exist when the work area is refused, and create must release
    // both before it returns null.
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
    // Ties the loop bound above to the real number of allocations. If create gains a fifth block
    // this fails, and the loop has to grow with it.
    EXPECT_EQ(FailingAllocator::calls, 4);
    se_pipeline_destroy(p);
    EXPECT_EQ(FailingAllocator::live, 0);
    // Cleared only after the destroy, so that the blocks go back through the pair that handed them
    // out and live can reach 0.
    se_pipeline_set_allocator_for_test(nullptr, nullptr);
}

// ---- entry points ----

TEST_F(SePipeline, SixteenBitOutputClampsTowardZeroAndMapsNonFiniteToZero) {
    // At 16 kHz one model sample makes one device sample and no filter lies between, so each
    // wanted value follows from the input sample at the same index.
    PipelinePtr p(se_pipeline_create(16000, 16, 0, 1, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float in[16] = {1.0f, -1.0f, 1.5f, -0.00002f, nan, inf, -inf, 0.99999f,
                          -1.00001f, 0.5f, -0.5f, 3.0517578e-5f, -3.0517578e-5f, 1e30f, -1e30f, 0.25f};
    // Values are scaled by 32768 and cut toward zero: 0.99999 becomes 32767.67 and gives 32767,
    // -0.00002 becomes -0.66 and gives 0. Finite overflow clamps, so 1e30 gives 32767, while
    // infinities give 0 like NaN does.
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
            // The wanted channel is a ramp from -32768 in steps of 411, ending at 159 * 411 -
            // 32768 = 32581, within 16 bits. The other channels hold 31111, a value the ramp never
            // takes, so a sample read from the wrong channel is noticed.
            in16[k] = static_cast<int16_t>(k % stride == 0 ? static_cast<int>(k / stride) * 411 - 32768 : 31111);
            inF[k] = in16[k] / 32768.0f;
        }
        std::vector<float> a(160), b(160);
        ASSERT_EQ(se_pipeline_input_pcm16(p.get(), a.data(), in16.data(), 160), 0);
        ASSERT_EQ(se_pipeline_input_float(p.get(), b.data(), inF.data(), 160), 0);
        for (int k = 0; k < 160; ++k) {
            // The factor is 2^-15, so the conversion is exact and can be compared for equality.
            ASSERT_EQ(a[k], static_cast<float>(k * 411 - 32768) * 3.0517578e-5f) << stride << " " << k;
            ASSERT_EQ(b[k], a[k]);
        }
        // The buffer has room for stride channels, but output must fill the first 160 entries
        // without gaps. The 7s behind them would be overwritten if the stride were applied to
        // output as well.
        std::vector<int16_t> out(160 * stride, 7);
        ASSERT_EQ(se_pipeline_output_pcm16(p.get(), out.data(), a.data(), 160), 0);
        for (int k = 0; k < 160; ++k) ASSERT_EQ(out[k], k * 411 - 32768);
        for (size_t k = 160; k < out.size(); ++k) ASSERT_EQ(out[k], 7) << "written past count(n)";
    }
}

// Sets every byte of a record's state that a call may change.
std::vector<float> Snapshot(const se_pipeline* p) {
    // The order of the parts is fixed, so two snapshots of one pipeline compare element by
    // element. band1 spans both FIFOs. State that is added to the record and changed by calls
    // belongs in here too, or the refusal test cannot see it move.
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
        // Flags 0x3 ask for the delay line and the split band, so the delay state exists at each
        // rate and the FIFOs at 32 kHz, where the split takes effect.
        PipelinePtr p(se_pipeline_create(rate, 160, 10, 1, 0x3));
        const auto in = Noise(2000, 1);
        std::vector<int16_t> in16(2000, 1234);
        std::vector<float> model(400), dev(1000);
        // An accepted block first fills the history. On a fresh pipeline the state is zero, and a
        // refused call that cleared it would go unnoticed.
        ASSERT_EQ(se_pipeline_input_float(p.get(), model.data(), in.data(), 160), 0);  // some history
        ASSERT_EQ(se_pipeline_output_float(p.get(), dev.data(), model.data(), 160), 0);
        const auto before = Snapshot(p.get());
        // The -7 marks show any write to an output. The buffers hold more than the largest refused
        // block needs, 320 model samples or 640 at 32 kHz, so a wrong write would still land
        // inside them.
        std::vector<float> modelS(400, -7.0f), devS(1000, -7.0f);
        std::vector<int16_t> dev16(1000, -7);
        // 161 is one sample past the created frame and 320 is twice the frame; 0 and -4 cover
        // empty and negative blocks.
        for (int32_t n : {161, 320, 0, -4}) {
            EXPECT_EQ(se_pipeline_input_float(p.get(), modelS.data(), in.data(), n), -1);
            EXPECT_EQ(se_pipeline_input_pcm16(p.get(), modelS.data(), in16.data(), n), -1);
            EXPECT_EQ(se_pipeline_output_float(p.get(), devS.data(), model.data(), n), -1);
            EXPECT_EQ(se_pipeline_output_pcm16(p.get(), dev16.data(), model.data(), n), -1);
            EXPECT_EQ(se_pipeline_exchange_float(p.get(), in.data(), devS.data(), modelS.data(), n), -1);
            EXPECT_EQ(se_pipeline_exchange_pcm16(p.get(), in16.data(), dev16.data(), modelS.data(), n), -1);
        }
        // Here the length is valid, so the refusal must come from the null pointer alone. It too
        // must happen before any output or state is touched, as the checks below cover these calls
        // as well.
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
    // The weight is (snr - low) / (high - low), held to 0..1: 5 between -10 and 20 gives 15 / 30 =
    // 0.5, and 7.5 between 5 and 10 gives 2.5 / 5 = 0.5. A NaN ratio must end as weight 0 instead
    // of spreading into the signal.
    const Row rows[] = {
        {5, 20, -10, 0.5f}, {25, 20, -10, 1.0f}, {-30, 20, -10, 0.0f}, {20, 20, -10, 1.0f},
        {-10, 20, -10, 0.0f}, {nan, 20, -10, 0.0f}, {0, 10, 0, 0.0f}, {7.5f, 10, 5, 0.5f},
    };
    PipelinePtr p32(se_pipeline_create(32000, 320, 0, 1, 0x1));
    for (const Row& r : rows) {
        // -1 lies outside the range of the result, so a call that writes nothing fails the row.
        p32->band_weight = -1.0f;
        se_pipeline_set_band_weight(p32.get(), r.snr, r.high, r.low);
        EXPECT_FLOAT_EQ(p32->band_weight, r.want) << r.snr << " in " << r.low << ".." << r.high;
    }
    // The alias, bounds that leave no range, and pipelines without FIFOs change nothing.
    se_pipeline_set_snr(p32.get(), 5, 20, -10);
    EXPECT_FLOAT_EQ(p32->band_weight, 0.5f);
    // Equal bounds would divide by zero and a NaN bound has no order, so both calls must leave the
    // 0.5 set before.
    se_pipeline_set_band_weight(p32.get(), 5, -10, -10);
    se_pipeline_set_band_weight(p32.get(), 5, nan, -10);
    EXPECT_FLOAT_EQ(p32->band_weight, 0.5f);
    // The split bit is set but builds no FIFOs at these rates, so the weight must stay at its
    // starting value of 1.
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
    // One block puts 320 new upper-band samples at the end of the FIFO, in positions 12 to 331;
    // the 12 in front of them are older.
    ASSERT_EQ(se_pipeline_input_float(p.get(), model.data(), in.data(), 320), 0);
    const std::vector<float> before(p->band1, p->band1 + p->band1_len);
    std::vector<float> gains(400);
    for (size_t i = 0; i < gains.size(); ++i) gains[i] = 0.5f + 0.001f * i;
    se_pipeline_apply_band_gains(p.get(), gains.data(), 0, 400);  // n limited to the frame
    // The request for 400 is cut to 320, so the samples older than this block must keep their
    // values.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p->band1[i], before[i]);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(p->band1[12 + i], before[12 + i] * gains[i]) << i;
    se_pipeline_apply_gains(p.get(), gains.data(), 50, 10);  // alias; offset beyond extra_delay is limited
    // Ten samples from the end start at 332 - 10 = 322, which had gains[310] in the first call.
    // Since extra_delay is 0 the offset 50 becomes 0, and gains[0] comes on top. The product is
    // written in the order of the two calls, so that it rounds the same way.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(p->band1[322 + i], before[322 + i] * gains[310 + i] * gains[i]);
    // Without FIFOs nothing happens, and a null gain table is ignored.
    se_pipeline_apply_band_gains(p.get(), nullptr, 0, 320);
    // No FIFOs at 16 kHz, so the call has nothing to scale and merely has to return.
    PipelinePtr p16(se_pipeline_create(16000, 320, 0, 1, 0x1));
    se_pipeline_apply_band_gains(p16.get(), gains.data(), 0, 320);
}

// ---- end to end, the model as a wire ----

// The network stand-in: delays the model signal by `delay` samples.
class Wire {
public:
    // The queue starts with delay zeros and holds exactly that many samples between calls. A delay
    // of 40 with a block of 320 first gives 40 zeros and then 280 samples of the block.
    explicit Wire(int32_t delay) : m_line(static_cast<size_t>(delay), 0.0f) {}
    void Run(float* x, int32_t n) {
        // Appending comes before taking out: with delay 0 the queue is empty at this point and
        // would have nothing to give.
        m_line.insert(m_line.end(), x, x + n);
        std::copy(m_line.begin(), m_line.begin() + n, x);
        m_line.erase(m_line.begin(), m_line.begin() + n);
    }

private:
    std::vector<float> m_line;
};

enum class Calls { kFloat, kPcm16, kExchangeFloat, kExchangePcm16 };

// Streams x through the pipeline in blocks of n model samples, the model a
// wire of `wire` samples, by one call form. 16-bit forms take x as 16-bit
// samples (x in multiples of 2^-15) and return the 16-bit output / 32768.
std::vector<float> Stream(se_pipeline* p, const std::vector<float>& x, int32_t n, Calls calls, int32_t wire = 0,
                          const std::function<void(int)>& perBlock = nullptr) {
    // A block is n samples on the model side and m on the device side. Samples of x that do not
    // fill a last block are dropped, so y can be shorter than x.
    const int32_t m = p->count(p, n);
    const size_t blocks = x.size() / static_cast<size_t>(m);
    // model starts as silence because the exchange forms send it out on the first block, before
    // the wire has run.
    std::vector<float> y(blocks * m), model(n, 0.0f);
    std::vector<int16_t> in16(m), out16(m);
    Wire net(wire);
    for (size_t b = 0; b < blocks; ++b) {
        // Runs before the block's calls, so a bypass or band weight set here already holds for
        // block b.
        if (perBlock) perBlock(static_cast<int>(b));
        const float* in = x.data() + b * m;
        float* out = y.data() + b * m;
        for (int32_t k = 0; k < m; ++k) in16[k] = static_cast<int16_t>(std::lrint(in[k] * 32768.0f));
        switch (calls) {
            case Calls::kFloat:
                EXPECT_EQ(se_pipeline_input_float(p, model.data(), in, n), 0);
                net.Run(model.data(), n);
                EXPECT_EQ(se_pipeline_output_float(p, out, model.data(), n), 0);
                break;
            case Calls::kPcm16:
                EXPECT_EQ(se_pipeline_input_pcm16(p, model.data(), in16.data(), n), 0);
                net.Run(model.data(), n);
                EXPECT_EQ(se_pipeline_output_pcm16(p, out16.data(), model.data(), n), 0);
                break;
            case Calls::kExchangeFloat:
                std::copy(in, in + m, out);  // in place: in and out the same buffer
                // One call takes the model's last result out of the buffer and puts the new model
                // input in. Run afterwards prepares what the next call sends out, so the output
                // comes one block later than in the separate forms.
                EXPECT_EQ(se_pipeline_exchange_float(p, out, out, model.data(), n), 0);
                net.Run(model.data(), n);
                break;
            case Calls::kExchangePcm16:
                EXPECT_EQ(se_pipeline_exchange_pcm16(p, in16.data(), out16.data(), model.data(), n), 0);
                net.Run(model.data(), n);
                break;
        }
        if (calls == Calls::kPcm16 || calls == Calls::kExchangePcm16) {
            for (int32_t k = 0; k < m; ++k) out[k] = out16[k] / 32768.0f;
        }
    }
    return y;
}

// Whole-signal double references of the pipeline with a wire of `wire`
// model samples (unit gains, band weight 1).
std::vector<double> OnePass(int32_t rate, const std::vector<float>& x, int32_t wire, bool split) {
    using modelrate_check::FilterKeep;
    using modelrate_check::StuffFilter;
    // Shifts a model-rate signal by d samples with zeros in front, as a Wire does over the whole
    // stream. The cast to float gives it the precision the model buffer has.
    auto delayed = [](const std::vector<double>& v, int32_t d) {
        std::vector<float> o(v.size(), 0.0f);
        for (size_t t = static_cast<size_t>(d); t < v.size(); ++t) o[t] = static_cast<float>(v[t - d]);
        return o;
    };
    if (rate == 16000) {
        std::vector<double> y(x.size(), 0.0);
        for (size_t t = static_cast<size_t>(wire); t < x.size(); ++t) y[t] = x[t - wire];
        return y;
    }
    if (rate == 8000) {
        // The signal goes up to the model rate, is delayed there and comes back down. The wire
        // counts model samples, so 40 of them shift an 8 kHz signal by 20.
        const auto up = StuffFilter(x, se_rs_lowpass26, 26, 2.0).y;
        return FilterKeep(delayed(up, wire), se_rs_lowpass26, 26, 2, 1, x.size(), 1.0).y;
    }
    float ar[26], br[26];
    // The rebuilding filters are the splitting filters read backward: ar[0] is the last low tap,
    // se_rs_qmf26_low[25].
    for (int q = 0; q < 26; ++q) {
        ar[q] = se_rs_qmf26_low[25 - q];
        br[q] = se_rs_qmf26_high[25 - q];
    }
    const auto lo = FilterKeep(x, se_rs_qmf26_low, 26, 2, 1, x.size() / 2, 1.0).y;
    auto y = StuffFilter(delayed(lo, wire), ar, 26, 2.0).y;
    if (split) {
        // The upper band gets the same delay as the low one, although it never passes through the
        // wire: the pipeline's FIFO has to hold it back that long, or the two halves would not
        // line up when added.
        const auto hi = FilterKeep(x, se_rs_qmf26_high, 26, 2, 1, x.size() / 2, 1.0).y;
        const auto yh = StuffFilter(delayed(hi, wire), br, 26, 2.0).y;
        for (size_t t = 0; t < y.size(); ++t) y[t] += yh[t];
    }
    return y;
}

struct E2eCase {
    int32_t rate;
    uint32_t flags;
    int32_t extra;
};
// In the streaming and bypass tests extra serves twice, as the pipeline's extra delay and as the
// wire's length, so that both delays agree. The rows with bit 1 set have a delay line, and the
// bypass test runs just those.
const E2eCase kE2e[] = {{8000, 0x2, 40}, {16000, 0x2, 152}, {32000, 0x3, 40}, {32000, 0x1, 0}, {32000, 0x0, 12}};

TEST_F(SePipeline, StreamingInEitherBlockSizeAndCallFormEqualsTheOnePassConversion) {
    for (bool avx : {false, true}) {
        // UseAvx2 also switches the form, so it must not be called in the portable pass; the short
        // circuit sees to that.
        if (avx && !UseAvx2()) continue;
        for (const E2eCase& c : kE2e) {
            const bool split = c.rate == 32000 && (c.flags & 1) != 0;
            // 20 ms of device samples: 160, 320 or 640. Twelve such blocks are also 24 blocks of
            // the 160 size, so one reference serves both sizes.
            const int32_t m320 = c.rate / 50;
            std::vector<float> x = Noise(static_cast<size_t>(12 * m320), 77, 0.45f);
            for (float& v : x) v = std::round(v * 32768.0f) / 32768.0f;  // exact as 16-bit samples too
            const auto ref = OnePass(c.rate, x, c.extra, split);
            for (int32_t n : {320, 160}) {
                for (Calls calls : {Calls::kFloat, Calls::kPcm16, Calls::kExchangeFloat, Calls::kExchangePcm16}) {
                    SCOPED_TRACE(std::to_string(c.rate) + " flags " + std::to_string(c.flags) + " n " +
                                 std::to_string(n) + " calls " + std::to_string(static_cast<int>(calls)) +
                                 (avx ? " avx2" : ""));
                    PipelinePtr p(se_pipeline_create(c.rate, n, c.extra, 1, c.flags));
                    const auto y = Stream(p.get(), x, n, calls, c.extra);
                    const bool exchange = calls == Calls::kExchangeFloat || calls == Calls::kExchangePcm16;
                    const bool pcm = calls == Calls::kPcm16 || calls == Calls::kExchangePcm16;
                    // Exchange output trails by one block, 640 samples at 32 kHz with n = 320. The
                    // comparison starts there and reads the reference that much earlier.
                    const size_t lag = exchange ? static_cast<size_t>(p->count(p.get(), n)) : 0;  // one block later
                    for (size_t t = lag; t < y.size(); ++t) {
                        const double want = ref[t - lag];
                        if (pcm) {
                            // Cutting toward zero can fall on either side of a step when the float
                            // result and the reference differ in the last digits, so one whole
                            // 16-bit step is allowed, with 0.01 of a step for rounding.
                            ASSERT_LE(std::fabs(y[t] - std::trunc(want * 32768.0) / 32768.0), 1.01 / 32768.0) << t;
                        } else {
                            ASSERT_NEAR(y[t], want, 2e-6) << t;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(SePipeline, ThirtyTwoKilohertzSplitRebuildsTheWholeBandAtTheReportedLatency) {
    for (int32_t extra : {0, 40}) {
        PipelinePtr p(se_pipeline_create(32000, 320, extra, 1, 0x1));
        const int32_t latency = se_pipeline_latency(p.get(), extra);
        std::vector<float> x(640 * 4, 0.0f);
        // The output for a single unit sample shows the whole path at once. With extra 0 the
        // latency is 24 and the peak sits at 724; with extra 40 it is 104 and the peak sits at
        // 804.
        x[700] = 1.0f;
        const auto y = Stream(p.get(), x, 320, Calls::kFloat, extra);
        // One tap of 1.0017 at the latency, every echo at most 0.0033.
        EXPECT_NEAR(y[700 + latency], 1.0017, 0.0003) << extra;
        // Whatever remains outside the peak is an error of the split and rebuild, or a delay that
        // differs between the two bands.
        for (size_t t = 0; t < y.size(); ++t) {
            if (t == static_cast<size_t>(700 + latency)) continue;
            ASSERT_LE(std::fabs(y[t]), 0.0033) << t;
        }
    }
}

// Tones through input and output, the model a wire of `extra` samples: the
// output is the input at the latency, with the stated gains.
struct ToneCase {
    int32_t rate;
    uint32_t flags;
    float snr;  // band weight from set_band_weight(snr, 20, -10)
    // A wantDb below -100 marks a tone that must vanish. The test then asks for less than -70 dB,
    // the top of -200 + 130, and skips the latency check, as there is no signal left to compare.
    double hz, wantDb, tolDb;
};
const ToneCase kTones[] = {
    {8000, 0, 25, 1000, 20 * std::log10(1.003), 0.01},  // the filter's gain at 1 kHz squared
    {8000, 0, 25, 2500, -0.18, 0.245},                   // within twice the ripple, -0.42 .. +0.06 dB
    {16000, 0, 25, 6000, 0.0, 1e-6},
    {32000, 1, 25, 1000, 0.09, 0.02},
    {32000, 1, 25, 4000, 0.0, 0.02},
    {32000, 1, 25, 12000, 0.0, 0.02},
    {32000, 1, 25, 7000, 0.0, 0.1},
    {32000, 1, 25, 9000, 0.0, 0.1},
    {32000, 1, 25, 14500, 0.0, 0.1},
    {32000, 1, -30, 1000, 0.09, 0.02},  // weight 0: the low band still passes
    {32000, 1, -30, 12000, -200, 130},  // ... of the upper band less than -70 dB remains
    {32000, 0, 25, 12000, -200, 130},   // no band1: the upper band is silence
};

TEST_F(SePipeline, TonesComeBackAtTheLatencyWithThePassAndStopBandFigures) {
    for (const ToneCase& c : kTones) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz device, " + std::to_string(c.hz) + " Hz tone, snr " +
                     std::to_string(c.snr));
        const int32_t extra = 24;
        PipelinePtr p(se_pipeline_create(c.rate, 320, extra, 1, c.flags));
        const int32_t latency = se_pipeline_latency(p.get(), extra);
        const int32_t m = p->count(p.get(), 320);
        const auto x = Sine(static_cast<size_t>(30 * m), c.hz, c.rate, 0.5);
        // The weight is set before each block: snr 25 is above 20 and gives 1, -30 is below -10
        // and gives 0. Pipelines without FIFOs ignore the call.
        const auto y = Stream(p.get(), x, 320, Calls::kFloat, extra,
                              [&](int) { se_pipeline_set_band_weight(p.get(), c.snr, 20, -10); });
        // The first ten blocks are left out. The filters start from zeros and the smoothed weight
        // starts at 1, so the figures hold only once both have settled.
        const size_t from = static_cast<size_t>(10 * m), to = y.size();
        const double gain = SineAmplitude(y, from, to, c.hz, c.rate) / 0.5;
        // The tiny term keeps the logarithm finite when the tone is gone entirely.
        const double db = 20 * std::log10(gain + 1e-30);
        if (c.wantDb < -100) {
            EXPECT_LT(db, -70.0);
            continue;
        }
        EXPECT_NEAR(db, c.wantDb, c.tolDb);
        // At the latency: the output is gain x the input that many samples earlier.
        double err = 0, sig = 0;
        // The amplitude alone would not reveal a wrong delay, but this remainder does: at 8 kHz a
        // 1 kHz tone that is one sample off is turned by 45 degrees and leaves about -2 dB, far
        // above the -40 dB limit.
        for (size_t t = from; t < to; ++t) {
            const double d = y[t] - gain * x[t - latency];
            err += d * d;
            sig += x[t] * x[t];
        }
        EXPECT_LT(10 * std::log10(err / sig), -40.0);
    }
}

// One direction at a time: what a tone leaves at the frequency it folds to
// (the input side's images and aliases in the 16 kHz model signal, the
// output side's aliases in the device signal), against the filters' stop
// bands: 52 dB for the 26-tap low-pass from 4.9 kHz, 54 dB for the
// bank's low band from 11 kHz.
struct FoldCase {
    int32_t rate;
    bool input;  // true: device tone in, model signal out; false: model tone in, device out
    // hz and foldHz add up to the lower of the two rates: an 8 kHz device turns 500 into 7500 and
    // 5000 into 3000, and a 32 kHz device turns 12000 into 16000 - 12000 = 4000.
    double hz, foldHz, maxDb;
};
const FoldCase kFolds[] = {
    {8000, true, 500, 7500, -52},   {8000, true, 2000, 6000, -52},  {8000, true, 3000, 5000, -52},
    {8000, false, 5000, 3000, -52}, {8000, false, 7000, 1000, -52}, {32000, true, 12000, 4000, -54},
    {32000, true, 15000, 1000, -54},
};

TEST_F(SePipeline, ImagesAndAliasesStayBelowTheStopBands) {
    for (const FoldCase& c : kFolds) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.input ? " in, " : " out, ") + std::to_string(c.hz) + " Hz");
        // Flags 0 leave out the split band and the delay line, and the loops call one direction
        // only, so a remainder can be traced to a single filter.
        PipelinePtr p(se_pipeline_create(c.rate, 320, 0, 1, 0));
        const int32_t m = p->count(p.get(), 320);
        std::vector<float> y;
        double outRate;
        if (c.input) {
            const auto x = Sine(static_cast<size_t>(30 * m), c.hz, c.rate, 0.5);
            y.resize(30 * 320);
            for (int b = 0; b < 30; ++b) {
                ASSERT_EQ(se_pipeline_input_float(p.get(), y.data() + 320 * b, x.data() + m * b, 320), 0);
            }
            // The measured signal is the model's on the input side and the device's on the output
            // side, so the rate for the frequency fit has to change with it.
            outRate = 16000;
        } else {
            const auto x = Sine(30 * 320, c.hz, 16000, 0.5);
            y.resize(static_cast<size_t>(30 * m));
            for (int b = 0; b < 30; ++b) {
                ASSERT_EQ(se_pipeline_output_float(p.get(), y.data() + m * b, x.data() + 320 * b, 320), 0);
            }
            outRate = c.rate;
        }
        // Block length on the measured side, 320 or m, used to skip the first ten blocks while the
        // filter fills.
        const size_t per = y.size() / 30;
        const double fold = SineAmplitude(y, 10 * per, y.size(), c.foldHz, outRate) / 0.5;
        EXPECT_LT(20 * std::log10(fold + 1e-30), c.maxDb);
    }
}

TEST_F(SePipeline, BypassSwitchesToTheInputDelayedByTheLatency) {
    for (const E2eCase& c : kE2e) {
        if ((c.flags & 2) == 0) continue;
        SCOPED_TRACE(c.rate);
        PipelinePtr p(se_pipeline_create(c.rate, 320, c.extra, 1, c.flags));
        const int32_t latency = se_pipeline_latency(p.get(), c.extra);
        const int32_t m = p->count(p.get(), 320), F = c.rate / 1000;
        // The delay line must reach back exactly one latency behind the current device block. At 8
        // kHz with extra 40 that is 192 - 160 = 32, the same as the path through filters and wire.
        ASSERT_EQ(p->delay_len - m, latency);
        const auto x = Sine(static_cast<size_t>(12 * m), 300, c.rate, 0.5);
        // Bypass is on for blocks 4 to 7, so the run has one switch in and one switch back. Here
        // it is set to 8 and in the real-time test to 1: any nonzero value has to work.
        const auto y =
            Stream(p.get(), x, 320, Calls::kFloat, c.extra, [&](int b) { p->bypass = b >= 4 && b < 8 ? 8 : 0; });
        // The first F samples of block 4, 1 ms, belong to the fade. After them the output is a
        // plain copy of the delayed input, so equality is exact; the wider loop below allows 0.01
        // for the filters' gain and the fades.
        for (size_t t = 4 * m + F; t < static_cast<size_t>(8 * m); ++t) ASSERT_EQ(y[t], x[t - latency]) << t;
        // The fades run between two aligned signals: no step anywhere.
        for (size_t t = 2 * m; t < y.size(); ++t) ASSERT_NEAR(y[t], x[t - latency], 0.01) << t;
    }
}

TEST_F(SePipeline, PerFrameCallsAreRealTimeSafe) {
    // Built ahead of the scope because create allocates. The scope is also declared after the
    // pipelines, so it ends before they are freed.
    std::vector<PipelinePtr> pipes;
    for (bool avx : {false, true}) {
        if (avx && !UseAvx2()) continue;
        for (const E2eCase& c : kE2e) pipes.emplace_back(se_pipeline_create(c.rate, 320, c.extra, 2, c.flags));
    }
    // Stride 2 at 32 kHz reads 2 * 640 = 1280 input entries for a block of 320, the largest need
    // among the cases.
    std::vector<float> inF(1280, 0.1f), outF(1280), model(320), gains(320, 0.8f);
    std::vector<int16_t> in16(1280, 1000), out16(1280);
    qix_test::AudioThreadScope rt("pipeline frames");
    for (auto& p : pipes) {
        for (int i = 0; i < 3; ++i) {
            // Bypass is on in the middle round only, so both the switch in and the switch back
            // happen inside the scope.
            p->bypass = i == 1 ? 1 : 0;
            se_pipeline_input_float(p.get(), model.data(), inF.data(), 320);
            se_pipeline_set_band_weight(p.get(), 3.0f, 20.0f, -10.0f);
            se_pipeline_apply_band_gains(p.get(), gains.data(), 0, 320);
            se_pipeline_output_float(p.get(), outF.data(), model.data(), 320);
            se_pipeline_input_pcm16(p.get(), model.data(), in16.data(), 320);
            se_pipeline_output_pcm16(p.get(), out16.data(), model.data(), 320);
            // These calls use half the created frame, so shorter blocks and a change of block size
            // are covered on the same pipeline as well.
            se_pipeline_exchange_float(p.get(), inF.data(), outF.data(), model.data(), 160);
            se_pipeline_exchange_pcm16(p.get(), in16.data(), out16.data(), model.data(), 160);
        }
    }
}

}  // namespace
