/*
 * Runs G.722 on separate spandsp encoder and decoder states. Each reset replaces its state with a
 * fresh one, and a core returns -1 while its state is null.
 */
#include "qixaecodec/QixAEG722Codec.h"

#include <spandsp.h>

CQixAEG722Codec::CQixAEG722Codec(const tagQixAECodecInst& codec)
    : CQixAEWaveformCodec(codec, 16000, 8) {}

CQixAEG722Codec::~CQixAEG722Codec() {
    if (m_pEnc) g722_encode_free(m_pEnc);
    if (m_pDec) g722_decode_free(m_pDec);
}

bool CQixAEG722Codec::ResetEncoderCore() {
    if (m_pEnc) g722_encode_free(m_pEnc);
    m_pEnc = g722_encode_init(nullptr, 64000, 0);
    return m_pEnc != nullptr;
}

bool CQixAEG722Codec::ResetDecoderCore() {
    if (m_pDec) g722_decode_free(m_pDec);
    m_pDec = g722_decode_init(nullptr, 64000, 0);
    return m_pDec != nullptr;
}

int CQixAEG722Codec::EncodeCore(const int16_t* pcm, int samples, uint8_t* out) {
    // One byte codes two samples, so an odd count is refused; 320 samples give 160 bytes.
    if (!m_pEnc || samples % 2) return -1;
    return g722_encode(m_pEnc, out, pcm, samples);
}

int CQixAEG722Codec::DecodeCore(const uint8_t* payload, int len, int16_t* pcm) {
    if (!m_pDec) return -1;
    return g722_decode(m_pDec, pcm, payload, len);
}
