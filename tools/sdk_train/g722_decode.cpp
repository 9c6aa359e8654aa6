// Decodes raw 64 kbit/s G.722 files (two samples a byte, 16 kHz) with the
// codec library's own decoder into float32 little-endian files, scaled to
// [-1, 1). Used by the training data generator (gen_data.py). With --ulaw it
// runs float32 files through the library's G.711 mu-law instead (each sample
// to 16 bits, coded and decoded), as a narrow-band stream arrives
// (train_renderbwe.py eval --decoded g711).
//
//   g722_decode IN.g722 OUT.f32 [IN.g722 OUT.f32 ...]
//   g722_decode --ulaw IN.f32 OUT.f32 [IN.f32 OUT.f32 ...]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAEG711.h"

namespace {

constexpr int kG722Row = 2;            // the codec table's G.722 row
constexpr uint32_t kPacketBytes = 160;  // 20 ms

// Appends to data and returns true for an empty file too, so an empty input passes through both
// modes and gives an empty output file.
bool ReadFile(const char* path, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Returns 0 or 1, which main adds up as its count of failed pairs.
int WriteFloats(const char* out, const std::vector<float>& pcm) {
    FILE* f = std::fopen(out, "wb");
    if (f == nullptr || std::fwrite(pcm.data(), sizeof(float), pcm.size(), f) != pcm.size()) {
        std::fprintf(stderr, "g722_decode: cannot write %s\n", out);
        if (f != nullptr) std::fclose(f);
        return 1;
    }
    std::fclose(f);
    return 0;
}

int DecodeOne(const char* in, const char* out) {
    std::vector<uint8_t> payload;
    if (!ReadFile(in, &payload)) {
        std::fprintf(stderr, "g722_decode: cannot read %s\n", in);
        return 1;
    }
    tagQixAECodecInst row;
    IQixAECodec* codec = nullptr;
    // The order matters: || stops at the first failure, so the row's name is read only after the
    // table filled it, and the instance is created only from a row with the expected name.
    if (!QixAECodecTableFill(kG722Row, &row) || row.plname != "QIXAE_G722" ||
        CreateQixAECodecInstanceWithCID(&codec, row, 1, 0) != 0 || codec == nullptr) {
        std::fprintf(stderr, "g722_decode: no G.722 decoder\n");
        return 1;
    }
    codec->InitDecoder({1, 16, 16000, 20, 0, 0, 0, 0});
    std::vector<float> pcm;
    // Room for 640 samples, twice the 320 that a full 160-byte packet holds at two samples a byte.
    int16_t frame[2 * kPacketBytes * 2];
    // One decoder instance takes the file's packets in order. The last one may be short: 400 bytes
    // go in as 160, 160 and 80, giving 320, 320 and 160 samples.
    for (size_t at = 0; at < payload.size(); at += kPacketBytes) {
        const uint32_t len = static_cast<uint32_t>(payload.size() - at < kPacketBytes ? payload.size() - at
                                                                                        : kPacketBytes);
        uint32_t bytes = 0;
        int samples = 0;
        if (codec->Decode(payload.data() + at, len, reinterpret_cast<uint8_t*>(frame), sizeof frame, &bytes,
                          &samples, 0, nullptr, 0, 0, {}) != 0) {
            std::fprintf(stderr, "g722_decode: decode failed in %s\n", in);
            // Past its creation the codec is destroyed on both ways out; after a failed packet
            // nothing is written to out.
            DestroyQixAECodecInstance(codec);
            return 1;
        }
        for (int i = 0; i < samples; ++i) pcm.push_back(static_cast<float>(frame[i]) / 32768.0f);
    }
    DestroyQixAECodecInstance(codec);
    return WriteFloats(out, pcm);
}

int UlawOne(const char* in, const char* out) {
    std::vector<uint8_t> bytes;
    // A size that is not a multiple of four bytes is refused rather than cut to whole samples.
    if (!ReadFile(in, &bytes) || bytes.size() % sizeof(float) != 0) {
        std::fprintf(stderr, "g722_decode: cannot read float32 samples from %s\n", in);
        return 1;
    }
    std::vector<float> pcm(bytes.size() / sizeof(float));
    std::memcpy(pcm.data(), bytes.data(), bytes.size());
    for (float& v : pcm) {
        // Clamped before the cast, since converting a float outside the int16_t range is
        // undefined: 0.5 becomes 16384, while 1.0 gives 32768 and is held at 32767. A NaN comes
        // out of fmax as -32768.
        const float scaled = std::fmin(std::fmax(std::nearbyint(v * 32768.0f), -32768.0f), 32767.0f);
        const int16_t s = static_cast<int16_t>(scaled);
        v = static_cast<float>(qixae_g711_ulaw_to_linear(qixae_g711_linear_to_ulaw(s))) / 32768.0f;
    }
    return WriteFloats(out, pcm);
}

}  // namespace

int main(int argc, char** argv) {
    // The switch counts only as the first argument and then holds for every pair.
    const bool ulaw = argc > 1 && std::strcmp(argv[1], "--ulaw") == 0;
    const int first = ulaw ? 2 : 1;
    if (argc - first < 2 || (argc - first) % 2 != 0) {
        std::fprintf(stderr, "usage: g722_decode IN.g722 OUT.f32 [IN OUT ...]\n"
                             "       g722_decode --ulaw IN.f32 OUT.f32 [IN OUT ...]\n");
        return 2;
    }
    int failed = 0;
    // A failed pair does not stop the ones after it.
    for (int i = first; i + 1 < argc; i += 2)
        failed += ulaw ? UlawOne(argv[i], argv[i + 1]) : DecodeOne(argv[i], argv[i + 1]);
    // The count is reduced to 0 or 1 because an exit status keeps only its low eight bits on POSIX
    // systems, where 256 failures would read as success.
    return failed == 0 ? 0 : 1;
}
