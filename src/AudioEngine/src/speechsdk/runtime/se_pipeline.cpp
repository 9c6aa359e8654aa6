/*
 * Builds a resampling pipeline from a table row picked by rate, then moves audio through it block
 * by block. Creation copies the row's function slots into the record and sizes its buffers. Each
 * entry point checks its arguments, sets p->io to a device-rate buffer and calls the down slot
 * (device to model) or the up slot (model to device). The work buffer is scratch space shared by
 * these calls, so a pipeline can serve only one call at a time. The band calls do nothing unless
 * creation allocated the band FIFOs.
 */
#include "speechsdk/runtime/se_pipeline.h"

#include <cstdlib>
#include <cstring>

#include "dsp/modelrate/se_rs_16k.h"
#include "dsp/modelrate/se_rs_32k.h"
#include "dsp/modelrate/se_rs_44k.h"
#include "dsp/modelrate/se_rs_48k.h"
#include "dsp/modelrate/se_rs_8k.h"
#include "moru/MrSampleConvert.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

// Process-wide pair. Creation relies on the zero fill of calloc, so a replacement must also return
// cleared memory.
void* (*g_alloc)(size_t, size_t) = std::calloc;
void (*g_release)(void*) = std::free;

// Largest model block the kernels' lines take (the interpolator line's new
// part at 8 and 32 kHz, the decimator line at 48 kHz).
constexpr int32_t kMaxFrame = 360;
// Limits the buffer sizes well inside int32 (about 60 s of model delay).
constexpr int32_t kMaxExtra = 1 << 20;

// One supported rate or variant. A [2] array is indexed by the form chosen at creation, so
// portable and AVX2 kernels are not mixed within one pipeline.
struct RateRow {
    int32_t rate;
    bool long48;                       // the long-delay 48 kHz variant (48000 given with flag bit 6)
    int32_t devFrameNum, devFrameDen;  // device frame = frame x num / den
    se_pipeline_count_fn count;
    int32_t kernelDelay;
    // Slots by form, [portable, AVX2+FMA]; the split ones with flag bit 0.
    se_pipeline_down_fn down[2], downSplit[2];
    se_pipeline_up_fn up[2], upSplit[2];
    se_pipeline_band_gains_fn bandGains[2];
    int32_t bandBase;  // band FIFO length beyond the frame; 0: flag bit 0 allocates no FIFOs
    // The three-band rates (44.1 and 48 kHz):
    bool threeBands = false;  // band2 behind band1 in the FIFO block
    bool via48k = false;      // 44.1 kHz: the fractional stages around the 48 kHz bank
    // At 44.1 kHz a step of 160 model samples gives exactly 441 device samples, so no block ends
    // on a fraction.
    int32_t frameStep = 1;    // the frame must be a multiple of this
    int32_t maxFrame = kMaxFrame;
};

// The pair (rate, long48) is unique in each row, so the search in se_pipeline_create finds at most
// one match.
const RateRow kRows[] = {
    {8000, false, 1, 2, se_pipeline_count_8k, 12, {se_rs_in_8k, se_rs_in_8k_avx2}, {se_rs_in_8k, se_rs_in_8k_avx2},
     {se_rs_out_8k, se_rs_out_8k_avx2}, {se_rs_out_8k, se_rs_out_8k_avx2},
     {se_pipeline_no_band_gains, se_pipeline_no_band_gains}, 0},
    {16000, false, 1, 1, se_pipeline_count_16k, 0, {se_rs_in_16k, se_rs_in_16k_avx2},
     {se_rs_in_16k, se_rs_in_16k_avx2}, {se_rs_out_16k, se_rs_out_16k_avx2}, {se_rs_out_16k, se_rs_out_16k_avx2},
     {se_pipeline_no_band_gains, se_pipeline_no_band_gains}, 0},
    {32000, false, 2, 1, se_pipeline_count_32k, 24, {se_rs_in_32k, se_rs_in_32k_avx2},
     {se_rs_in_32k_split, se_rs_in_32k_split_avx2}, {se_rs_out_32k, se_rs_out_32k_avx2},
     {se_rs_out_32k, se_rs_out_32k_avx2}, {se_rs_band_gains_32k, se_rs_band_gains_32k_avx2}, 12},
    {48000, false, 3, 1, se_pipeline_count_48k, 36, {se_rs_in_48k, se_rs_in_48k_avx2},
     {se_rs_in_48k_split, se_rs_in_48k_split_avx2}, {se_rs_out_48k, se_rs_out_48k_avx2},
     {se_rs_out_48k, se_rs_out_48k_avx2}, {se_rs_scale_history_48k, se_rs_scale_history_48k_avx2}, 12, true},
    {48000, true, 3, 1, se_pipeline_count_48k, 156, {se_rs_in_48k_long, se_rs_in_48k_long_avx2},
     {se_rs_in_48k_long_split, se_rs_in_48k_long_split_avx2}, {se_rs_out_48k_long, se_rs_out_48k_long_avx2},
     {se_rs_out_48k_long_split, se_rs_out_48k_long_split_avx2},
     {se_rs_scale_history_48k, se_rs_scale_history_48k_avx2}, 52, true, false, 1, 320},
    // Built as a 48 kHz pipeline (count, delay line and band lengths of the
    // 48 kHz bank), then switched to the 44.1 kHz count and stages.
    {44100, false, 3, 1, se_pipeline_count_48k, 36, {se_rs_in_44k, se_rs_in_44k_avx2},
     {se_rs_in_44k_split, se_rs_in_44k_split_avx2}, {se_rs_out_44k, se_rs_out_44k_avx2},
     {se_rs_out_44k, se_rs_out_44k_avx2}, {se_rs_scale_history_48k, se_rs_scale_history_48k_avx2}, 12, true, true,
     160, 320},
};

