/*
 * Builds a pipeline record for one device rate and runs audio through it. Creation picks a row of
 * a constant table, copies its functions into the record's slots and lays out the buffers. The
 * entry points then point current() at the device-side samples and call through a slot, so they
 * never test the rate themselves. Input calls prepare device samples and end in the resampler; the
 * 16-bit output call resamples first and converts afterwards. Both directions use the same scratch
 * and slots of the record, so calls on one pipeline must not overlap.
 */
#include "speechcodec/pipeline/codec_pipeline.h"

#include <cstdlib>
#include <cstring>

#include "foundation/CpuFeatures.h"
#include "moru/MrSampleConvert.h"
#include "speechcodec/pipeline/codec_rs.h"

namespace {

// Must return zeroed memory, as calloc does: destroy reads the buffer pointers of a half-built
// record and skips the null ones.
void* (*g_alloc)(size_t, size_t) = std::calloc;
void (*g_release)(void*) = std::free;

// Keeps every buffer size well inside int32 (about a minute of model delay).
constexpr uint32_t kMaxExtraDelay = 1u << 20;

// Slots of one rate, [portable, AVX2+FMA]; the split ones with flag bit 0.
struct RateRow {
    int32_t rate;
    bool d156;
    // At 44100 this is the size of the 48 kHz stage, 480 for a frame of 160, not the 441 device
    // samples.
    int32_t devNum, devDen;  // devN = frame x num / den
    se_pipeline_count_fn count;
    int32_t latency;
    se_pipeline_down_fn in[2], inSplit[2];
    se_pipeline_up_fn out[2], outSplit[2];
    se_pipeline_band_gains_fn aux[2];
    // Equals the row's latency in model samples: 24 / 2 = 12, 36 / 3 = 12, 156 / 3 = 52.
    int32_t bandExtra;  // band_len beyond frame + extra_delay; 0: no band buffers
    bool twoUpperBands;
};

// Each pair of rate and d156 must stay unique, because the lookup in create runs through all rows
// and would keep the last match.
const RateRow kRows[] = {
    {8000, false, 1, 2, codec_pipeline_count_8k, 12, {codec_rs_in_8k, codec_rs_in_8k_avx2},
     {codec_rs_in_8k, codec_rs_in_8k_avx2}, {codec_rs_out_8k, codec_rs_out_8k_avx2},
     {codec_rs_out_8k, codec_rs_out_8k_avx2}, {codec_pipeline_aux_none, codec_pipeline_aux_none}, 0, false},
    {16000, false, 1, 1, codec_pipeline_count_16k, 0, {codec_rs_in_16k, codec_rs_in_16k_avx2},
     {codec_rs_in_16k, codec_rs_in_16k_avx2}, {codec_rs_out_16k, codec_rs_out_16k_avx2},
     {codec_rs_out_16k, codec_rs_out_16k_avx2}, {codec_pipeline_aux_none, codec_pipeline_aux_none}, 0, false},
    {32000, false, 2, 1, codec_pipeline_count_32k, 24, {codec_rs_in_32k, codec_rs_in_32k_avx2},
     {codec_rs_in_32k_split, codec_rs_in_32k_split_avx2}, {codec_rs_out_32k, codec_rs_out_32k_avx2},
     {codec_rs_out_32k, codec_rs_out_32k_avx2}, {codec_rs_scale_history_32k, codec_rs_scale_history_32k_avx2}, 12,
     false},
    {48000, false, 3, 1, codec_pipeline_count_48k, 36, {codec_rs_in_48k, codec_rs_in_48k_avx2},
     {codec_rs_in_48k_split, codec_rs_in_48k_split_avx2}, {codec_rs_out_48k, codec_rs_out_48k_avx2},
     {codec_rs_out_48k, codec_rs_out_48k_avx2}, {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2}, 12,
     true},
    {48000, true, 3, 1, codec_pipeline_count_48k, 156, {codec_rs_in_48k_d156, codec_rs_in_48k_d156_avx2},
     {codec_rs_in_48k_d156_split, codec_rs_in_48k_d156_split_avx2},
     {codec_rs_out_48k_d156, codec_rs_out_48k_d156_avx2},
     {codec_rs_out_48k_d156_split, codec_rs_out_48k_d156_split_avx2},
     {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2}, 52, true},
    // Set up as the 39-tap 48 kHz pipeline (count, latency and delay line of
    // the 48 kHz stage), then completed with the converters.
    {44100, false, 3, 1, codec_pipeline_count_48k, 36, {codec_rs_in_44k, codec_rs_in_44k_avx2},
     {codec_rs_in_44k_split, codec_rs_in_44k_split_avx2}, {codec_rs_out_44k, codec_rs_out_44k_avx2},
     {codec_rs_out_44k, codec_rs_out_44k_avx2}, {codec_rs_scale_history_48k, codec_rs_scale_history_48k_avx2}, 12,
     true},
};

float* AllocFloats(int32_t count) { return static_cast<float*>(g_alloc(static_cast<size_t>(count), sizeof(float))); }

// The upper limit on n protects the scratch buffers, which are sized once for p->frame.
bool CallOk(const codec_pipeline* p, const void* a, const void* b, int32_t n) {
    return p != nullptr && a != nullptr && b != nullptr && n >= 1 && n <= p->frame;
}

}  // namespace

