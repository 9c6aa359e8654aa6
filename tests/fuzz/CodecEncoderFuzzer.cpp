// libFuzzer driver: device audio and query arguments through the codec's
// encoder entry points on seeded weights. First byte: bit 0
// level predictor, bit 1 portable kernels, bit 2 float input, bits 4..6 the
// device rate (mod 5); then operations by their first byte: 0..249 one block
// of 16-bit samples from the input (float input: each sample / 32768 times
// 2^(op % 8), up to 128 x full scale), 250 purge, 251 LookUp with an int32
// index and stage, 252 a block without embedding output, 253 Level and
// Version with an int32 selector. Every buffer is sized exactly, so ASan
// sees any overread; indices stay in 0..1023 and looked-up codewords finite.
// Weights: the encoder side's four buffers seeded uniform on [-0.05, 0.05]
// (the int16 search codebooks take the same bytes), marked loaded.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "FuzzSupport.h"
#include "speechcodec/api/codec_encoder_api.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

void Seed(int32_t (*resolve)(uint32_t, unsigned char**, uint8_t**, uint32_t*), uint32_t id, uint32_t seed) {
    unsigned char* buffer = nullptr;
    uint8_t* flag = nullptr;
    uint32_t size = 0;
    resolve(id, &buffer, &flag, &size);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.05f, 0.05f);
    for (uint32_t at = 0; at + 4 <= size; at += 4) {
        const float v = u(rng);
        std::memcpy(buffer + at, &v, 4);
    }
    *flag = 1;
}

bool SeedOnce() {
    Seed(codec_encoder_resolve, kCodecEncoderModelId, 1);
    Seed(codec_vqc_resolve, kCodecVqcModelId, 2);
    Seed(codec_level_resolve, kCodecLevelModelId, 3);
    Seed(codec_denoiser_resolve, kCodecDenoiserModelId, 4);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool seeded = SeedOnce();
    (void)seeded;
    if (size < 1) return 0;
    qix_fuzz::ByteReader in(data, size);
    const uint8_t mode = in.U8();
    static const uint32_t kRates[5] = {8000, 16000, 32000, 44100, 48000};
    static const int32_t kBlocks[5] = {80, 160, 320, 441, 480};
    const int rate = ((mode >> 4) & 7) % 5;
    const uint32_t flags = ((mode & 1) ? kCodecFlagLevel : 0u) | ((mode & 2) ? kCodecFlagPortable : 0u);
    codec_encoder_handle* h = Tessarine_Encoder_Initialize(kRates[rate], 0, 0, flags);
    QIX_FUZZ_CHECK(h != nullptr);
    const size_t n = size_t(kBlocks[rate]);
    std::vector<int16_t> pcm(n);
    std::vector<float> fp(n), emb(320), word(320);
    // Each block costs a whole encoder step: a few per input.
    for (int ops = 0; ops < 6 && !in.Empty(); ++ops) {
        const uint8_t op = in.U8();
        if (op == 250) {
            Tessarine_Encoder_PurgeAudio(h);
        } else if (op == 251) {
            const int32_t index = in.I32(), stage = in.I32();
            Tessarine_Encoder_LookUp(nullptr, index, stage, word.data());
            for (float v : word) QIX_FUZZ_CHECK(std::isfinite(v));
        } else if (op == 253) {
            const int32_t selector = in.I32();
            QIX_FUZZ_CHECK(std::isfinite(Tessarine_Encoder_Level(h)));
            QIX_FUZZ_CHECK(Tessarine_Encoder_Version(h, selector) != nullptr);
        } else {
            for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(in.U16());
            int16_t idx[6] = {-1, -1, -1, -1, -1, -1};
            float* e = op == 252 ? nullptr : emb.data();
            if (mode & 4) {
                const float scale = float(1 << (op % 8)) / 32768.0f;
                for (size_t i = 0; i < n; ++i) fp[i] = float(pcm[i]) * scale;
                Tessarine_Encoder_Process_Block_FP(h, fp.data(), e, idx);
            } else {
                Tessarine_Encoder_Process_Block(h, pcm.data(), e, idx);
            }
            for (int16_t v : idx) QIX_FUZZ_CHECK(v >= 0 && v <= 1023);
        }
    }
    Tessarine_Encoder_Destroy(h);
    return 0;
}
