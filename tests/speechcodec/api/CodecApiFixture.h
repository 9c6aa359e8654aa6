#pragma once
// Weights for the entry-point tests: every model filled by the writer
// (networks seeded random, the quantiser's codebooks consistent), loaded once
// per program through the model-file reader, so flags and coverage are the
// real ones. Tests that clear a flag put it back.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "speechcodec/encoder/EncoderFixture.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace codecapi_test {

inline void LoadAllModels() {
    using codecenc_test::ModelFill;
    const tnmodel::Fill kRandom = tnmodel::Fill::kRandom, kVq = tnmodel::Fill::kConsistentVq;
    codecenc_test::Load({ModelFill{CODEC_MODEL_ENCODER, kRandom, 11}, ModelFill{CODEC_MODEL_VQC, kVq, 12},
                         ModelFill{CODEC_MODEL_DECODER, kRandom, 13}, ModelFill{CODEC_MODEL_VQD, kVq, 12},
                         ModelFill{CODEC_MODEL_LEVEL, kRandom, 14}, ModelFill{CODEC_MODEL_DENOISER, kRandom, 15}});
}

// The loaded flag of one model, through its resolver.
inline uint8_t* LoadedFlag(codec_model_index model) {
    unsigned char* buffer = nullptr;
    uint8_t* flag = nullptr;
    uint32_t size = 0;
    const uint32_t id = codec_tensor_table.models[model].id;
    codec_model_resolve(id, 0, 0, &buffer, &flag, &size);
    return flag;
}

// Clears one model's flag for its lifetime.
class NotLoaded {
public:
    explicit NotLoaded(codec_model_index model) : m_flag(LoadedFlag(model)), m_was(*m_flag) { *m_flag = 0; }
    ~NotLoaded() { *m_flag = m_was; }
    NotLoaded(const NotLoaded&) = delete;
    NotLoaded& operator=(const NotLoaded&) = delete;

private:
    uint8_t* m_flag;
    uint8_t m_was;
};

// Device samples of one 10 ms block.
inline int32_t BlockOf(uint32_t rate) { return rate == 44100 ? 441 : int32_t(rate / 100); }

}  // namespace codecapi_test
