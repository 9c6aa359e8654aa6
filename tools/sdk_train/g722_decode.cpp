// Decodes raw 64 kbit/s G.722 files (two samples a byte, 16 kHz) with the
// codec library's own decoder into float32 little-endian files, scaled to
// [-1, 1). Used by the training data generator (gen_data.py).
//
//   g722_decode IN.g722 OUT.f32 [IN.g722 OUT.f32 ...]
#include <cstdint>
#include <cstdio>
#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"

namespace {

constexpr int kG722Row = 2;            // the codec table's G.722 row
constexpr uint32_t kPacketBytes = 160;  // 20 ms

bool ReadFile(const char* path, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

int DecodeOne(const char* in, const char* out) {
    std::vector<uint8_t> payload;
    if (!ReadFile(in, &payload)) {
        std::fprintf(stderr, "g722_decode: cannot read %s\n", in);
        return 1;
    }
    tagQixAECodecInst row;
    IQixAECodec* codec = nullptr;
    if (!QixAECodecTableFill(kG722Row, &row) || row.plname != "QIXAE_G722" ||
        CreateQixAECodecInstanceWithCID(&codec, row, 1, 0) != 0 || codec == nullptr) {
        std::fprintf(stderr, "g722_decode: no G.722 decoder\n");
        return 1;
    }
    codec->InitDecoder({1, 16, 16000, 20, 0, 0, 0, 0});
    std::vector<float> pcm;
    int16_t frame[2 * kPacketBytes * 2];
    for (size_t at = 0; at < payload.size(); at += kPacketBytes) {
        const uint32_t len = static_cast<uint32_t>(payload.size() - at < kPacketBytes ? payload.size() - at
                                                                                        : kPacketBytes);
        uint32_t bytes = 0;
        int samples = 0;
        if (codec->Decode(payload.data() + at, len, reinterpret_cast<uint8_t*>(frame), sizeof frame, &bytes,
                          &samples, 0, nullptr, 0, 0, {}) != 0) {
            std::fprintf(stderr, "g722_decode: decode failed in %s\n", in);
            DestroyQixAECodecInstance(codec);
            return 1;
        }
        for (int i = 0; i < samples; ++i) pcm.push_back(static_cast<float>(frame[i]) / 32768.0f);
    }
    DestroyQixAECodecInstance(codec);
    FILE* f = std::fopen(out, "wb");
    if (f == nullptr || std::fwrite(pcm.data(), sizeof(float), pcm.size(), f) != pcm.size()) {
        std::fprintf(stderr, "g722_decode: cannot write %s\n", out);
        if (f != nullptr) std::fclose(f);
        return 1;
    }
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: g722_decode IN.g722 OUT.f32 [IN OUT ...]\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i + 1 < argc; i += 2) failed += DecodeOne(argv[i], argv[i + 1]);
    return failed == 0 ? 0 : 1;
}
