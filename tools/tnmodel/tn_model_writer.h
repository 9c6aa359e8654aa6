#pragma once
// Our model-file writer: fills the six weight-buffer images from the tensor
// registry with a fill policy and writes them as a TN_RIFF file (one chunk
// per model, one record per tensor); the same module parses a file back for
// `tnmodel dump` and `tnmodel verify`. Nothing in the engine writes model
// files; tests, tools and the engine's default model come from here.
//
// Threads: plain functions on caller data, any thread.
//
//   tnmodel::FileBuilder file;
//   std::vector<unsigned char> enc(kCodecEncoderWeightsSize);
//   tnmodel::FillModel(CODEC_MODEL_ENCODER, {tnmodel::Fill::kRandom, 0.0f, 7}, enc.data());
//   tnmodel::AddModelChunk(file, CODEC_MODEL_ENCODER, enc.data());
//   tnmodel::WriteBytes("enc.tnm", file.Bytes());
#include <cstdint>
#include <string>
#include <vector>

#include "speechcodec/modelfile/codec_tensor_table.h"

namespace tnmodel {

// Record types the writer uses (the reader only rejects 2 and above 4).
constexpr uint16_t kTypeFloat32 = 0;
constexpr uint16_t kTypeInt16 = 1;

struct Record {
    uint16_t index;
    uint16_t type;
    uint32_t offset;
    std::vector<unsigned char> data;
};

// A file under construction: chunks in order, each with its records.
class FileBuilder {
public:
    // Records as given (their index fields are written as they stand).
    void AddChunk(uint32_t model_id, std::vector<Record> records);
    // Header, chunks, records; total and payloads computed.
    std::vector<unsigned char> Bytes() const;

private:
    struct Chunk {
        uint32_t id;
        std::vector<Record> records;
    };
    std::vector<Chunk> m_chunks;
};

enum class Fill {
    kZero,          // every byte 0
    kConstant,      // every float the constant, int16 values its rounded value
    kRandom,        // seeded uniform, std 1/sqrt(fan-in) for weights, small biases
    kConsistentVq,  // VQ models: codebooks, scales and norms as the search expects
};

struct FillSpec {
    Fill policy;
    float constant;
    uint64_t seed;
};

// Fills a model's image (its buffer size in bytes, all of it written: bytes
// outside tensors are 0). kConsistentVq on a network model fills as kRandom;
// kRandom on a VQ model draws every table independently.
void FillModel(codec_model_index model, const FillSpec& fill_spec, unsigned char* image);

// Appends the model's chunk: one record per registry tensor (in registry
// order) taken from image, except the tensors listed in skip.
void AddModelChunk(FileBuilder& file, codec_model_index model, const unsigned char* image,
                   const std::vector<uint16_t>& skip = {});

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool ReadBytes(const std::string& path, std::vector<unsigned char>* bytes);

// A parsed file.
struct RecordInfo {
    uint16_t index;
    uint16_t type;
    uint32_t offset;
    uint32_t count;
    int tensor;   // registry index of the tensor it writes exactly, or -1
};
struct ChunkInfo {
    uint32_t id;
    int model;    // codec_model_index, or -1 for an id of no model
    uint32_t payload;
    std::vector<RecordInfo> records;
    std::vector<uint16_t> missing;   // the model's tensors the chunk leaves short
};
struct FileInfo {
    std::vector<ChunkInfo> chunks;
    std::string error;   // empty when the file is well formed
};

// Parses without loading: the reader's checks (magic, markers, record
// sequence and types, bounds, payload and total accounting).
FileInfo Parse(const std::vector<unsigned char>& bytes);
// Text listing of chunks, records and their coverage of the registry.
std::string Dump(const FileInfo& info);
// Empty when the file is well formed and covers every tensor of all six
// models; else why not.
std::string VerifyProblems(const FileInfo& info);

}  // namespace tnmodel
