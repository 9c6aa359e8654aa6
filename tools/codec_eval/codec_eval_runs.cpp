/*
 * Turns clip files into 16 kHz mono samples and passes them through one codec at a time, encoding
 * and decoding frame by frame in memory. Each Run function pads the clip to whole frames, codes it
 * and brings the result back to the clip's length, so that input and output can be compared
 * directly; an empty result means failure. ReadClip feeds them, using DecodeG722 for raw streams
 * and the WAV reader for the rest. LoadNeuralModel puts the weights in place for the whole process
 * and has to succeed before RunNeural is used.
 */
#include "codec_eval_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coreaudio/SimWavFile.h"
#include "dsp/resample/qixResampleWhole.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/api/codec_encoder_api.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"

#if CODEC_EVAL_CODEC2
#include <codec2/codec2.h>
#endif

namespace codeceval {
namespace {

constexpr int kOpusRow = 4, kG722Row = 2;

// The clamp matters at full scale: 1.0 scales to 32768, one more than 16 bits can hold, and
// becomes 32767, while -1.0 fits as -32768.
int16_t ToPcm16(float v) {
    const float s = std::round(v * 32768.0f);
    return int16_t(std::clamp(s, -32768.0f, 32767.0f));
}

// Null when the table has no such row or the codec cannot be made. The caller owns the result and
// gives it back with DestroyQixAECodecInstance.
IQixAECodec* Make(int row) {
    tagQixAECodecInst desc;
    if (!QixAECodecTableFill(row, &desc)) return nullptr;
    IQixAECodec* c = nullptr;
    if (CreateQixAECodecInstanceWithCID(&c, desc, 1, 0) != 0) return nullptr;
    return c;
}

tagQixAEDecodePara DecodePara(uint32_t rate) {
    tagQixAEDecodePara p;
    std::memset(&p, 0, sizeof p);
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    p.nSampleRate = rate;
    p.nFrameMs = 20;
    return p;
}

}  // namespace

bool LoadNeuralModel(const std::string& path, std::string* why) {
    // Only bit 0x8000 of the result counts as a refusal; the message shows the whole value in hex.
    const int r = Tessarine_Load_Model_File(path.c_str(), 0, 0, 1);
    if ((r & 0x8000) != 0) {
        *why = "model file " + path + " refused (result 0x" + [r] {
            char b[16];
            std::snprintf(b, sizeof b, "%x", unsigned(r));
            return std::string(b);
        }() + ")";
        return false;
    }
    // A load that was not refused may still have left a part out, so all four sets of weights are
    // asked for by themselves.
    if (!codec_encoder_weights_loaded() || !codec_vqc_weights_loaded() || !codec_decoder_weights_loaded() ||
        !codec_vqd_weights_loaded()) {
        *why = "model file " + path + " lacks the encoder, decoder or quantiser";
        return false;
    }
    return true;
}

std::vector<float> RunNeural(const std::vector<float>& clip, int levels, bool portable, bool handles) {
    std::vector<float> out;
    // Just one of the two encoders is made: the bare model, or with handles the one behind the
    // handle interface. Decoding goes through a handle in both cases.
    codec_encoder_model* model = handles ? nullptr : codec_encoder_create(portable ? 0x1u : 0x0u);
    codec_encoder_handle* e = handles ? Tessarine_Encoder_Initialize(16000, 0, 0, portable ? kCodecFlagPortable : 0u) : nullptr;
    codec_decoder_handle* d = Tessarine_Decoder_Initialize(16000, 0, 0, portable ? kCodecFlagPortable : 0u);
    if ((model != nullptr || e != nullptr) && d != nullptr) {
        std::vector<float> in = clip;
        // 400 samples become 480, three frames; the output is cut back to 400 after the loop.
        in.resize((clip.size() + 159) / 160 * 160, 0.0f);
        out.resize(in.size());
        for (size_t at = 0; at < in.size(); at += 160) {
            int16_t idx[6];
            if (handles) Tessarine_Encoder_Process_Block_FP(e, &in[at], nullptr, idx);
            else model->forward(model, &in[at], nullptr, idx);
            // The number of levels reaches only the decoder; the encoder runs the same way for any
            // value.
            Tessarine_Decoder_Process_Block_FP(d, idx, &out[at], uint32_t(levels));
        }
        out.resize(clip.size());
    }
    // Reached on success and on failure alike, so whatever was created is released even when its
    // partner could not be made.
    if (model != nullptr) model->destroy(model);
    Tessarine_Encoder_Destroy(e);
    Tessarine_Decoder_Destroy(d);
    return out;
}

std::vector<float> RunOpus(const std::vector<float>& clip, uint32_t bitrate) {
    std::vector<float> out;
    IQixAECodec* enc = Make(kOpusRow);
    IQixAECodec* dec = Make(kOpusRow);
    tagQixAEEncodePara p;
    // Fields not set below stay zero.
    std::memset(&p, 0, sizeof p);
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    p.nSampleRate = 16000;
    p.nEncoderSampleRate = 16000;
    p.nBitRate = bitrate;
    p.nComplexity = 10;
    p.nApplication = 2048;
    p.nFrameMs = 20;
    p.nParam32 = 0;
    p.nEncodeMode = 2048;
    p.nBandwidth = 1103;  // wideband at most
    p.nVBR = 1;
    if (enc != nullptr && dec != nullptr && enc->InitEncoder(&p) == 0 && dec->InitDecoder(DecodePara(16000)) == 0) {
        // 320 samples are the 20 ms of nFrameMs at 16 kHz, so the two have to change together.
        constexpr size_t kFrame = 320;
        std::vector<int16_t> pcm((clip.size() + kFrame - 1) / kFrame * kFrame, 0);
        for (size_t i = 0; i < clip.size(); ++i) pcm[i] = ToPcm16(clip[i]);
        for (size_t at = 0; at < pcm.size(); at += kFrame) {
            uint8_t pkt[1500];
            uint32_t bytes = 0, type = 0;
            int16_t frame[kFrame] = {};
            uint32_t outBytes = 0;
            int value = 0;
            // Each packet goes straight to the decoder, with no loss in between. The first error
            // clears the output, so that a half-coded clip is not scored.
            if (enc->Encode(reinterpret_cast<const uint8_t*>(&pcm[at]), uint32_t(kFrame * 2), pkt, sizeof pkt, &bytes,
                            nullptr, &type) != 0 ||
                dec->Decode(pkt, bytes, reinterpret_cast<uint8_t*>(frame), sizeof frame, &outBytes, &value, 0, nullptr, 0,
                            0, {}) != 0) {
                out.clear();
                break;
            }
            // The count is in bytes, two a sample, and what the decoder returned is taken even if
            // it is not a full frame.
            for (size_t i = 0; i < outBytes / 2; ++i) out.push_back(float(frame[i]) / 32768.0f);
        }
        // Without the test a failed run would be filled up to a whole clip of silence and pass for
        // a result.
        if (!out.empty()) out.resize(clip.size(), 0.0f);
    }
    DestroyQixAECodecInstance(enc);
    DestroyQixAECodecInstance(dec);
    return out;
}

// Settled when the program is built. CodecEvalMain asks this first, because without the library
// RunCodec2 returns an empty vector, which would count as a failure.
bool HaveCodec2() { return CODEC_EVAL_CODEC2 != 0; }

std::vector<float> RunCodec2(const std::vector<float>& clip) {
    std::vector<float> out;
#if CODEC_EVAL_CODEC2
    CODEC2* c2 = codec2_create(CODEC2_MODE_3200);
    if (c2 == nullptr) return out;
    const int samples = codec2_samples_per_frame(c2);
    std::vector<unsigned char> bits(static_cast<size_t>(codec2_bytes_per_frame(c2)));
    // The codec works at 8 kHz, so the clip is brought down here and the result taken back up
    // after the loop.
    std::vector<float> in8 = qix::ResampleWhole(clip, 16000, 8000);
    // With 160 samples a frame, 8050 samples are padded to 8160.
    in8.resize((in8.size() + size_t(samples) - 1) / size_t(samples) * size_t(samples), 0.0f);
    std::vector<short> frame(static_cast<size_t>(samples)), decoded(static_cast<size_t>(samples));
    std::vector<float> out8;
    for (size_t at = 0; at < in8.size(); at += size_t(samples)) {
        for (int i = 0; i < samples; ++i) frame[size_t(i)] = ToPcm16(in8[at + size_t(i)]);
        codec2_encode(c2, bits.data(), frame.data());
        codec2_decode(c2, decoded.data(), bits.data());
        for (short v : decoded) out8.push_back(float(v) / 32768.0f);
    }
    codec2_destroy(c2);
    out = qix::ResampleWhole(out8, 8000, 16000);
    // Evens out what the padding and the two rate changes did to the length.
    out.resize(clip.size(), 0.0f);
#else
    (void)clip;
#endif
    return out;
}

bool DecodeG722(const std::vector<unsigned char>& bytes, std::vector<float>* pcm) {
    IQixAECodec* dec = Make(kG722Row);
    bool ok = dec != nullptr && dec->InitDecoder(DecodePara(16000)) == 0;
    pcm->clear();
    constexpr size_t kPacket = 160;  // 20 ms
    // The last packet may be short: 400 bytes go in as 160, 160 and 80. The frame has room for two
    // samples per byte, which is what G.722 yields at 64 kbit/s. After an error the loop stops,
    // and pcm keeps what was decoded before it.
    for (size_t at = 0; ok && at < bytes.size(); at += kPacket) {
        const size_t len = std::min(kPacket, bytes.size() - at);
        int16_t frame[2 * kPacket];
        uint32_t outBytes = 0;
        int value = 0;
        ok = dec->Decode(&bytes[at], uint32_t(len), reinterpret_cast<uint8_t*>(frame), sizeof frame, &outBytes, &value, 0,
                         nullptr, 0, 0, {}) == 0;
        for (size_t i = 0; ok && i < outBytes / 2; ++i) pcm->push_back(float(frame[i]) / 32768.0f);
    }
    DestroyQixAECodecInstance(dec);
    return ok;
}

bool ReadClip(const std::string& path, std::vector<float>* clip, std::string* why) {
    // The ending is matched in lower case only and needs at least one character before it; any
    // other name is read as WAV.
    const bool g722 = path.size() > 5 && path.compare(path.size() - 5, 5, ".g722") == 0;
    if (g722) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            *why = path + ": cannot open";
            return false;
        }
        std::vector<unsigned char> bytes;
        unsigned char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        // The stream has no header to test, so the decoder's verdict is the only check on its
        // content.
        if (bytes.empty() || !DecodeG722(bytes, clip)) {
            *why = path + ": not a G.722 stream the decoder accepts";
            return false;
        }
        return true;
    }
    qixsim::WavData wav;
    std::string reason;
    if (!qixsim::ReadWavFile(path, wav, &reason)) {
        *why = path + ": " + reason;
        return false;
    }
    // Samples lie interleaved, one per channel in turn, so 960 samples in two channels are 480
    // frames.
    const size_t frames = wav.samples.size() / wav.channels;
    if (frames == 0) {
        *why = path + ": no samples";
        return false;
    }
    std::vector<float> mono(frames);
    // Channels are averaged and not summed, which keeps the result in range: 0.5 and -0.1 give
    // 0.2.
    for (size_t i = 0; i < frames; ++i) {
        float s = 0;
        for (size_t c = 0; c < wav.channels; ++c) s += wav.samples[i * wav.channels + c];
        mono[i] = s / float(wav.channels);
    }
    *clip = qix::ResampleWhole(mono, wav.sampleRate, 16000);
    return true;
}

}  // namespace codeceval