float* AllocFloats(int32_t count) { return static_cast<float*>(g_alloc(static_cast<size_t>(count), sizeof(float))); }

void Release(void* ptr) {
    if (ptr != nullptr) g_release(ptr);
}

// n is within what the pipeline was built for, and the buffers exist.
bool BlockOk(const se_pipeline* p, const void* a, const void* b, int32_t n) {
    // The upper limit on n protects the work buffer, which is sized from p->frame alone.
    return p != nullptr && a != nullptr && b != nullptr && n >= 1 && n <= p->frame;
}

// count(n) samples of in[k stride] into dst, as floats x 2^-15 (exact).
void GatherPcm16(float* dst, const int16_t* in, int32_t m, int32_t stride) {
    constexpr float kScale = 1.0f / 32768.0f;
    if (stride == 1) {
        mr_sample::S16ToFloat(in, dst, static_cast<size_t>(m > 0 ? m : 0), kScale);
    } else {
        // The index is widened before the multiplication. With stride 2, samples 0, 2, 4 and so on
        // are taken, which is one channel of interleaved stereo.
        for (int32_t k = 0; k < m; ++k) dst[k] = static_cast<float>(in[static_cast<size_t>(k) * stride]) * kScale;
    }
}

void GatherFloat(float* dst, const float* in, int32_t m, int32_t stride) {
    if (stride == 1) {
        std::memcpy(dst, in, sizeof(float) * static_cast<size_t>(m));
    } else {
        for (int32_t k = 0; k < m; ++k) dst[k] = in[static_cast<size_t>(k) * stride];
    }
}

// The one float-to-16-bit rule of the engine: x 32768, clamped, toward zero,
// non-finite samples 0.
void ToPcm16(int16_t* out, const float* x, int32_t m) {
    mr_sample::FloatToS16(x, out, static_cast<size_t>(m), 32768.0f, mr_sample::Rounding::kTowardZero);
}

}  // namespace

