// Construction, the entry points' conversions and strides, and the refusals
// and mends of the codec pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/pipeline/codec_pipeline.h"
#include "speechcodec/pipeline/codec_rs.h"

namespace {

// One expected result of codec_pipeline_create. In the function pairs, index 0 is the plain form
// and index 1 the AVX2 form of the same step.
struct Built {
    uint32_t rate;
    int32_t flags;
    // Device samples that go with 160 model samples, such as 441 at 44.1 kHz.
    int32_t count160;
    int32_t latency;
    se_pipeline_down_fn in[2];
    se_pipeline_up_fn out[2];
    se_pipeline_band_gains_fn aux[2];
    // In model samples: the frame, the filter latency at 16 kHz and the extra delay. At 48 kHz
    // with flags 0x3 that is 160 + 36 / 3 + 7 = 179. Rows with flag 0x20 leave the extra delay
    // out, so 0x63 gives 160 + 156 / 3 = 212.
    int32_t bandLen;  // frame 160, extra_delay 7; 0: no band buffers
    bool bandB;
    // Frame plus extra delay at the pipeline's own rate, plus the filter latency; only rows with
    // flag 0x2 have one. At 8 kHz it is 167 / 2 = 83 plus 12. At 44.1 kHz the line is sized at 48
    // kHz, 3 x 167 = 501 plus 36.
    int32_t delayLen;  // 0: no delay line
};

// Device rate and flags to what the constructor installs (frame 160, extra
// delay 7, so band_len and delay_line_len show the sums).
const Built kBuilt[] = {
    {8000, 0, 80, 12, {codec_rs_in_8k, codec_rs_in_8k_avx2}, {codec_rs_out_8k, codec_rs_out_8k_avx2},
     {codec_pipeline_aux_none, codec_pipeline_aux_none}, 0, false, 0},
    {8000, 0x3, 80, 12, {codec_rs_in_8k, codec_rs_in_8k_avx2}, {codec_rs_out_8k, codec_rs_out_8k_avx2},
     {codec_pipeline_aux_none, codec_pipeline_aux_none}, 0, false, 83 + 12},
    {16000, 0x2, 160, 0, {codec_rs_in_16k, codec_rs_in_16k_avx2}, {codec_rs_out_16k, codec_rs_out_16k_avx2},
     {codec_pipeline_aux_none, codec_pipeline_aux_none}, 0, false, 167},
    {32000, 0x40, 320, 24, {codec_rs_in_32k, codec_rs_in_32k_avx2}, {codec_rs_out_32k, codec_rs_out_32k_avx2},
     {codec_rs_scale_history_32k, codec_rs_scale_history_32k_avx2}, 0, false, 0},
    {32000, 0x3, 320, 24, {codec_rs_in_32k_split, codec_rs_in_32k_split_avx2},
     {codec_rs_out_32k, codec_rs_out_32k_avx2}, {codec_rs_scale_history_32k, codec_rs_scale_history_32k_avx2},
     179, false, 334 + 24},
    {32000, 0x21, 320, 24, {codec_rs_in_32k_split, codec_rs_in_32k_split_avx2},
     {codec_rs_out_32k, codec_rs_out_32k_avx2}, {codec_rs_scale_history_32k, codec_rs_scale_history_32k_avx2},
     172, false, 0},
    {44100, 0x40, 441, 65, {codec_rs_in_44k, codec_rs_in_44k_avx2}, {codec_rs_out_44k, codec_rs_out_44k_avx2},
     {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2}, 0, false, 0},
    {44100, 0x3, 441, 65, {codec_rs_in_44k_split, codec_rs_in_44k_split_avx2},
     {codec_rs_out_44k, codec_rs_out_44k_avx2}, {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2},
     179, true, 501 + 36},
    {48000, 0, 480, 36, {codec_rs_in_48k, codec_rs_in_48k_avx2}, {codec_rs_out_48k, codec_rs_out_48k_avx2},
     {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2}, 0, false, 0},
    {48000, 0x3, 480, 36, {codec_rs_in_48k_split, codec_rs_in_48k_split_avx2},
     {codec_rs_out_48k, codec_rs_out_48k_avx2}, {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2},
     179, true, 501 + 36},
    {48000, 0x40, 480, 156, {codec_rs_in_48k_d156, codec_rs_in_48k_d156_avx2},
     {codec_rs_out_48k_d156, codec_rs_out_48k_d156_avx2},
     {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2}, 0, false, 0},
    {48000, 0x63, 480, 156, {codec_rs_in_48k_d156_split, codec_rs_in_48k_d156_split_avx2},
     {codec_rs_out_48k_d156_split, codec_rs_out_48k_d156_split_avx2},
     {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2}, 212, true, 501 + 156},
    // Flag bit 7: a 16 kHz pipeline whatever the rate, including ones refused without it.
    {48000, 0xC0, 160, 0, {codec_rs_in_16k, codec_rs_in_16k_avx2}, {codec_rs_out_16k, codec_rs_out_16k_avx2},
     {codec_pipeline_aux_none, codec_pipeline_aux_none}, 0, false, 0},
    {22050, 0x80, 160, 0, {codec_rs_in_16k, codec_rs_in_16k_avx2}, {codec_rs_out_16k, codec_rs_out_16k_avx2},
     {codec_pipeline_aux_none, codec_pipeline_aux_none}, 0, false, 0},
};

// Builds each row twice, without and with flag 0x8000, and compares the installed functions, sizes
// and starting values. The flag may change only the function pointers.
TEST(CodecPipelineCreate, InstallsTheRatesSlotsBuffersAndLatency) {
    // Flag 0x8000 asks for the AVX2 forms, but the CPU decides: where they are not in use, index 0
    // is expected even with the flag set, so the test holds on either kind of machine.
    const int twin = QixAeUseAvx2Kernels() ? 1 : 0;
    for (const Built& b : kBuilt) {
        for (int32_t avx : {0, 0x8000}) {
            SCOPED_TRACE(::testing::Message() << b.rate << " Hz, flags 0x" << std::hex << (b.flags | avx));
            codec_pipeline* p = codec_pipeline_create(b.rate, 160, 7, 1, b.flags | avx);
            ASSERT_NE(p, nullptr);
            const int form = avx != 0 ? twin : 0;
            EXPECT_EQ(p->device_count()(p, 160), b.count160);
            EXPECT_EQ(p->latency(), b.latency);
            EXPECT_EQ(p->resample_in(), b.in[form]);
            EXPECT_EQ(p->resample_out(), b.out[form]);
            EXPECT_EQ(p->aux(), b.aux[form]);
            EXPECT_EQ(p->band_len(), b.bandLen);
            EXPECT_EQ(p->band_a() != nullptr, b.bandLen > 0);
            EXPECT_EQ(p->band_b() != nullptr, b.bandB);
            EXPECT_EQ(p->delay_line_len(), b.delayLen);
            EXPECT_EQ(p->delay_line() != nullptr, b.delayLen > 0);
            EXPECT_EQ(p->frame, 160);
            EXPECT_EQ(p->extra_delay, 7);
            EXPECT_EQ(p->channel_stride(), 1);
            EXPECT_EQ(p->band_gain_target(), 1.0f);
            EXPECT_EQ(p->band_gain(), 1.0f);
            EXPECT_EQ(p->input_gain(), 1.0f);
            EXPECT_EQ(p->output_gain(), 1.0f);
            EXPECT_EQ(p->bypass, 0);
            // Flag bit 7 makes a 16 kHz pipeline of any rate, so the 44.1 kHz conversion areas
            // belong only to pipelines built without it.
            if (b.rate == 44100 && (b.flags & 0x80) == 0) {
                EXPECT_EQ(p->conv44_a(), p->work + 960);
                EXPECT_EQ(p->conv44_b(), p->work + 1440);
                // The third area starts 33 floats into its region and has 33 more behind its 480,
                // which is where the 66 in the size below comes from. The whole block is 2466
                // floats, or 9864 bytes.
                EXPECT_EQ(p->conv44_c(), p->work + 1920 + 33);
                EXPECT_EQ(p->work_bytes, static_cast<int32_t>(sizeof(float)) * (480 + 480 + 3 * 480 + 66));
            } else {
                EXPECT_EQ(p->conv44_a(), nullptr);
            }
            codec_pipeline_destroy(p);
        }
    }
}

// The counts depend on n alone, so a null pipeline will do. Fractions are cut off: 7 model samples
// make 3 at 8 kHz, and 7 x 441 / 160 = 19.29 makes 19 at 44.1 kHz.
TEST(CodecPipelineCreate, CountsPerCallMatchTheDeviceBlocks) {
    struct Case {
        int32_t n, c8, c16, c32, c44, c48;
    } const cases[] = {{160, 80, 160, 320, 441, 480}, {320, 160, 320, 640, 882, 960}, {1, 0, 1, 2, 2, 3},
                       {7, 3, 7, 14, 19, 21}};
    for (const Case& c : cases) {
        EXPECT_EQ(codec_pipeline_count_8k(nullptr, c.n), c.c8);
        EXPECT_EQ(codec_pipeline_count_16k(nullptr, c.n), c.c16);
        EXPECT_EQ(codec_pipeline_count_32k(nullptr, c.n), c.c32);
        EXPECT_EQ(codec_pipeline_count_44k(nullptr, c.n), c.c44);
        EXPECT_EQ(codec_pipeline_count_48k(nullptr, c.n), c.c48);
    }
}

TEST(CodecPipelineCreate, RefusesWhatItCannotServe) {
    // Rates must match exactly, so 44099 is refused. 22050 is refused here but accepted in the
    // table above, because these flags lack bit 7.
    for (uint32_t rate : {0u, 11025u, 22050u, 24000u, 96000u, 44099u}) {
        EXPECT_EQ(codec_pipeline_create(rate, 160, 0, 1, 0x8040), nullptr) << rate;
    }
    // The filter memories hold a frame of 320 model samples at most.
    codec_pipeline* p = codec_pipeline_create(48000, 320, 0, 1, 0x40);
    EXPECT_NE(p, nullptr);
    codec_pipeline_destroy(p);
    EXPECT_EQ(codec_pipeline_create(48000, 321, 0, 1, 0x40), nullptr);
    EXPECT_EQ(codec_pipeline_create(8000, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(codec_pipeline_create(8000, -160, 0, 1, 0), nullptr);
    // Added to the frame in 32 bits, this extra delay would wrap to 159 and size the band and
    // delay buffers far too small. Flags 0x3 make both lengths depend on it.
    EXPECT_EQ(codec_pipeline_create(32000, 160, 0xFFFFFFFFu, 1, 0x3), nullptr);
    // A stride of 0 would read the same sample over and over, and 0x80000000 is negative as a
    // signed 32-bit value. Both are refused at construction.
    EXPECT_EQ(codec_pipeline_create(16000, 160, 0, 0, 0), nullptr);
    EXPECT_EQ(codec_pipeline_create(16000, 160, 0, 0x80000000u, 0), nullptr);
    codec_pipeline_destroy(nullptr);
}

// An allocator that fails its k-th call and keeps count of what is live.
int g_failAt = -1;
// Counts attempts, the failing one included, so g_failAt is a zero-based index into the
// allocations of one create call.
int g_calls = 0;
// Blocks handed out and not yet given back; zero after a refused or destroyed pipeline means
// nothing leaked and nothing was freed twice.
int g_live = 0;
void* CountingCalloc(size_t count, size_t size) {
    // The comparison uses the count before the increment. A failed call returns before g_live is
    // raised, since it hands out no block.
    if (g_calls++ == g_failAt) return nullptr;
    ++g_live;
    return std::calloc(count, size);
}
// The count falls for a null pointer as well, so the balance comes out at zero only if the
// pipeline passes no null to its free function.
void CountingFree(void* ptr) {
    --g_live;
    std::free(ptr);
}

TEST(CodecPipelineCreate, AFailedAllocationAtAnyStepFreesEverything) {
    codec_pipeline_set_allocator_for_test(CountingCalloc, CountingFree);
    // 48 kHz split band with a delay line: record, delay line, work, bands.
    for (uint32_t rate : {48000u, 44100u, 32000u, 8000u}) {
        // The loop has no end condition of its own: it fails allocation 0, then 1, and so on,
        // until create gets through. With three allocations, rounds 0 to 2 are refused and round 3
        // succeeds, so g_failAt ends as the number of allocations.
        for (g_failAt = 0;; ++g_failAt) {
            g_calls = 0;
            g_live = 0;
            codec_pipeline* p = codec_pipeline_create(rate, 160, 4, 1, 0x3);
            if (p != nullptr) {
                codec_pipeline_destroy(p);
                EXPECT_EQ(g_live, 0);
                break;
            }
            EXPECT_EQ(g_live, 0) << rate << " Hz, failing allocation " << g_failAt;
        }
        EXPECT_GE(g_failAt, 3) << rate;  // the record, the delay line, the work block at least
    }
    // The allocator setting outlives the test, so it is put back before other tests create
    // pipelines.
    codec_pipeline_set_allocator_for_test(nullptr, nullptr);
}

// At 16 kHz the pipeline does no resampling, so the output shows the conversion alone. The divisor
// is 32768: the lowest input reaches exactly -1, the highest stops at 32767 / 32768.
TEST(CodecPipelineConvert, SixteenBitInputScalesByTwoToTheMinusFifteen) {
    codec_pipeline* p = codec_pipeline_create(16000, 160, 0, 1, 0);
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> in(160, 0);
    in[0] = -32768;
    in[1] = 32767;
    in[2] = 1;
    in[3] = -1;
    // Filled with 9 so that a sample the call fails to write cannot pass for a converted zero.
    std::vector<float> out(160, 9.0f);
    codec_pipeline_input_pcm16(p, out.data(), in.data(), 160);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.999969482421875f);
    EXPECT_EQ(out[2], 0x1p-15f);
    EXPECT_EQ(out[3], -0x1p-15f);
    EXPECT_EQ(out[4], 0.0f);
    codec_pipeline_destroy(p);
}

// Values are scaled by 32768 and cut toward zero, not rounded: -0.50001 gives -16384.33 and so
// -16384, and 3e-5 gives 0.98 and so 0. Finite values out of range clamp to the nearest end, while
// infinities become 0 like NaN.
TEST(CodecPipelineConvert, SixteenBitOutputClampsTruncatesAndZeroesNaN) {
    codec_pipeline* p = codec_pipeline_create(16000, 16, 0, 1, 0);
    ASSERT_NE(p, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float model;
        int16_t device;
    } const cases[] = {{1.0f, 32767},         {-1.0f, -32768},  {0.99999f, 32767}, {-0.00001f, 0},
                       {0.5f, 16384},         {-0.50001f, -16384}, {1e9f, 32767},  {-1e9f, -32768},
                       {inf, 0},              {-inf, 0},        {nan, 0},          {3e-5f, 0},
                       {-3.1e-5f, -1},        {32767.0f / 32768.0f, 32767}, {2.0f, 32767}, {-2.0f, -32768}};
    std::vector<float> model;
    for (const Case& c : cases) model.push_back(c.model);
    // The call reads 16 model samples, so the case list must keep at least 16 entries; the 123
    // marks outputs that were not written.
    std::vector<int16_t> out(16, 123);
    codec_pipeline_output_pcm16(p, out.data(), model.data(), 16);
    for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(out[i], cases[i].device) << "model value " << cases[i].model;
    codec_pipeline_destroy(p);
}

TEST(CodecPipelineConvert, FloatInputReadsInPlaceOrByStride) {
    // Stride 1: the caller's buffer is read in place, the work block is not touched.
    codec_pipeline* p = codec_pipeline_create(16000, 8, 0, 1, 0);
    ASSERT_NE(p, nullptr);
    // A marker value in the work block: if the input were copied there first, the check below
    // would see it change.
    for (int i = 0; i < 16; ++i) p->work[i] = 77.0f;
    const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float out[8] = {};
    codec_pipeline_input_float(p, out, in, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], in[i]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p->work[i], 77.0f);
    // After a stride 1 call the pipeline points at the caller's own buffer, so this pointer is
    // good only as long as that buffer lives.
    EXPECT_EQ(p->current(), in);
    codec_pipeline_destroy(p);

    // Stride 2 (interleaved stereo): in[0], in[2], ...; both input forms.
    p = codec_pipeline_create(16000, 4, 0, 2, 0);
    ASSERT_NE(p, nullptr);
    // The second channel is negative throughout, so a sample taken from the wrong channel shows at
    // once.
    const float inter[8] = {1, -1, 2, -2, 3, -3, 4, -4};
    codec_pipeline_input_float(p, out, inter, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], static_cast<float>(i + 1));
    const int16_t inter16[8] = {100, -1, 200, -2, 300, -3, 400, -4};
    codec_pipeline_input_pcm16(p, out, inter16, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], static_cast<float>(100 * (i + 1)) / 32768.0f);
    codec_pipeline_destroy(p);
}