codec_pipeline* codec_pipeline_create(uint32_t device_rate, int32_t frame, uint32_t extra_delay,
                                      uint32_t channel_stride, int32_t flags) {
    // The stride limit makes the later cast to int32_t lossless.
    if (frame < 1 || frame > kCodecPipelineMaxFrame || extra_delay > kMaxExtraDelay || channel_stride < 1 ||
        channel_stride > static_cast<uint32_t>(INT32_MAX)) {
        return nullptr;
    }
    const uint32_t rate = (flags & kCodecPipelineForce16k) != 0 ? 16000u : device_rate;
    // Tests the effective rate too: a 48000 Hz device forced to 16 kHz must drop the flag, since
    // no 16000 row has d156 set and the lookup would fail.
    const bool d156 = device_rate == 48000u && (flags & kCodecPipelineD156) != 0 && rate == 48000u;
    const RateRow* row = nullptr;
    for (const RateRow& r : kRows) {
        if (static_cast<uint32_t>(r.rate) == rate && r.d156 == d156) row = &r;
    }
    if (row == nullptr) return nullptr;
    const int form = (flags & kCodecPipelineAvx2) != 0 && QixAeUseAvx2Kernels() ? 1 : 0;
    // Rows without upper bands ignore the split flag instead of failing.
    const bool split = row->bandExtra > 0 && (flags & kCodecPipelineSplitBand) != 0;
    const int32_t extra = static_cast<int32_t>(extra_delay);

    codec_pipeline* p = static_cast<codec_pipeline*>(g_alloc(1, sizeof(codec_pipeline)));
    if (p == nullptr) return nullptr;
    p->latency() = row->latency;
    p->device_count() = row->count;
    p->aux() = row->aux[form];
    p->resample_in() = split ? row->inSplit[form] : row->in[form];
    p->resample_out() = split ? row->outSplit[form] : row->out[form];
    p->channel_stride() = static_cast<int32_t>(channel_stride);
    p->extra_delay = extra;
    p->frame = frame;
    p->band_gain_target() = 1.0f;
    p->band_gain() = 1.0f;
    p->input_gain() = 1.0f;
    p->output_gain() = 1.0f;
    p->weighted_band = 2;  // the band gain moves both upper bands

    if ((flags & kCodecPipelineDelayLine) != 0) {
        // Runs while device_count and latency still hold the row's values, so 44100 gets a length
        // in 48 kHz samples: frame 160 without extra delay gives 480 + 36 = 516.
        p->delay_line_len() = p->device_count()(p, frame + extra) + p->latency();
        p->delay_line() = AllocFloats(p->delay_line_len());
        if (p->delay_line() == nullptr) {
            codec_pipeline_destroy(p);
            return nullptr;
        }
    }

    const int32_t devN = frame * row->devNum / row->devDen;
    const bool via48k = row->rate == 44100;
    // Room for work (devN), work2 (the larger of devN and frame) and, at 44100, three converter
    // regions. At 8 kHz with frame 160 that is 160 + 80 = 240 floats; at 44100 it is 960 + 1506 =
    // 2466.
    const int32_t workLen = (devN > frame ? devN : frame) + devN + (via48k ? 3 * devN + 66 : 0);
    p->work_bytes = workLen * static_cast<int32_t>(sizeof(float));
    p->work = AllocFloats(workLen);
    if (p->work == nullptr) {
        codec_pipeline_destroy(p);
        return nullptr;
    }
    p->work2 = p->work + devN;

    if (split) {
        const int32_t len = frame + row->bandExtra + ((flags & kCodecPipelineBandNoDelay) != 0 ? 0 : extra);
        p->band_len() = len;
        p->band2_len = row->twoUpperBands ? len : 0;
        // One block serves both upper bands, the second starting len floats in, so only band_a is
        // ever freed.
        p->band_a() = AllocFloats(row->twoUpperBands ? 2 * len : len);
        if (p->band_a() == nullptr) {
            codec_pipeline_destroy(p);
            return nullptr;
        }
        p->band_b() = row->twoUpperBands ? p->band_a() + len : nullptr;
    }
    if (via48k) {
        // Only now may the count become the true 44.1 kHz one; the delay line above was sized with
        // the 48 kHz count.
        p->device_count() = codec_pipeline_count_44k;
        p->conv44_a() = p->work + 2 * devN;
        p->conv44_b() = p->work + 3 * devN;
        // For frame 160 the regions start at 960, 1440 and 1953; the last two hold 480 + 33 = 513
        // floats each and end exactly at 2466.
        p->conv44_c() = p->work + 4 * devN + 33;
        std::memset(p->conv44_b(), 0, sizeof(float) * static_cast<size_t>(2 * devN + 66));
        p->latency() = 65;
    }
    return p;
}