se_pipeline* se_pipeline_create(int32_t rate, int32_t frame, int32_t extra, int32_t stride, uint32_t flags) {
    // Read once here: a later change of the AVX2 flag or the portable scope does not alter the
    // slots of an existing pipeline.
    const int form = se_use_avx2() != 0 ? 1 : 0;
    if (frame < 1 || frame > kMaxFrame || extra < 0 || extra > kMaxExtra || stride < 1) return nullptr;
    int32_t effective = rate;
    // Forcing 16 kHz wins when both rate flags are set, and the given rate is then not checked at
    // all.
    if ((flags & kSePipelineForce16k) != 0) {
        effective = 16000;
    } else if ((flags & kSePipelineDoubleRate) != 0) {
        // The upper bound keeps the doubling below within int32.
        if (rate <= 0 || rate > (1 << 29)) return nullptr;
        effective = rate * 2;
    }
    // The given rate must itself be 48000. A rate of 24000 doubled to 48000 takes the ordinary row
    // even with the long-delay flag, and a forced 16 kHz stream still finds its row.
    const bool long48 = rate == 48000 && effective == 48000 && (flags & kSePipelineLong48k) != 0;
    const RateRow* row = nullptr;
    for (const RateRow& r : kRows) {
        if (r.rate == effective && r.long48 == long48) row = &r;
    }
    if (row == nullptr || frame % row->frameStep != 0 || frame > row->maxFrame) return nullptr;

    // The zero fill leaves every pointer null, which lets the failure paths below hand a
    // half-built record to se_pipeline_destroy.
    se_pipeline* p = static_cast<se_pipeline*>(g_alloc(1, sizeof(se_pipeline)));
    if (p == nullptr) return nullptr;
    // Rates with bandBase 0 (8 and 16 kHz) ignore the split flag, so band1 stays null there.
    const bool split = row->bandBase > 0 && (flags & kSePipelineSplitBand) != 0;
    p->count = row->count;
    p->kernel_delay = row->kernelDelay;
    p->down = split ? row->downSplit[form] : row->down[form];
    p->up = split ? row->upSplit[form] : row->up[form];
    p->band_gains = row->bandGains[form];
    p->stride = stride;
    p->extra_delay = extra;
    p->frame = frame;
    // Weights and gains start at one, because the zero fill would otherwise leave them at 0.
    p->band_weight = 1.0f;
    p->band_weight_smoothed = 1.0f;
    p->in_gain = 1.0f;
    p->out_gain = 1.0f;

    if ((flags & kSePipelineBypassLine) != 0) {
        // For 32 kHz with frame 320 and extra 0 this is 640 + 24 = 664 floats. At 44.1 kHz the
        // count slot is still the 48 kHz one here, giving 960 + 36 = 996.
        p->delay_len = p->count(p, extra + frame) + p->kernel_delay;
        p->delay = AllocFloats(p->delay_len);
        if (p->delay == nullptr) {
            se_pipeline_destroy(p);
            return nullptr;
        }
    }

    const int32_t devFrame = frame * row->devFrameNum / row->devFrameDen;
    // At 44.1 kHz also the 48 kHz block and the two converter lines.
    const int32_t workLen = (devFrame > frame ? devFrame : frame) + devFrame + (row->via48k ? 3 * devFrame + 66 : 0);
    p->work_bytes = workLen * static_cast<int32_t>(sizeof(float));
    p->work = AllocFloats(workLen);
    if (p->work == nullptr) {
        se_pipeline_destroy(p);
        return nullptr;
    }
    p->work2 = p->work + devFrame;

    if (split) {
        p->weighted_band = (flags & kSePipelineWeightBand1) != 0 ? 1 : 2;
        // With frame 320, bandBase 12 and extra 100, a band holds 432 floats, or 332 when its
        // no-delay flag is set.
        const int32_t base = frame + row->bandBase;
        p->band1_len = base + ((flags & kSePipelineBand1NoDelay) != 0 ? 0 : extra);
        p->band2_len = base + ((flags & kSePipelineBand2NoDelay) != 0 ? 0 : extra);
        p->band1 = AllocFloats(p->band1_len + p->band2_len);
        if (p->band1 == nullptr) {
            se_pipeline_destroy(p);
            return nullptr;
        }
        // band2 is the 8-16 kHz band of the three-band rates; 32 kHz has one
        // upper band, though the block is sized for both.
        p->band2 = row->threeBands ? p->band1 + p->band1_len : nullptr;
    }
    // Must follow the sizing above, which needs the 48 kHz count. For frame 320 the 48 kHz block
    // starts at float 1920 and the two lines at 2880 and 3873, each 993 long, ending exactly at
    // 4866.
    if (row->via48k) {
        p->count = se_pipeline_count_44k;
        p->work48 = p->work + 2 * devFrame;
        p->hist48_in = p->work + 3 * devFrame;
        p->hist48_out = p->work + 4 * devFrame + 33;
        std::memset(p->work48 + devFrame, 0, sizeof(float) * static_cast<size_t>(2 * devFrame + 66));
        p->kernel_delay = 65;
    }
    return p;
}

// Also accepts a partly built pipeline. work2, work48 and both hist48 pointers lie inside the work
// block and must not be released separately.
void se_pipeline_destroy(se_pipeline* p) {
    if (p == nullptr) return;
    Release(p->delay);
    Release(p->band1);  // band2, if any, lies in the same block
    Release(p->work);
    Release(p);
}

int32_t se_pipeline_input_pcm16(se_pipeline* p, float* out16k, const int16_t* in, int32_t n) {
    if (!BlockOk(p, out16k, in, n)) return -1;
    GatherPcm16(p->work, in, p->count(p, n), p->stride);
    p->io = p->work;
    p->down(p, out16k, n);
    return 0;
}

int32_t se_pipeline_input_float(se_pipeline* p, float* out16k, const float* in, int32_t n) {
    if (!BlockOk(p, out16k, in, n)) return -1;
    if (p->stride == 1) {
        // Contiguous input is used in place without a copy, so io points into the caller's buffer
        // and is valid for this call only.
        p->io = const_cast<float*>(in);  // the input kernel only reads io
    } else {
        GatherFloat(p->work, in, p->count(p, n), p->stride);
        p->io = p->work;
    }
    p->down(p, out16k, n);
    return 0;
}