// A call whose n exceeds the construction frame would fill the work block
// past its end; it does nothing instead (nor does a null buffer or n < 1).
TEST(CodecPipelineCalls, OutOfRangeCallsDoNothing) {
    // Covers one sample over the frame, twice the frame, zero and a negative length at each
    // supported rate, through all four entry points.
    for (uint32_t rate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        codec_pipeline* p = codec_pipeline_create(rate, 160, 0, 1, 0x40);
        ASSERT_NE(p, nullptr);
        // Large enough for 320 model samples at 48 kHz, so a call that is wrongly carried out
        // changes the data compared below instead of running off the buffer.
        std::vector<int16_t> dev16(3 * 320 * 2, 5);
        std::vector<float> dev(3 * 320 * 2, 0.25f);
        std::vector<float> model(640, 0.5f);
        const std::vector<float> modelBefore = model;
        const std::vector<int16_t> dev16Before = dev16;
        const std::vector<float> devBefore = dev;
        for (int32_t n : {161, 320, 0, -160}) {
            codec_pipeline_input_pcm16(p, model.data(), dev16.data(), n);
            codec_pipeline_input_float(p, model.data(), dev.data(), n);
            codec_pipeline_output_pcm16(p, dev16.data(), model.data(), n);
            codec_pipeline_output_float(p, dev.data(), model.data(), n);
        }
        EXPECT_EQ(model, modelBefore);
        EXPECT_EQ(dev16, dev16Before);
        EXPECT_EQ(dev, devBefore);
        // Filter memories start at zero and must still be zero: a refused call may not move the
        // filter state either, or the next valid call would start from the wrong history.
        for (int i = 0; i < 1116; ++i) ASSERT_EQ(p->down_mem()[i], 0.0f);
        for (int i = 0; i < 372; ++i) ASSERT_EQ(p->up_mem()[i], 0.0f);
        // For null arguments the test asks only that the calls return; the buffers are not
        // compared again.
        codec_pipeline_input_float(nullptr, model.data(), dev.data(), 160);
        codec_pipeline_input_float(p, nullptr, dev.data(), 160);
        codec_pipeline_output_float(p, nullptr, model.data(), 160);
        codec_pipeline_output_pcm16(p, dev16.data(), nullptr, 160);
        codec_pipeline_destroy(p);
    }
}

