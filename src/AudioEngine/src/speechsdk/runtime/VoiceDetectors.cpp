/*
 * Runs the voice-activity and double-talk networks on blocks at the caller's device rate, behind C
 * entry points that take opaque handles. Each process call first sends its samples through the
 * handle's pipeline into a 16 kHz frame buffer, then runs the model when enough samples are there.
 * In the 10 ms modes a handle alternates between two phases, so blocks must arrive in order and
 * one call at a time. The function table at the end is how the cancellers reach these entry
 * points, and tests can swap it.
 */
#include "speechsdk/runtime/VoiceDetectors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_detector_handles.h"

namespace {

// Both the VAD and the DTD version calls return this static text, so callers must not free it.
const char kSdkVersion[] = "TN Version_3_7_8-0-g535c6171:_x86:Darwin floating point";

void Zero5(float* out) {
    for (int i = 0; i < 5; ++i) out[i] = 0.0f;
}

// ---- Voice activity ---------------------------------------------------------

void VadBlock(se_vad* h, float* out) {
    nn_vad_model* m = h->model;
    if (h->variant == kSeVadSmall) {
        // Every complete 128-sample hop runs the model; the block reports
        // the largest probability (0 when no hop completed).
        const int32_t total = h->fill + static_cast<int32_t>(h->block);
        // Samples left over from earlier blocks count towards the hops. With 160-sample blocks the
        // remainder goes 32, 64, 96, and the fourth block gives 96 + 160 = 256, which is two hops
        // and nothing left. With 320-sample blocks it is two hops and 64 left, then three hops and
        // none.
        const int32_t hops = total / kVad2mHop;
        float best = 0.0f;
        for (int32_t k = 0; k < hops; ++k) {
            float p = 0.0f;
            m->process(m, h->buf + k * kVad2mHop, &p);
            if (p > best) best = p;
        }
        for (int i = 0; i < 5; ++i) out[i] = best;
        h->fill = total - kVad2mHop * hops;
        // The remainder moves to the front because VadProcess writes the next block at buf + fill.
        // The two ranges may overlap, hence memmove.
        std::memmove(h->buf, h->buf + kVad2mHop * hops, sizeof(float) * static_cast<size_t>(h->fill));
        return;
    }
    if (h->ten_ms == 0) {
        m->process(m, h->buf, out);
        return;
    }
    // 10 ms blocks: the model runs on every second block over the previous
    // block and this one; its five values (4 ms apart) are interpolated to
    // ten 2 ms values over the two blocks.
    if (h->half == 0) {
        // fill only says where the next block goes. After a model run the next block overwrites
        // the first half, and the one after it lands at 160, so each later run sees two
        // consecutive blocks in time order.
        h->fill = 0;
        float* r = h->out_next;
        m->process(m, h->buf, r);
        // The five values are copied out first because r points at out_next, which is rewritten
        // below with the second block's outputs.
        const float r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
        // The midpoint before r0 needs the last value of the previous run, which is why prev_last
        // is kept. With prev_last 0.2 and r0 0.6 the first two outputs are 0.4 and 0.6.
        h->out_now[0] = (h->prev_last + r0) / 2.0f;
        h->out_now[1] = r0;
        h->out_now[2] = (r0 + r1) / 2.0f;
        h->out_now[3] = r1;
        h->out_now[4] = (r1 + r2) / 2.0f;
        r[0] = r2;
        r[1] = (r2 + r3) / 2.0f;
        r[2] = r3;
        r[3] = (r3 + r4) / 2.0f;
        r[4] = r4;
        h->prev_last = r4;
        std::memcpy(out, h->out_now, sizeof h->out_now);
    } else {
        h->fill = 160;
        std::memcpy(out, h->out_next, sizeof h->out_next);
    }
    // The complement switches between zero and nonzero, and the phase test only compares with
    // zero.
    h->half = ~h->half;
}

// One body serves the 16-bit and float entry points; the input function passed in converts the
// samples. It must fill the buffer before VadBlock runs, since VadBlock counts the new block as
// already present.
template <typename Sample>
int VadProcess(void* handle, const Sample* samples, float* out,
               int32_t (*input)(se_pipeline*, float*, const Sample*, int32_t)) {
    auto* h = static_cast<se_vad*>(handle);
    if (h == nullptr) {
        Zero5(out);
        return -1;
    }
    input(h->pipeline, h->buf + h->fill, samples, static_cast<int32_t>(h->block));
    VadBlock(h, out);
    return 0;
}

// ---- Double talk ------------------------------------------------------------

template <typename Sample>
int DtdProcess(void* handle, const Sample* a, const Sample* b, const Sample* c, float* out,
               int32_t (*input)(se_pipeline*, float*, const Sample*, int32_t)) {
    auto* h = static_cast<se_dtd*>(handle);
    if (h == nullptr) {
        Zero5(out);
        return -1;
    }
    const Sample* in[3] = {a, b, c};
    dtdnet_model* m = h->model;
    if (h->ten_ms == 0) {
        for (int i = 0; i < 3; ++i) input(h->pipes[i], h->frames[i], in[i], 320);
        m->process(m, h->frames[0], h->frames[1], h->frames[2], out);
        return 0;
    }
    // 10 ms blocks: the first block of a pair fills the frames' first
    // halves, the second their second halves and runs the model; each of its
    // five values (4 ms) stands for two 2 ms output slots.
    if (h->half == 0) {
        for (int i = 0; i < 3; ++i) input(h->pipes[i], h->frames[i], in[i], 160);
        // The model has not seen this block yet, so the call returns the second half of the
        // previous pair's result. On a new handle that is five zeros, from calloc.
        std::memcpy(out, h->spread + 5, 5 * sizeof(float));
    } else {
        for (int i = 0; i < 3; ++i) input(h->pipes[i], h->frames[i] + 160, in[i], 160);
        float r[5];
        m->process(m, h->frames[0], h->frames[1], h->frames[2], r);
        // Results a b c d e spread to a a b b c c d d e e. This call returns a a b b c, and the
        // next one, which opens a new pair, returns c d d e e.
        for (int k = 0; k < 5; ++k) h->spread[2 * k] = h->spread[2 * k + 1] = r[k];
        std::memcpy(out, h->spread, 5 * sizeof(float));
    }
    h->half = ~h->half;
    return 0;
}

// Serves Terminate and also a failed Initialize, where calloc leaves the members not yet created
// null.
void DtdFree(se_dtd* h) {
    for (se_pipeline*& p : h->pipes) se_pipeline_destroy(p);
    dtdnet_destroy(h->model);
    std::free(h);
}

}  // namespace