int32_t se_pipeline_output_pcm16(se_pipeline* p, int16_t* out, const float* in16k, int32_t n) {
    if (!BlockOk(p, out, in16k, n)) return -1;
    p->io = p->work;
    p->up(p, in16k, n);
    ToPcm16(out, p->io, p->count(p, n));
    return 0;
}

int32_t se_pipeline_output_float(se_pipeline* p, float* out, const float* in16k, int32_t n) {
    if (!BlockOk(p, out, in16k, n)) return -1;
    // The kernel writes straight into the caller's buffer, which must have room for count(n)
    // floats.
    p->io = out;
    p->up(p, in16k, n);
    return 0;
}

int32_t se_pipeline_exchange_pcm16(se_pipeline* p, const int16_t* in, int16_t* out, float* buf16k, int32_t n) {
    if (!BlockOk(p, in, out, n) || buf16k == nullptr) return -1;
    const int32_t m = p->count(p, n);
    // The order matters: the input is saved first because out may be the same buffer, and up must
    // read buf16k before down overwrites it. The input goes to work2 because up writes its result
    // to work.
    GatherPcm16(p->work2, in, m, p->stride);
    p->io = p->work;
    p->up(p, buf16k, n);
    ToPcm16(out, p->io, m);
    p->io = p->work2;
    p->down(p, buf16k, n);
    return 0;
}

int32_t se_pipeline_exchange_float(se_pipeline* p, const float* in, float* out, float* buf16k, int32_t n) {
    if (!BlockOk(p, in, out, n) || buf16k == nullptr) return -1;
    // Copies even at stride 1, unlike se_pipeline_input_float, since up may overwrite the input
    // through out. Here work is free for the copy because up writes directly to out.
    GatherFloat(p->work, in, p->count(p, n), p->stride);
    p->io = out;
    p->up(p, buf16k, n);
    p->io = p->work;
    p->down(p, buf16k, n);
    return 0;
}

void se_pipeline_set_band_weight(se_pipeline* p, float snr, float high, float low) {
    // The negated comparison also rejects NaN limits, and it rules out a division by zero when the
    // limits are equal.
    if (p == nullptr || p->band1 == nullptr || !(high > low)) return;
    const float c = snr > high ? high : (snr >= low ? snr : low);  // NaN: low
    // With limits 20 and -10, an snr of 5 gives 15 / 30 = 0.5, and 30 is clamped to give 1.
    p->band_weight = (c - low) / (high - low);
}

void se_pipeline_apply_band_gains(se_pipeline* p, const float* gains, int32_t offset, int32_t n) {
    if (p == nullptr || p->band1 == nullptr || gains == nullptr) return;
    // With an extra delay of 0, a positive offset becomes 0.
    p->band_gains(p, gains, offset < p->extra_delay ? offset : p->extra_delay, n < p->frame ? n : p->frame);
}

void se_pipeline_set_snr(se_pipeline* p, float snr, float high, float low) {
    se_pipeline_set_band_weight(p, snr, high, low);
}

void se_pipeline_apply_gains(se_pipeline* p, const float* gains, int32_t offset, int32_t n) {
    se_pipeline_apply_band_gains(p, gains, offset, n);
}

// An odd n loses its half sample: 161 gives 80, and 1 gives 0.
int32_t se_pipeline_count_8k(se_pipeline*, int32_t n) { return n / 2; }
int32_t se_pipeline_count_16k(se_pipeline*, int32_t n) { return n; }
int32_t se_pipeline_count_32k(se_pipeline*, int32_t n) { return 2 * n; }
int32_t se_pipeline_count_48k(se_pipeline*, int32_t n) { return 3 * n; }
int32_t se_pipeline_count_44k(se_pipeline*, int32_t n) {
    // The factor is 44100 / 16000, so 320 gives 882, while 100 gives 275 from 275.625. The 64-bit
    // product avoids overflow for n above about 1.6 million.
    return static_cast<int32_t>(static_cast<int64_t>(n) * 1323 / 480);
}

void se_pipeline_no_band_gains(se_pipeline*, const float*, int32_t, int32_t) {}

int32_t se_pipeline_latency(const se_pipeline* p, int32_t d) {
    // The cast is needed only because the count slots take a non-const pointer; the ones in this
    // table do not touch the record. At 44.1 kHz a d of 160 gives 441 + 65 = 506.
    se_pipeline* q = const_cast<se_pipeline*>(p);
    return q->count(q, d) + q->kernel_delay;
}

// Switch only while no pipeline is alive, because destroy uses the release function current at
// that moment, not the one paired with the original allocation.
void se_pipeline_set_allocator_for_test(void* (*alloc)(size_t, size_t), void (*release)(void*)) {
    g_alloc = alloc != nullptr ? alloc : std::calloc;
    g_release = release != nullptr ? release : std::free;
}
