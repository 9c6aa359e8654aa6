/*
 * Converts single samples between 16-bit linear PCM and the two G.711 laws. Encoding finds the
 * segment of the magnitude, keeps four bits below the leading one and inverts bits with a mask
 * that also carries the sign; decoding undoes this to a mid-step value.
 */
#include "qixaecodec/QixAEG711.h"

namespace {
int Segment(int value, const int* ends) {
    for (int i = 0; i < 8; ++i)
        if (value <= ends[i]) return i;
    return 8;
}
const int kAlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
const int kUlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 8159;
}  // namespace

uint8_t qixae_g711_linear_to_alaw(int16_t pcm16) {
    int pcm = pcm16 >> 3;  // 13-bit magnitude range
    int mask;
    if (pcm >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    int seg = Segment(pcm, kAlawSegEnd);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int aval = seg << 4;
    // Sample 1000 gives pcm 125, segment 2, step 15, so 0x2F and byte 0xFA, which decodes to 1008.
    aval |= seg < 2 ? (pcm >> 1) & 0xF : (pcm >> seg) & 0xF;
    return static_cast<uint8_t>(aval ^ mask);
}

int16_t qixae_g711_alaw_to_linear(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0xF) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        t += 8;
    } else {
        t += 0x108;
        if (seg > 1) t <<= seg - 1;
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t qixae_g711_linear_to_ulaw(int16_t pcm16) {
    int pcm = pcm16 >> 2;  // 14-bit range
    int mask;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    } else {
        mask = 0xFF;
    }
    if (pcm > kUlawClip) pcm = kUlawClip;
    pcm += kUlawBias >> 2;
    int seg = Segment(pcm, kUlawSegEnd);
    // Reached by clipped samples: 8159 plus the scaled bias 33 is 8192, one past the last segment
    // end.
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int uval = (seg << 4) | ((pcm >> (seg + 1)) & 0xF);
    return static_cast<uint8_t>(uval ^ mask);
}

int16_t qixae_g711_ulaw_to_linear(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + kUlawBias;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (kUlawBias - t) : (t - kUlawBias));
}
