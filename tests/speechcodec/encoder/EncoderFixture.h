#pragma once
// Loads codec models through the model-file reader from images the writer
// fills, so the loaded flags and the store's record are the real ones.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_model_writer.h"

namespace codecenc_test {

struct ModelFill {
    codec_model_index model;
    tnmodel::Fill fill;
    uint64_t seed;
    float constant = 0.0f;
};

// Image of one model as FillModel writes it.
inline std::vector<unsigned char> Image(const ModelFill& m) {
    std::vector<unsigned char> img(codec_tensor_table.models[m.model].size);
    tnmodel::FillModel(m.model, {m.fill, m.constant, m.seed}, img.data());
    return img;
}

// Loads images (force: a model already loaded is loaded again).
inline void LoadImages(const std::vector<std::pair<codec_model_index, std::vector<unsigned char>>>& images) {
    tnmodel::FileBuilder file;
    for (const auto& im : images) tnmodel::AddModelChunk(file, im.first, im.second.data());
    std::vector<unsigned char> bytes = file.Bytes();
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    const int r = codec_model_file_read(f, codec_model_resolve, 0, 0, 1);
    std::fclose(f);
    ASSERT_EQ(r & 0x8000, 0) << "model file refused: " << r;
}

inline void Load(const std::vector<ModelFill>& models) {
    std::vector<std::pair<codec_model_index, std::vector<unsigned char>>> images;
    for (const ModelFill& m : models) images.emplace_back(m.model, Image(m));
    LoadImages(images);
}

}  // namespace codecenc_test