// Calls of any length up to the frame (the resamplers' contracts ask for even
// n, multiples of 4 at 8 kHz and of 160 at 44.1 kHz) stay inside the caller's
// buffers: device_count(n) device samples and n model samples, no more.
TEST(CodecPipelineCalls, AnyLengthUpToTheFrameStaysInsideItsBuffers) {
    constexpr float kGuard = -7.0f;
    constexpr int32_t kFrame = 160;
    for (uint32_t rate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
        for (int32_t flags : {0x0, 0x3, 0x40, 0x43}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, flags 0x" << std::hex << flags);
            // Flag 0x8000 is set in all rounds, so the AVX2 forms are what runs wherever the CPU
            // check allows them.
            codec_pipeline* p = codec_pipeline_create(rate, kFrame, 3, 1, flags | 0x8000);
            ASSERT_NE(p, nullptr);
            // One pipeline serves all 160 lengths in turn, so each call also starts from the
            // filter history left by calls of other lengths.
            for (int32_t n = 1; n <= kFrame; ++n) {
                // This can be 0, as for n = 1 at 8 kHz. The device buffer is then all guard values
                // and must stay that way.
                const int32_t m = p->device_count()(p, n);
                // Each buffer has 64 guard values past its promised length, so a write that runs
                // over by up to 64 floats stays inside the vector and shows as a changed guard.
                std::vector<float> dev(static_cast<size_t>(m) + 64, kGuard), model(static_cast<size_t>(n) + 64, kGuard);
                for (int32_t i = 0; i < m; ++i) dev[static_cast<size_t>(i)] = 0.1f;
                codec_pipeline_input_float(p, model.data(), dev.data(), n);
                codec_pipeline_output_float(p, dev.data(), model.data(), n);
                for (size_t i = static_cast<size_t>(m); i < dev.size(); ++i) ASSERT_EQ(dev[i], kGuard) << "n " << n;
                for (size_t i = static_cast<size_t>(n); i < model.size(); ++i) ASSERT_EQ(model[i], kGuard) << "n " << n;
            }
            codec_pipeline_destroy(p);
        }
    }
}

}  // namespace
