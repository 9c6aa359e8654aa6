#pragma once
// Small model files for the reader's tests, built with the writer, and a
// per-process temporary folder for the files tests write at run time.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_model_writer.h"

namespace codecfile_test {

inline std::vector<unsigned char> Pattern(size_t n, unsigned char seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + 7 * i);
    return v;
}

// Three chunks: level predictor (records of 64 bytes at 0 and 32 bytes at
// 640), pre-denoiser (one of 32 bytes at 441824), decoder (one of 32 bytes at
// 384). Byte positions of the fields tests edit are below.
struct SmallFile {
    std::vector<unsigned char> bytes;
    static constexpr size_t kChunk1 = 16;                          // level chunk header
    static constexpr size_t kRec1 = kChunk1 + 88;                  // its first record
    static constexpr size_t kRec2 = kRec1 + 12 + 64;               // its second record
    static constexpr size_t kChunk2 = kRec2 + 12 + 32;             // denoiser chunk header
    static constexpr size_t kChunk3 = kChunk2 + 88 + 12 + 32;      // decoder chunk header
    static constexpr size_t kEnd = kChunk3 + 88 + 12 + 32;
};

inline SmallFile MakeSmallFile() {
    tnmodel::FileBuilder f;
    f.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(64, 1)}, {1, 0, 640, Pattern(32, 2)}});
    f.AddChunk(kCodecDenoiserModelId, {{0, 0, 441824, Pattern(32, 3)}});
    f.AddChunk(kCodecDecoderModelId, {{0, 0, 384, Pattern(32, 4)}});
    return {f.Bytes()};
}

inline void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Reads bytes through a memory stream with the given resolver.
inline int ReadMemory(std::vector<unsigned char> bytes, uint32_t force = 0,
                      codec_model_resolver resolver = codec_model_resolve) {
    if (bytes.empty()) bytes.push_back(0);   // fmemopen needs a buffer; a 1-byte file is still short
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return -1;
    const int r = codec_model_file_read(f, resolver, 0, 0, force);
    std::fclose(f);
    return r;
}

// A folder of this process under the system's temporary folder, removed
// when the process ends.
class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "tnmodel-XXXXXX").string();
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        m_path = mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace codecfile_test
