// libFuzzer driver: the input as a codec model file read from a memory
// stream into the six weight buffers, which start empty for every input.
// First byte: bit 0 force; the rest is the file. ASan
// watches the copies stay inside the static buffers; the checks below hold
// the result to its defined values, the flags to what it says and every
// model marked loaded to finite weights.
#include <cstdio>
#include <vector>

#include "FuzzSupport.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

uint8_t Flag(int m) {
    switch (m) {
    case CODEC_MODEL_ENCODER: return codec_encoder_weights_loaded();
    case CODEC_MODEL_VQC: return codec_vqc_weights_loaded();
    case CODEC_MODEL_DECODER: return codec_decoder_weights_loaded();
    case CODEC_MODEL_VQD: return codec_vqd_weights_loaded();
    case CODEC_MODEL_LEVEL: return codec_level_weights_loaded();
    default: return codec_denoiser_weights_loaded();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    codec_weights_reset_for_test();
    std::vector<unsigned char> file(data + 1, data + size);
    file.push_back(0);   // fmemopen needs a buffer; the stream is given only the input's bytes
    std::FILE* f = fmemopen(file.data(), size - 1 == 0 ? 1 : size - 1, "rb");
    QIX_FUZZ_CHECK(f != nullptr);
    const int r = Tessarine_Load_Model(size - 1 == 0 ? nullptr : f, 0, 0, mode & 1);
    std::fclose(f);

    const bool error = (r & 0x8000) != 0;
    if (error) {
        QIX_FUZZ_CHECK(r == 0x8001 || r == 0x8002 || r == 0x8004 || r == 0x8008 || r == 0x8010 || r == 0x8020 ||
                       r == 0x8040 || r == 0x8080 || r == 0x8100);
    } else {
        // The codec's resolvers never report an error.
        QIX_FUZZ_CHECK((r & ~0x300) == 0);
    }
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        QIX_FUZZ_CHECK(Flag(m) <= 1);
        if (codec_weights_complete(static_cast<codec_model_index>(m))) QIX_FUZZ_CHECK(Flag(m) == 1);
        // A model marked loaded never holds a NaN or an infinity.
        if (Flag(m)) QIX_FUZZ_CHECK(codec_weights_finite(static_cast<codec_model_index>(m)));
    }
    return 0;
}
