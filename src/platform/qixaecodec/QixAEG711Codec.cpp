/*
 * Plugs both G.711 laws into the waveform codec base, with the law fixed at construction. One
 * sample is one byte, so each core returns the count it was given, and no state passes from one
 * call to the next.
 */
#include "qixaecodec/QixAEG711Codec.h"

#include "qixaecodec/QixAEG711.h"

CQixAEG711Codec::CQixAEG711Codec(const tagQixAECodecInst& codec, bool alaw)
    : CQixAEWaveformCodec(codec, 8000, 8), m_bAlaw(alaw) {}

int CQixAEG711Codec::EncodeCore(const int16_t* pcm, int samples, uint8_t* out) {
    if (m_bAlaw)
        for (int i = 0; i < samples; ++i) out[i] = qixae_g711_linear_to_alaw(pcm[i]);
    else
        for (int i = 0; i < samples; ++i) out[i] = qixae_g711_linear_to_ulaw(pcm[i]);
    return samples;
}

int CQixAEG711Codec::DecodeCore(const uint8_t* payload, int len, int16_t* pcm) {
    if (m_bAlaw)
        for (int i = 0; i < len; ++i) pcm[i] = qixae_g711_alaw_to_linear(payload[i]);
    else
        for (int i = 0; i < len; ++i) pcm[i] = qixae_g711_ulaw_to_linear(payload[i]);
    return len;
}
