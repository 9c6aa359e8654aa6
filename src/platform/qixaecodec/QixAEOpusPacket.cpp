#include "qixaecodec/QixAEOpusPacket.h"

namespace {
// Range decoder of the Opus bit stream, just far enough to read the SILK
// header flags (each coded with probability 1/2) at the start of a frame.
class RangeBits {
public:
    RangeBits(const uint8_t* buf, int len) : m_buf(buf), m_len(len) {
        m_prev = NextByte();
        m_rng = 128;
        m_val = 127 - (m_prev >> 1);
        Normalize();
    }
    int Bit() {  // one symbol of probability 1/2
        uint32_t s = m_rng >> 1;
        int ret = m_val < s;
        if (!ret) m_val -= s;
        m_rng = ret ? s : m_rng - s;
        Normalize();
        return ret;
    }

private:
    int NextByte() { return m_pos < m_len ? m_buf[m_pos++] : 0; }
    void Normalize() {
        while (m_rng <= (1u << 23)) {
            m_rng <<= 8;
            int b = NextByte();
            uint32_t sym = ((m_prev << 8) | b) >> 1;
            m_val = ((m_val << 8) + (255 - (sym & 255))) & 0x7FFFFFFFu;
            m_prev = b;
        }
    }
    const uint8_t* m_buf;
    int m_len;
    int m_pos = 0;
    int m_prev = 0;
    uint32_t m_rng = 0;
    uint32_t m_val = 0;
};
}  // namespace

int qixae_opus_toc_mode(uint8_t toc) {
    int config = toc >> 3;
    if (config < 12) return kQixAEOpusModeSilk;
    if (config < 16) return kQixAEOpusModeHybrid;
    return kQixAEOpusModeCelt;
}

int qixae_opus_toc_channels(uint8_t toc) { return (toc & 0x4) ? 2 : 1; }

int qixae_opus_toc_frame_samples(uint8_t toc, int rate) {
    int config = toc >> 3;
    int tenthMs;  // frame length in 0.1 ms
    if (config < 12) {
        static const int silk[4] = {100, 200, 400, 600};
        tenthMs = silk[config & 3];
    } else if (config < 16) {
        tenthMs = (config & 1) ? 200 : 100;
    } else {
        static const int celt[4] = {25, 50, 100, 200};
        tenthMs = celt[config & 3];
    }
    return static_cast<int>(static_cast<int64_t>(rate) * tenthMs / 10000);
}

int qixae_opus_frame_has_lbrr(uint8_t toc, const uint8_t* frame, int len) {
    if (len < 0 || (len > 0 && !frame)) return -1;
    if (qixae_opus_toc_mode(toc) == kQixAEOpusModeCelt || len == 0) return 0;
    // SILK header: per channel, one VAD flag per 20 ms SILK frame then the
    // LBRR flag (mid channel first, then side).
    int ms = qixae_opus_toc_frame_samples(toc, 1000);
    int silkFrames = ms <= 20 ? 1 : ms / 20;
    int channels = qixae_opus_toc_channels(toc);
    RangeBits rb(frame, len);
    int lbrr = 0;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < silkFrames; ++i) rb.Bit();
        lbrr |= rb.Bit();
    }
    return lbrr;
}
