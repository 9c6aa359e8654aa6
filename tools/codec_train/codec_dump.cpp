// codec_train_dump: the codec's own answer for the trainer's check.
//
//   codec_train_dump <model file> <clip.f32> <out.bin>
//
// The clip is raw float32 at 16 kHz. Per 160-sample frame the encoder record
// (no pre-denoiser, as codec_eval runs it) gives the embedding and six
// indices, and the decoder entry point at 16 kHz (level 6) decodes them;
// out.bin holds per frame 320 embedding floats, 6 indices as floats and 160
// decoded samples (float32, little-endian).
//
//   codec_train_dump --denoiser <model file> <clip.f32> <out.bin>
//
// The pre-denoiser record alone (portable kernels, no fade-in, as the encoder
// creates it), its two halves per 320 samples: out.bin holds the cleaned
// samples, 80 late, as many as the clip rounded up to 320.
#include <cstdio>
#include <cstring>
#include <vector>

#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/modelfile/codec_model_file.h"

namespace {

std::vector<float> Denoise(std::vector<float> clip) {
    clip.resize((clip.size() + 319) / 320 * 320, 0.0f);
    codec_denoiser_model* m = codec_denoiser_create(kCodecDenoiserNoFadeIn | kCodecDenoiserPortable);
    if (m == nullptr) return {};
    std::vector<float> out(clip.size());
    for (size_t at = 0; at < clip.size(); at += 320) {
        float buf[320];
        std::memcpy(buf, &clip[at], sizeof buf);
        m->process(m, buf, buf, 1);
        m->process(m, buf, buf, 2);
        std::memcpy(&out[at], buf, sizeof buf);
    }
    codec_model_destroy(m);
    return out;
}

// Encoder record and decoder entry point, frame by frame; false when the
// model lacks either.
bool Encode(std::vector<float> clip, std::vector<float>* out) {
    clip.resize((clip.size() + 159) / 160 * 160, 0.0f);
    codec_encoder_model* enc = codec_encoder_create(0);
    codec_decoder_handle* dec = Tessarine_Decoder_Initialize(16000, 0, 0, 0);
    if (enc == nullptr || dec == nullptr) {
        if (enc != nullptr) enc->destroy(enc);
        if (dec != nullptr) Tessarine_Decoder_Destroy(dec);
        return false;
    }
    out->reserve(clip.size() / 160 * (320 + 6 + 160));
    for (size_t at = 0; at < clip.size(); at += 160) {
        float emb[320], y[160];
        int16_t idx[6];
        enc->forward(enc, &clip[at], emb, idx);
        Tessarine_Decoder_Process_Block_FP(dec, idx, y, 6);
        out->insert(out->end(), emb, emb + 320);
        for (int s = 0; s < 6; ++s) out->push_back(float(idx[s]));
        out->insert(out->end(), y, y + 160);
    }
    enc->destroy(enc);
    Tessarine_Decoder_Destroy(dec);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool denoiser = argc == 5 && std::strcmp(argv[1], "--denoiser") == 0;
    if (denoiser) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: codec_train_dump [--denoiser] <model file> <clip.f32> <out.bin>\n");
        return 2;
    }
    if ((Tessarine_Load_Model_File(argv[1], 0, 0, 1) & 0x8000) != 0) {
        std::fprintf(stderr, "codec_train_dump: model file %s refused\n", argv[1]);
        return 2;
    }
    std::vector<float> clip;
    if (FILE* f = std::fopen(argv[2], "rb")) {
        float buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0) clip.insert(clip.end(), buf, buf + n);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "codec_train_dump: cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<float> out;
    if (denoiser) {
        out = Denoise(clip);
        if (out.empty()) {
            std::fprintf(stderr, "codec_train_dump: the model lacks the pre-denoiser\n");
            return 2;
        }
    } else if (!Encode(clip, &out)) {
        std::fprintf(stderr, "codec_train_dump: the model lacks the encoder, decoder or quantiser\n");
        return 2;
    }
    FILE* f = std::fopen(argv[3], "wb");
    const bool ok = f != nullptr && std::fwrite(out.data(), sizeof(float), out.size(), f) == out.size();
    if (f != nullptr) std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "codec_train_dump: cannot write %s\n", argv[3]);
        return 2;
    }
    return 0;
}
