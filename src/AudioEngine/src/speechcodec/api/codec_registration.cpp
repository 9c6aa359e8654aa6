#include "speechcodec/api/codec_registration.h"

#include "foundation/CpuFeatures.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/api/codec_encoder_api.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

static_assert(kQixAENeuralFlagLevel == kCodecFlagLevel && kQixAENeuralFlagConceal == kCodecFlagConceal &&
                  kQixAENeuralFlagPortable == kCodecFlagPortable,
              "the library's flag words are the codec's");

void* EncoderInitialize(uint32_t rate, uint32_t a, uint32_t b, uint32_t flags) {
    return Tessarine_Encoder_Initialize(rate, a, b, flags);
}
void EncoderDestroy(void* h) { Tessarine_Encoder_Destroy(static_cast<codec_encoder_handle*>(h)); }
void EncoderProcess(void* h, const int16_t* in, float* embedding, int16_t* indices) {
    Tessarine_Encoder_Process_Block(static_cast<codec_encoder_handle*>(h), in, embedding, indices);
}
const char* EncoderVersion(void* h, int32_t selector) {
    return Tessarine_Encoder_Version(static_cast<codec_encoder_handle*>(h), selector);
}
void* DecoderInitialize(uint32_t rate, uint32_t a, uint32_t b, uint32_t flags) {
    return Tessarine_Decoder_Initialize(rate, a, b, flags);
}
void DecoderDestroy(void* h) { Tessarine_Decoder_Destroy(static_cast<codec_decoder_handle*>(h)); }
void DecoderProcess(void* h, const int16_t* indices, int16_t* out, uint32_t level) {
    Tessarine_Decoder_Process_Block(static_cast<codec_decoder_handle*>(h), indices, out, level);
}
const char* DecoderVersion(void* h, int32_t selector) {
    return Tessarine_Decoder_Version(static_cast<codec_decoder_handle*>(h), selector);
}

// The models each side's handles read: the encoder without its level
// predictor (the library never asks for it), its pre-denoiser included.
int ModelsComplete(uint32_t sides) {
    if ((sides & kQixAENeuralEncoderModels) &&
        !(codec_weights_complete(CODEC_MODEL_ENCODER) && codec_weights_complete(CODEC_MODEL_VQC) &&
          codec_weights_complete(CODEC_MODEL_DENOISER)))
        return 0;
    if ((sides & kQixAENeuralDecoderModels) &&
        !(codec_weights_complete(CODEC_MODEL_DECODER) && codec_weights_complete(CODEC_MODEL_VQD)))
        return 0;
    return 1;
}

constexpr tagQixAENeuralCodecApi kTable = {
    EncoderInitialize, EncoderDestroy, EncoderProcess, EncoderVersion, DecoderInitialize, DecoderDestroy,
    DecoderProcess,    DecoderVersion, Tessarine_Codec_Version,      Tessarine_Load_Model_File,
    ModelsComplete,    QixAeUseAvx2Kernels,
};

// When the engine library loads.
[[maybe_unused]] const bool g_registered = codec_register_with_codec_library();

}  // namespace

bool codec_register_with_codec_library() { return QixAERegisterNeuralCodecApi(&kTable); }
