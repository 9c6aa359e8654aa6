// Decoder entry points.
#include "speechcodec/api/codec_decoder_api.h"

#include <cstdlib>

#include "speechcodec/conceal/codec_plc.h"
#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/pipeline/codec_pipeline.h"

namespace {

// One frame at 16 kHz into the handle's frame buffer; missing frames go to
// the concealment when there is one, else the model decodes its default
// embedding.
void decode_frame(codec_decoder_handle* h, const int16_t* indices, uint32_t level) {
    int32_t eff = level < 7u ? int32_t(level) : 0;
    if (!indices) eff = 0;
    if (h->plc) {
        if (eff > 0) {
            h->model->forward(h->model, indices, h->frame, eff);
            codec_plc_process(h->plc, h->frame, 160, h->frame);
        } else {
            codec_plc_process(h->plc, nullptr, 160, h->frame);
        }
    } else {
        h->model->forward(h->model, indices, h->frame, eff);
    }
}

}  // namespace

codec_decoder_handle* Tessarine_Decoder_Initialize(uint32_t rate, uint32_t, uint32_t, uint32_t flags) {
    if (!codec_handle_rate_supported(rate)) return nullptr;
    auto* h = static_cast<codec_decoder_handle*>(std::calloc(1, sizeof(codec_decoder_handle)));
    if (!h) return nullptr;
    h->model = codec_decoder_create(int32_t(codec_handle_decoder_flags(flags)));
    if (!h->model) {
        std::free(h);
        return nullptr;
    }
    if (flags & kCodecFlagConceal) {
        h->plc = codec_plc_create();
        if (!h->plc) {
            h->model->destroy(h->model);
            std::free(h);
            return nullptr;
        }
    }
    h->pipeline = codec_handle_pipeline_create(rate, flags);
    if (!h->pipeline) {
        codec_plc_free(h->plc);
        h->model->destroy(h->model);
        std::free(h);
        return nullptr;
    }
    return h;
}

void Tessarine_Decoder_Destroy(codec_decoder_handle* h) {
    if (!h) return;
    codec_plc_free(h->plc);
    h->model->destroy(h->model);
    codec_pipeline_destroy(h->pipeline);
    std::free(h);
}

void Tessarine_Decoder_PurgeAudio(codec_decoder_handle* h) {
    if (!h) return;
    h->model->reset(h->model);
    if (h->plc) codec_plc_reset(h->plc);
}

void Tessarine_Decoder_Process_Block(codec_decoder_handle* h, const int16_t* indices, int16_t* out, uint32_t level) {
    if (!h) return;
    decode_frame(h, indices, level);
    codec_pipeline_output_pcm16(h->pipeline, out, h->frame, 160);
}

void Tessarine_Decoder_Process_Block_FP(codec_decoder_handle* h, const int16_t* indices, float* out,
                                        uint32_t level) {
    if (!h) return;
    decode_frame(h, indices, level);
    codec_pipeline_output_float(h->pipeline, out, h->frame, 160);
}

const char* Tessarine_Decoder_Version(codec_decoder_handle* h, int32_t selector) {
    if (!h) return nullptr;
    return selector != 0 ? h->model->vqd_descriptor : h->model->net_descriptor;
}

const char* Tessarine_Codec_Version() {
    return "TN_CODEC Version_3_2_2-0-g109a844:_x86:Darwin 32-bit floating point";
}
