#pragma once
// All six codec models filled by the writer (networks seeded random, the
// quantiser's codebooks, scales and norms consistent) and loaded through the
// model-file reader, so the loaded flags and the store's coverage are the
// real ones. For the entry-point tests and benchmark; no gtest here.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_model_writer.h"

namespace codecapi_test {

// Forced: models already loaded are loaded again. False when the reader
// refuses the file.
inline bool LoadFilledModels(uint64_t seed) {
    tnmodel::FileBuilder file;
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        const auto model = static_cast<codec_model_index>(m);
        std::vector<unsigned char> image(codec_tensor_table.models[model].size);
        tnmodel::FillModel(model, {tnmodel::Fill::kConsistentVq, 0.0f, seed}, image.data());
        tnmodel::AddModelChunk(file, model, image.data());
    }
    std::vector<unsigned char> bytes = file.Bytes();
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return false;
    const int r = codec_model_file_read(f, codec_model_resolve, 0, 0, 1);
    std::fclose(f);
    return (r & 0x8000) == 0;
}

}  // namespace codecapi_test
