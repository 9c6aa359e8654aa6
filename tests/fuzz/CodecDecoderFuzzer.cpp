// libFuzzer driver: random indices and levels through the codec's decoder
// entry points on seeded weights. First byte: bit 0 concealment, bit 1
// portable kernels, bit 2 16-bit output, bits 4..6 the device rate (mod 5);
// then frames of [level u8][6 x int16]. Level bytes 252..255 stand for
// level 0xFFFFFFFF, 0x80000000, null indices with level 6, and a purge.
// ASan watches every codebook read; the float output stays finite.
#include <cmath>
#include <vector>

#include "FuzzSupport.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/decoder/DecoderFixtures.h"

namespace {

bool SeedOnce() {
    dec_test::SeedDecoderWeights(77);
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
    const uint32_t flags = ((mode & 1) ? kCodecFlagConceal : 0u) | ((mode & 2) ? kCodecFlagPortable : 0u);
    codec_decoder_handle* h = Tessarine_Decoder_Initialize(kRates[((mode >> 4) & 7) % 5], 0, 0, flags);
    QIX_FUZZ_CHECK(h != nullptr);
    std::vector<int16_t> pcm(480);
    std::vector<float> fp(480);
    for (int frames = 0; frames < 48 && !in.Empty(); ++frames) {
        const uint8_t b = in.U8();
        int16_t idx[6];
        for (auto& v : idx) v = static_cast<int16_t>(in.U16());
        if (b == 255) {
            Tessarine_Decoder_PurgeAudio(h);
            continue;
        }
        const uint32_t level = b == 252 ? 0xFFFFFFFFu : (b == 253 ? 0x80000000u : (b == 254 ? 6u : b));
        const int16_t* p = b == 254 ? nullptr : idx;
        if (mode & 4) {
            Tessarine_Decoder_Process_Block(h, p, pcm.data(), level);
        } else {
            Tessarine_Decoder_Process_Block_FP(h, p, fp.data(), level);
            for (float v : fp) QIX_FUZZ_CHECK(std::isfinite(v) && std::fabs(v) < 4.0f);
        }
    }
    Tessarine_Decoder_Destroy(h);
    return 0;
}
