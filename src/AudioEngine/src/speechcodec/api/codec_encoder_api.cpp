// Encoder entry points.
#include "speechcodec/api/codec_encoder_api.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "moru/MrSampleConvert.h"

#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/pipeline/codec_pipeline.h"
#include "speechcodec/vq/codec_vq.h"

namespace {

constexpr int32_t kModeTakeIn = 1;
constexpr int32_t kModeFinish = 2;

// One call of the two-call scheme; `convert` fills 160 model samples from
// the caller's block.
template <typename Sample>
void encode_block(codec_encoder_handle* h, const Sample* in, float* embedding, int16_t* indices,
                  void (*convert)(codec_pipeline*, float*, const Sample*, int32_t)) {
    float* first = h->frame;
    float* second = h->frame + 160;
    if (h->toggle == 0) {
        h->model->forward(h->model, second, embedding, indices);
        convert(h->pipeline, second, in, 160);
        h->denoiser->process(h->denoiser, h->frame, h->frame, kModeTakeIn);
    } else {
        h->denoiser->process(h->denoiser, h->frame, h->frame, kModeFinish);
        h->model->forward(h->model, first, embedding, indices);
        convert(h->pipeline, first, in, 160);
    }
    h->toggle = ~h->toggle;
}

// The block as the sample rule leaves it: the caller's own when every sample
// is finite and within full scale, else a cleaned copy in the handle.
const float* CleanInput(codec_encoder_handle* h, const float* in) {
    const int32_t n = h->pipeline->device_count()(h->pipeline, 160);
    return n <= 0 ? in
                  : mr_sample::SanitizedBlock(in, h->clean_in, static_cast<size_t>(n),
                                              sizeof h->clean_in / sizeof h->clean_in[0]);
}

}  // namespace

codec_encoder_handle* Tessarine_Encoder_Initialize(uint32_t rate, uint32_t, uint32_t, uint32_t flags) {
    if (!codec_handle_rate_supported(rate)) return nullptr;
    auto* h = static_cast<codec_encoder_handle*>(std::calloc(1, sizeof(codec_encoder_handle)));
    if (!h) return nullptr;
    h->model = codec_encoder_create(codec_handle_encoder_flags(flags));
    if (!h->model) {
        std::free(h);
        return nullptr;
    }
    h->pipeline = codec_handle_pipeline_create(rate, flags);
    if (!h->pipeline) {
        h->model->destroy(h->model);
        std::free(h);
        return nullptr;
    }
    h->denoiser = codec_denoiser_create(codec_handle_denoiser_flags(flags));
    if (!h->denoiser) {
        codec_pipeline_destroy(h->pipeline);
        h->model->destroy(h->model);
        std::free(h);
        return nullptr;
    }
    return h;
}

void Tessarine_Encoder_Destroy(codec_encoder_handle* h) {
    if (!h) return;
    h->model->destroy(h->model);
    codec_pipeline_destroy(h->pipeline);
    codec_model_destroy(h->denoiser);
    std::free(h);
}

void Tessarine_Encoder_PurgeAudio(codec_encoder_handle* h) {
    if (!h) return;
    codec_model_reset(h->denoiser);
    h->model->reset(h->model);
    h->toggle = 0;
    std::memset(h->frame, 0, sizeof h->frame);
}

void Tessarine_Encoder_Process_Block(codec_encoder_handle* h, const int16_t* in, float* embedding,
                                     int16_t* indices) {
    if (!h || !in || !indices) return;
    encode_block(h, in, embedding, indices, codec_pipeline_input_pcm16);
}

void Tessarine_Encoder_Process_Block_FP(codec_encoder_handle* h, const float* in, float* embedding,
                                        int16_t* indices) {
    if (!h || !in || !indices) return;
    encode_block(h, CleanInput(h, in), embedding, indices, codec_pipeline_input_float);
}

void Tessarine_Encoder_LookUp(codec_encoder_handle*, int32_t index, int32_t stage, float* out) {
    if (!out) return;
    codec_vq_lookup(index, stage, out);
}

float Tessarine_Encoder_Level(codec_encoder_handle* h) { return h ? h->model->level : 0.0f; }

const char* Tessarine_Encoder_Version(codec_encoder_handle* h, int32_t selector) {
    if (!h) return nullptr;
    return selector != 0 ? h->model->net_descriptor : h->model->vq_descriptor;
}
