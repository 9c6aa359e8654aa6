/*
 * Turns id text into small binary blobs and puts a C interface with opaque handles over
 * wm::Encoder. A blob is a 4-byte header followed by the id bytes; parsing writes the header,
 * while the encoder calls skip it and look only at the blob's size. A handle pairs one encoder
 * with the frame length of its rate and a scratch frame for 16-bit audio. Null handles are
 * answered before the encoder is touched.
 */
#include "watermark/Watermark.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "watermark/WmEncoder.h"
#include "moru/MrSampleConvert.h"

namespace {

struct Handle {
    int32_t frameLength;
    wm::Encoder* encoder;
    // Scratch for one frame of 16-bit audio, large enough for the 480 samples at 48 kHz. All
    // channels of the handle share it, so two process calls must not overlap.
    float conversion[480];
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint8_t HexPair(const char* p) {
    const char two[3] = {p[0], p[1], 0};
    return static_cast<uint8_t>(std::strtoul(two, nullptr, 16) & 0xFFu);
}

const uint8_t* BlobBody(const void* blob) { return static_cast<const uint8_t*>(blob) + 4; }

}  // namespace

int32_t Watermark_Parse(const char* text, uint32_t kind, void* blob, uint32_t* size) {
    if (kind > 1) return -3;
    if (text == nullptr || blob == nullptr || size == nullptr) return -3;
    int skipped = 0;
    // The limit bounds the scan: after 100 blanks parsing goes on at that point, and one more
    // blank then fails the checks below.
    while (skipped < 100 && IsSpace(*text)) {
        ++text;
        ++skipped;
    }
    const char* t = text;
    uint8_t* out = static_cast<uint8_t*>(blob);
    if (kind == 1) {
        if (*size < 8) {
            *size = 8;
            return -1;
        }
        out[0] = 0xA5;
        out[1] = 0x5A;
        out[2] = 0x01;
        out[3] = 0x08;
        // Stopping at the first terminator keeps a short text from being read past its end, so
        // this check comes before t[8] is looked at.
        for (int i = 0; i < 8; ++i)
            if (t[i] == '\0' || IsSpace(t[i])) return -2;
        if (t[8] != '\0' && !IsSpace(t[8])) return -2;
        // Only hexadecimal digits make an id: anything else would silently
        // embed a different id.
        for (int i = 0; i < 8; ++i)
            if (!IsHex(t[i])) return -2;
        for (int j = 0; j < 4; ++j) out[4 + j] = HexPair(t + 2 * j);
        // A 30-bit id leaves the top two bits of the first byte clear: 3FFFFFFF starts with 63 and
        // passes, 40000000 starts with 64 and is refused.
        return out[4] < 64 ? 0 : -2;
    }
    if (*size < 20) {
        *size = 20;
        return -1;
    }
    out[0] = 0xA5;
    out[1] = 0x5A;
    out[2] = 0x01;
    out[3] = 0x14;
    int end = -1;
    for (int i = 0; i < 38; ++i)
        if (t[i] == '\0' || IsSpace(t[i])) {
            end = i;
            break;
        }
    // Unlike the 8-digit id, this text must end right after its 36 characters; a trailing blank
    // also gives end 36, so the terminator is tested too.
    if (end != 36 || t[36] != '\0') return -2;
    for (int i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? t[i] != '-' : !IsHex(t[i])) return -2;
    }
    // Offsets of the 16 digit pairs, stepping over the hyphens: pair 3 starts at 6, pair 4 at 9
    // because position 8 is a hyphen.
    static const int kPairs[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    for (int j = 0; j < 16; ++j) out[4 + j] = HexPair(t + kPairs[j]);
    return 0;
}

void* Watermark_Encode_Initialize(uint32_t rate, int32_t flags, uint32_t channels, const void* orgBlob,
                                  uint32_t orgSize) {
    if (orgBlob == nullptr || orgSize < 20 || channels < 1 || channels > 0x7FFFFFFFu) return nullptr;
    if (rate != 16000 && rate != 48000) return nullptr;
    Handle* h = new (std::nothrow) Handle();
    if (h == nullptr) return nullptr;
    h->encoder = wm::Encoder::Create(flags, static_cast<int>(rate), static_cast<int>(channels), BlobBody(orgBlob), 128);
    if (h->encoder == nullptr) {
        delete h;
        return nullptr;
    }
    h->frameLength = rate == 16000 ? 160 : 480;
    return h;
}

int32_t Watermark_Encode_Set_Mark(void* handle, const void* idBlob, uint32_t idSize, uint32_t extra) {
    if (handle == nullptr || idBlob == nullptr || idSize < 8) return -1;
    return static_cast<Handle*>(handle)->encoder->SetId(BlobBody(idBlob), 30, extra);
}

void Watermark_Encode_Set_Level(void* handle, float level) {
    if (handle != nullptr) static_cast<Handle*>(handle)->encoder->SetLevel(level);
}

int32_t Watermark_Encode_Get_Latency(void* handle) {
    return handle == nullptr ? 0 : static_cast<Handle*>(handle)->encoder->Latency();
}

int32_t Watermark_Encode_Get_Mark(void* /*handle*/) { return 0; }

int32_t Watermark_Encode_Process_Block_FP(void* handle, const float* in, float* out, uint32_t channel) {
    if (handle == nullptr || in == nullptr || out == nullptr) return 0;
    static_cast<Handle*>(handle)->encoder->Process(channel, in, out);
    return 0;
}

int32_t Watermark_Encode_Process_Block(void* handle, const int16_t* in, int16_t* out, uint32_t channel) {
    if (handle == nullptr || in == nullptr || out == nullptr) return 0;
    Handle* h = static_cast<Handle*>(handle);
    const int n = h->frameLength;
    for (int i = 0; i < n; ++i) h->conversion[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    h->encoder->Process(channel, h->conversion, h->conversion);
    for (int i = 0; i < n; ++i) {
        out[i] = mr_sample::FloatToS16(h->conversion[i], 32768.0f, mr_sample::Rounding::kTowardZero);
    }
    return n;
}

const char* Watermark_Encode_Version(void) { return "TN Version_1_0_2-0-ga8ab0ae:x64:Darwin 32-bit floating point"; }

void Watermark_Encode_Destroy(void* handle) {
    if (handle == nullptr) return;
    Handle* h = static_cast<Handle*>(handle);
    // The encoder is a separate object and goes first, while the handle that points to it can
    // still be read.
    wm::Encoder::Destroy(h->encoder);
    delete h;
}
