#pragma once
// Weights for the entry-point tests (FilledModels.h), loaded once per
// program; tests that clear a flag put it back.
#include <gtest/gtest.h>

#include <cstdint>

#include "speechcodec/api/FilledModels.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace codecapi_test {

inline void LoadAllModels() { ASSERT_TRUE(LoadFilledModels(11)) << "model file refused"; }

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