extern "C" {

void* RVN_VAD_Initialize(int sampleRate, int variant, int flags) {
    const auto f = static_cast<uint32_t>(flags);
    if (variant != kSeVadSmall && variant != kSeVadLarge) return nullptr;
    auto* h = static_cast<se_vad*>(std::calloc(1, sizeof(se_vad)));
    if (h == nullptr) return nullptr;
    h->variant = static_cast<uint32_t>(variant);
    // The flag is set before the model is created because the kernel form is fixed at creation. A
    // clear bit does not switch AVX2 off again for the process.
    if ((f & kSeVadAvx2Flag) != 0) se_set_avx2(1);
    h->model = variant == kSeVadSmall ? vad2m_create() : vad24m_create();
    if (h->model == nullptr) {
        std::free(h);
        return nullptr;
    }
    h->ten_ms = (f & kSeTenMsFlag) != 0 ? 1 : 0;
    h->block = h->ten_ms != 0 ? 160 : 320;
    // The block length is counted at 16 kHz, 160 or 320 samples, whatever the device rate is.
    h->pipeline = se_pipeline_create(sampleRate, static_cast<int32_t>(h->block), 0, 1, 0);
    if (h->pipeline == nullptr) {
        h->model->destroy(h->model);
        std::free(h);
        return nullptr;
    }
    h->model->agc_enabled = static_cast<int32_t>(f & kSeVadAgcFlag);
    return h;
}

void RVN_VAD_Terminate(void* handle) {
    auto* h = static_cast<se_vad*>(handle);
    if (h == nullptr) return;
    se_pipeline_destroy(h->pipeline);
    if (h->model != nullptr) h->model->destroy(h->model);
    std::free(h);
}

int RVN_VAD_FrameSize(void* handle) {
    auto* h = static_cast<se_vad*>(handle);
    return h == nullptr ? 0 : static_cast<int>(h->block);
}

int RVN_VAD_Latency(void* handle) {
    auto* h = static_cast<se_vad*>(handle);
    return h != nullptr && h->variant == kSeVadLarge ? 152 : 0;
}

int RVN_VAD_Variant(void* handle) {
    auto* h = static_cast<se_vad*>(handle);
    return h == nullptr ? 0 : static_cast<int>(h->variant);
}

int RVN_VAD_Process(void* handle, const short* samples, float out[5]) {
    return VadProcess<int16_t>(handle, samples, out, &se_pipeline_input_pcm16);
}

int RVN_VAD_Process_FP(void* handle, const float* samples, float out[5]) {
    return VadProcess<float>(handle, samples, out, &se_pipeline_input_float);
}

// Bypasses the pipeline and the handle's buffer, so the fill position and the 10 ms phase stay as
// they were.
int RVN_VAD_PyProcess(void* handle, const float* samples, float* out) {
    auto* h = static_cast<se_vad*>(handle);
    if (h == nullptr) return -1;
    h->model->process_raw(h->model, samples, out);
    return 0;
}

const char* RVN_VAD_Version() { return kSdkVersion; }

const char* RVN_VAD_VersionString(void* handle) {
    auto* h = static_cast<se_vad*>(handle);
    return h == nullptr ? "" : h->model->descriptor;
}

void RVN_VAD_SetAgcTarget(void* handle, double db) {
    auto* h = static_cast<se_vad*>(handle);
    if (h == nullptr || h->model == nullptr) return;
    h->model->agc.target_db = static_cast<float>(db);
}

void* VORN_DTD_Initialize(int sampleRate, int flags) {
    const auto f = static_cast<uint32_t>(flags);
    // The sense is the reverse of the VAD flag: AVX2 is requested unless the bit is set. The
    // request is made before anything is allocated and stands even if creation then fails.
    if ((f & kSeDtdPortableFlag) == 0) se_set_avx2(1);
    auto* h = static_cast<se_dtd*>(std::calloc(1, sizeof(se_dtd)));
    if (h == nullptr) return nullptr;
    h->model = dtdnet_create();
    bool ok = h->model != nullptr;
    // The loop stops at the first failure, and DtdFree then releases whatever was built.
    for (se_pipeline*& p : h->pipes) {
        if (!ok) break;
        p = se_pipeline_create(sampleRate, 320, 0, 1, 0);
        ok = p != nullptr;
    }
    if (!ok) {
        DtdFree(h);
        return nullptr;
    }
    h->ten_ms = (f & kSeTenMsFlag) != 0 ? 1 : 0;
    return h;
}

void VORN_DTD_Terminate(void* handle) {
    if (handle != nullptr) DtdFree(static_cast<se_dtd*>(handle));
}

int VORN_DTD_FrameSize(void* handle) {
    auto* h = static_cast<se_dtd*>(handle);
    if (h == nullptr) return 0;
    // All three pipelines are created with the same arguments, so the first answers for each
    // signal. Unlike RVN_VAD_FrameSize, the result is in device samples.
    return h->pipes[0]->count(h->pipes[0], h->ten_ms != 0 ? 160 : 320);
}

int VORN_DTD_Latency(void* handle) {
    auto* h = static_cast<se_dtd*>(handle);
    if (h == nullptr) return 0;
    // The 10 ms figure is the 20 ms one plus one 160-sample block: 125 + 160 = 285.
    return se_pipeline_latency(h->pipes[0], h->ten_ms != 0 ? 285 : 125);
}

int VORN_DTD_Process(void* handle, const short* in1, const short* in2, const short* in3, float out[5]) {
    return DtdProcess<int16_t>(handle, in1, in2, in3, out, &se_pipeline_input_pcm16);
}

int VORN_DTD_Process_FP(void* handle, const float* in1, const float* in2, const float* in3, float out[5]) {
    return DtdProcess<float>(handle, in1, in2, in3, out, &se_pipeline_input_float);
}

const char* VORN_DTD_Version() { return kSdkVersion; }

const char* VORN_DTD_VersionString(void* handle) {
    auto* h = static_cast<se_dtd*>(handle);
    return h == nullptr ? "" : h->model->descriptor;
}
}

namespace qix_sdk {
namespace {
// Filled by position, so the order must follow VoiceDetectorApi. The table takes the float process
// forms, not the 16-bit ones.
const VoiceDetectorApi kReal = {
    &RVN_VAD_Initialize, &RVN_VAD_Process_FP, &RVN_VAD_Terminate,
    &VORN_DTD_Initialize, &VORN_DTD_Process_FP, &VORN_DTD_Terminate,
    &Tav_Nlp_Initialize, &Tav_Nlp_Process2, &Tav_Nlp_Destroy,
};
std::atomic<const VoiceDetectorApi*> g_api{&kReal};
}  // namespace

const VoiceDetectorApi& VoiceDetectors() { return *g_api.load(std::memory_order_acquire); }
const VoiceDetectorApi& RealVoiceDetectors() { return kReal; }
void SetVoiceDetectorsForTest(const VoiceDetectorApi* api) {
    // The release store pairs with the acquire load in VoiceDetectors(), so a reader that sees a
    // new table also sees its contents.
    g_api.store(api != nullptr ? api : &kReal, std::memory_order_release);
}

}  // namespace qix_sdk