void codec_pipeline_destroy(codec_pipeline* p) {
    if (p == nullptr) return;
    if (p->delay_line() != nullptr) g_release(p->delay_line());
    if (p->band_a() != nullptr) g_release(p->band_a());  // band_b lies in the same block
    if (p->work != nullptr) g_release(p->work);
    g_release(p);
}

void codec_pipeline_input_pcm16(codec_pipeline* p, float* out, const int16_t* in, int32_t n) {
    if (!CallOk(p, out, in, n)) return;
    constexpr float kScale = 1.0f / 32768.0f;
    const int32_t m = p->device_count()(p, n);
    float* const w = p->work;
    const size_t stride = static_cast<size_t>(p->channel_stride());
    if (stride == 1) {
        for (int32_t i = 0; i < m; ++i) w[i] = static_cast<float>(in[i]) * kScale;
    } else {
        // The index is widened before multiplying, since a large stride would overflow 32 bits.
        for (int32_t i = 0; i < m; ++i) w[i] = static_cast<float>(in[static_cast<size_t>(i) * stride]) * kScale;
    }
    p->current() = w;
    p->resample_in()(p, out, n);
}

void codec_pipeline_input_float(codec_pipeline* p, float* out, const float* in, int32_t n) {
    if (!CallOk(p, out, in, n)) return;
    const size_t stride = static_cast<size_t>(p->channel_stride());
    if (stride == 1) {
        // No copy is made, so the caller's buffer must stay valid through the call; current()
        // keeps the stale pointer until the next entry point replaces it.
        p->current() = const_cast<float*>(in);  // input resamplers only read current
    } else {
        const int32_t m = p->device_count()(p, n);
        for (int32_t i = 0; i < m; ++i) p->work[i] = in[static_cast<size_t>(i) * stride];
        p->current() = p->work;
    }
    p->resample_in()(p, out, n);
}

void codec_pipeline_output_pcm16(codec_pipeline* p, int16_t* out, const float* in, int32_t n) {
    if (!CallOk(p, out, in, n)) return;
    // The resampler writes floats to scratch, because the 16-bit output cannot hold them before
    // conversion.
    p->current() = p->work;
    p->resample_out()(p, in, n);
    mr_sample::FloatToS16(p->current(), out, static_cast<size_t>(p->device_count()(p, n)), 32768.0f,
                          mr_sample::Rounding::kTowardZero);
}

void codec_pipeline_output_float(codec_pipeline* p, float* out, const float* in, int32_t n) {
    if (!CallOk(p, out, in, n)) return;
    // The resampler writes straight into out, which needs room for device_count(n) floats, 441 at
    // 44.1 kHz for n = 160.
    p->current() = out;
    p->resample_out()(p, in, n);
}

int32_t codec_pipeline_count_8k(se_pipeline*, int32_t n) { return n / 2; }
int32_t codec_pipeline_count_16k(se_pipeline*, int32_t n) { return n; }
int32_t codec_pipeline_count_32k(se_pipeline*, int32_t n) { return 2 * n; }
int32_t codec_pipeline_count_44k(se_pipeline*, int32_t n) {
    // Exact for 10 ms (160 gives 441), but truncation makes split calls fall short: two of 80 give
    // 220 each, 440 in total.
    return static_cast<int32_t>(static_cast<int64_t>(n) * 1323 / 480);
}
int32_t codec_pipeline_count_48k(se_pipeline*, int32_t n) { return 3 * n; }

// Fills the slot so that it is never null at rates without upper bands.
void codec_pipeline_aux_none(se_pipeline*, const float*, int32_t, int32_t) {}

// Process-wide and without a lock. Swap only while no pipeline exists, or destroy would release
// memory with a function that does not match its allocator.
void codec_pipeline_set_allocator_for_test(void* (*alloc)(size_t, size_t), void (*release)(void*)) {
    g_alloc = alloc != nullptr ? alloc : std::calloc;
    g_release = release != nullptr ? release : std::free;
}
