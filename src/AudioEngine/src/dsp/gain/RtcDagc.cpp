/*
 * Applies a fixed-point digital AGC to float samples in 16-bit scale. SetRtcDagcParameters builds
 * the gain curve; DoAgcProcess then cuts each frame into chunks of 80 or 160 samples for
 * Agc_ProcessDigital. That method works out gains on a clamped integer copy: the voice measure
 * sets how fast the slow envelope falls, the envelope picks a gain from the table, and a gate and
 * a limiter trim it. The gains are then ramped over the float input. Envelopes, gate, last gain
 * and voice statistics carry over between chunks, so audio has to arrive in order.
 */
#include "dsp/gain/RtcDagc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/gain/webrtc_spl.h"

namespace {
// round(4096 (log2(1 + i/128) - i/128)): corrects the linear fraction of the
// level's mantissa towards its logarithm.
struct Log2Correction {
    int16_t v[128];
    Log2Correction() {
        for (int i = 0; i < 128; ++i) {
            const double x = i / 128.0;
            // For i = 64, x is 0.5 and log2(1.5) - 0.5 is 0.08496, which gives 348.
            v[i] = static_cast<int16_t>(std::lround(4096.0 * (std::log2(1.0 + x) - x)));
        }
    }
};
const Log2Correction kCorr;

inline int32_t ScaleDiff32(int32_t a, int32_t b, int32_t c) {
    // c + b * a / 2^16, split so the product cannot overflow.
    return c + (b >> 16) * a + (((0x0000FFFF & b) * a) >> 16);
}
inline int32_t Mul32(int32_t a, int32_t b) {
    return (b >> 13) * a + static_cast<int32_t>(((0x00001FFF & b) * a) >> 13);
}
// Multiplies instead of shifting left because a left shift of a negative value is undefined before
// C++20; a negative count shifts right.
inline int32_t ShiftW32(int32_t x, int c) { return c >= 0 ? x * (1 << c) : x >> -c; }
}  // namespace

// The rate is stored unchecked; DoAgcProcess refuses the ones it does not support.
CRtcDagc::CRtcDagc(int sampleRate) : m_nSampleRate(sampleRate) { InitVad(m_vad); }

void CRtcDagc::InitVad(VadState& s) {
    // Also clears the downsampler's filter memory, and requires VadState to stay a plain struct.
    std::memset(&s, 0, sizeof s);
    s.hpState = 0;
    s.logRatio = 0;
    s.meanLongTerm = 15 << 10;
    s.varianceLongTerm = 500 << 8;
    s.stdLongTerm = 0;
    s.meanShortTerm = 15 << 10;
    s.varianceShortTerm = 500 << 8;
    s.stdShortTerm = 0;
    // Agc_ProcessVad raises this before using it, so the first chunk has a weight of 1/5 in the
    // long-term mean. The weight shrinks to 1/251 as the counter reaches 250.
    s.counter = 3;
}

namespace {
constexpr uint32_t kMaxCompressionGainDb = 90;
}  // namespace

int CRtcDagc::CalculateGainTable(int32_t* table, int16_t compressionGainDb, int16_t targetLevelDbfs,
                                 uint8_t limiterEnable, int16_t analogTarget) {
    if (!table) return -1;
    return WebRtcAgc_CalculateGainTable(table, compressionGainDb, targetLevelDbfs, limiterEnable,
                                        analogTarget) == 0
               ? 0
               : -1;
}

int CRtcDagc::SetRtcDagcParameters(tag_RTCDagcControlParameters p) {
    // A compression gain past 90 dB builds a table whose gains overflow the
    // fixed-point envelope arithmetic: refused, the previous set stays.
    if (p.gainAboveTarget > kMaxCompressionGainDb) return -1;
    m_nCompressionGain = static_cast<int16_t>(p.gainAboveTarget);
    m_uTargetLevel = p.targetLevel;
    m_bLimiterEnable = static_cast<uint8_t>(p.limiterEnable);
    m_uFourth = p.reserved;
    if (p.targetLevel >= 32) return -1;
    // The table is built for the gain above target plus the target level, so 9 and 3 give 12,
    // while m_nCompressionGain keeps the 9.
    const int16_t sum = static_cast<int16_t>(p.gainAboveTarget + p.targetLevel);
    int32_t table[32];
    if (CalculateGainTable(table, sum, static_cast<int16_t>(p.targetLevel), m_bLimiterEnable, sum) != 0)
        return -1;
    // Copied only after a successful build, so a failed call leaves the active gain curve whole.
    std::memcpy(m_aGainTable, table, sizeof table);
    return 0;
}

int CRtcDagc::DoFixedgainDagcProcess(const float* in, float* out, int n, float gain) {
    // Null buffers or an empty frame count as success and write nothing.
    if (!in || !out || n <= 0) return 0;
    for (int i = 0; i < n; ++i) out[i] = in[i] * gain;
    return 0;
}

int16_t CRtcDagc::Agc_ProcessVad(const int16_t* in, int16_t nrSamples) {
    VadState& s = m_vad;
    uint32_t nrg = 0;
    int16_t hp = s.hpState;
    int16_t buf1[8];
    int16_t buf2[4];
    for (int subfr = 0; subfr < 10; ++subfr) {
        // Pairs are averaged first for 160 samples, so both chunk sizes end up with four values
        // per subframe and the statistics below need no rate of their own.
        if (nrSamples == 160) {
            for (int k = 0; k < 8; ++k) {
                const int32_t t = (static_cast<int32_t>(in[2 * k]) + in[2 * k + 1]) >> 1;
                buf1[k] = static_cast<int16_t>(t);
            }
            in += 16;
            WebRtcSpl_DownsampleBy2(buf1, 8, buf2, s.downState);
        } else {
            WebRtcSpl_DownsampleBy2(in, 8, buf2, s.downState);
            in += 8;
        }
        for (int k = 0; k < 4; ++k) {
            const int32_t o = buf2[k] + hp;
            const int32_t t = 600 * o;
            // A high-pass state: for a steady input it settles near -buf2[k], so o goes to about 0
            // and a constant offset adds no energy. The weights on hp and buf2[k] are about 0.586
            // and -0.414, which keeps the state within 16 bits.
            hp = static_cast<int16_t>((t >> 10) - buf2[k]);
            // |o| reaches 65535, whose square overflows an int: the library
            // wraps it to 32 bits and shifts it as a signed value; so do we,
            // without the overflow.
            const int32_t square = static_cast<int32_t>(static_cast<uint32_t>(o) * static_cast<uint32_t>(o));
            nrg += static_cast<uint32_t>(square >> 6);
        }
    }
    s.hpState = hp;

    // Counts leading zeros by halving steps. Zero energy ends at 31, not 32, so the level below
    // bottoms out at -32768 and still fits 16 bits.
    int16_t zeros = (0xFFFF0000u & nrg) ? 0 : 16;
    if (!(0xFF000000u & (nrg << zeros))) zeros += 8;
    if (!(0xF0000000u & (nrg << zeros))) zeros += 4;
    if (!(0xC0000000u & (nrg << zeros))) zeros += 2;
    if (!(0x80000000u & (nrg << zeros))) zeros += 1;
    // A logarithmic level with 2048 per doubling of energy: nrg = 65536 has 15 leading zeros and
    // gives 0.
    const int16_t dB = static_cast<int16_t>((15 - zeros) * (1 << 11));

    if (s.counter < 250) ++s.counter;

    int32_t t = s.meanShortTerm * 15 + dB;
    s.meanShortTerm = static_cast<int16_t>(t >> 4);
    // Despite its name, varianceShortTerm holds the running mean of dB squared, divided by 4096.
    // The shift by 12 below restores the scale before the squared mean is taken off; the long-term
    // pair works alike.
    t = (dB * dB) >> 12;
    t += s.varianceShortTerm * 15;
    s.varianceShortTerm = t / 16;
    t = s.meanShortTerm * s.meanShortTerm;
    t = (s.varianceShortTerm << 12) - t;
    s.stdShortTerm = static_cast<int16_t>(WebRtcSpl_Sqrt(t));

    t = s.meanLongTerm * s.counter + dB;
    s.meanLongTerm = WebRtcSpl_DivW32W16ResW16(t, WebRtcSpl_AddSatW16(s.counter, 1));
    t = (dB * dB) >> 12;
    t += s.varianceLongTerm * s.counter;
    s.varianceLongTerm = WebRtcSpl_DivW32W16(t, WebRtcSpl_AddSatW16(s.counter, 1));
    t = s.meanLongTerm * s.meanLongTerm;
    t = (s.varianceLongTerm << 12) - t;
    s.stdLongTerm = static_cast<int16_t>(WebRtcSpl_Sqrt(t));

    // The new ratio is 192 times the distance from the long-term mean in deviations, plus 13/16 of
    // the old ratio. A level held one deviation above the mean thus settles near 192 / (3/16) =
    // 1024, the point where Agc_ProcessDigital uses its full decay.
    t = static_cast<int32_t>(3 << 12) * static_cast<int16_t>(dB - s.meanLongTerm);
    t = WebRtcSpl_DivW32W16(t, s.stdLongTerm);
    const int32_t tb = static_cast<int32_t>(s.logRatio) * static_cast<int32_t>(13 << 12);
    // Wraps like the fixed-point reference when the deviation is 0 (the
    // division saturates); signed overflow would be undefined.
    t = static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(tb >> 10));
    int32_t lr = t >> 6;
    lr = std::min<int32_t>(2048, std::max<int32_t>(-2048, lr));
    s.logRatio = static_cast<int16_t>(lr);
    return s.logRatio;
}

int CRtcDagc::Agc_ProcessDigital(const float* in, float* out, int chunk) {
    const int L = m_nSampleRate == 8000 ? 8 : 16;
    const int L2 = m_nSampleRate == 8000 ? 3 : 4;
    if (chunk != 10 * L) return -1;
    int16_t pcm[160];
    for (int i = 0; i < chunk; ++i) {
        out[i] = in[i];
        // Out-of-range and non-finite samples are clamped for the analysis copy.
        float v = in[i];
        if (!(v == v)) v = 0.0f;
        v = std::min(std::max(v, -32768.0f), 32767.0f);
        pcm[i] = static_cast<int16_t>(v);
    }
    const int16_t logratio = Agc_ProcessVad(pcm, static_cast<int16_t>(chunk));
    int16_t decay;
    // The more speech-like the chunk, the faster the slow envelope may fall: 512 gives -33, and a
    // negative ratio gives 0. Holding the envelope then keeps the gain from climbing during
    // pauses.
    if (logratio > 1024)
        decay = -65;
    else if (logratio < 0)
        decay = 0;
    else
        decay = static_cast<int16_t>((-logratio * 65) >> 10);

    int32_t env[10];
    for (int k = 0; k < 10; ++k) {
        int32_t mx = 0;
        for (int n = 0; n < L; ++n) {
            const int32_t s = pcm[k * L + n];
            mx = std::max(mx, s * s);
        }
        env[k] = mx;
    }

    // Eleven points bound ten ramps: gains[0] is where the last chunk ended, and gains[k + 1] is
    // the gain at the end of subblock k.
    int32_t gains[11];
    gains[0] = m_nGain;
    int16_t zeros = 0, frac = 0;
    for (int k = 0; k < 10; ++k) {
        // The fast envelope loses about 1.5% per subblock and jumps to any higher peak. The slow
        // one closes only 500/65536 of the gap to a peak, and the larger of the two sets the gain.
        m_nCapacitorFast = ScaleDiff32(-1000, m_nCapacitorFast, m_nCapacitorFast);
        if (env[k] > m_nCapacitorFast) m_nCapacitorFast = env[k];
        if (env[k] > m_nCapacitorSlow)
            m_nCapacitorSlow = ScaleDiff32(500, env[k] - m_nCapacitorSlow, m_nCapacitorSlow);
        else
            m_nCapacitorSlow = ScaleDiff32(decay, m_nCapacitorSlow, m_nCapacitorSlow);
        const int32_t level = std::max(m_nCapacitorFast, m_nCapacitorSlow);
        zeros = WebRtcSpl_NormU32(static_cast<uint32_t>(level));
        if (level == 0) zeros = 31;
        const int32_t t = static_cast<int32_t>((static_cast<uint32_t>(level) << zeros) & 0x7FFFFFFF);
        frac = static_cast<int16_t>(t >> 19);
        // The leading zeros pick a table segment and frac the place within it. A level of 1572864
        // gives zeros = 11, frac = 2048 and fracc = 2396, so the gain lies 2396/4096 of the way
        // from entry 11 to entry 10.
        const int32_t fracc = frac + kCorr.v[frac >> 5];
        const int zi = std::max<int>(zeros, 1);
        const int64_t d = static_cast<int64_t>(m_aGainTable[zi - 1] - m_aGainTable[zi]) * fracc;
        gains[k + 1] = m_aGainTable[zi] + static_cast<int32_t>(d >> 12);
    }

    // Gate: lower the gain while the level sits near the noise floor.
    const int32_t zpos = (zeros << 9) - (frac >> 3);
    int32_t zfast = WebRtcSpl_NormU32(static_cast<uint32_t>(m_nCapacitorFast));
    if (m_nCapacitorFast == 0) zfast = 31;
    const int32_t tf = static_cast<int32_t>((static_cast<uint32_t>(m_nCapacitorFast) << zfast) & 0x7FFFFFFF);
    zfast = (zfast << 9) - (tf >> 22);
    // A slow envelope well above the fast one raises the gate, and a lively short-term level
    // lowers it. With zfast - zpos = 1024 and a deviation of 500 it is 1524; a previous gate of 0
    // smooths that to 190.
    int32_t gate = 1000 + zfast - zpos - m_vad.stdShortTerm;
    if (gate < 0) {
        m_nGatePrevious = 0;
    } else {
        gate = (gate + m_nGatePrevious * 7) >> 3;
        m_nGatePrevious = static_cast<int16_t>(gate);
    }
    if (gate > 0) {
        // Pulls each gain towards entry 0 of the table. A gate of 190 gives adj = 72 and keeps
        // 250/256 of the difference; from 2500 upwards only 178/256 remains.
        const int32_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
        for (int k = 0; k < 10; ++k) {
            int32_t t;
            if (gains[k + 1] - m_aGainTable[0] > 8388608) {
                t = (gains[k + 1] - m_aGainTable[0]) >> 8;
                t *= 178 + adj;
            } else {
                t = (gains[k + 1] - m_aGainTable[0]) * (178 + adj);
                t >>= 8;
            }
            gains[k + 1] = m_aGainTable[0] + t;
        }
    }

    // Limiter: keep gain^2 * envelope within full scale, -0.1 dB at a time.
    for (int k = 0; k < 10; ++k) {
        int z = 10;
        if (gains[k + 1] >= 47453133) z = 16 - WebRtcSpl_NormW32(gains[k + 1]);
        int32_t g32 = (gains[k + 1] >> z) + 1;
        g32 *= g32;
        int guard = 0;
        // A gain of 65536 means 1.0. At a peak of 32767 it gives 135191 against a limit of 131068;
        // one cut to 64768 brings that to 131064 and the loop stops. The guard bounds the number
        // of cuts.
        while (Mul32((env[k] >> 12) + 1, g32) > ShiftW32(32767, 2 * (1 - z + 10)) && guard++ < 2000) {
            if (gains[k + 1] > 8388607)
                gains[k + 1] = (gains[k + 1] / 256) * 253;
            else
                gains[k + 1] = (gains[k + 1] * 253) / 256;
            g32 = (gains[k + 1] >> z) + 1;
            g32 *= g32;
        }
    }
    // Moves a gain drop one subblock earlier, so the ramp has finished when the loud subblock
    // starts. gains[0] stays as it is, since the previous chunk already ended on it.
    for (int k = 1; k < 10; ++k)
        if (gains[k] > gains[k + 1]) gains[k] = gains[k + 1];
    m_nGain = gains[10];

    for (int k = 0; k < 10; ++k) {
        // The factor is 2 for 8 samples and 1 for 16, so L steps add exactly 16 times the gain
        // difference, matching the scale of g, and the next ramp starts without a jump.
        const int64_t delta = static_cast<int64_t>(gains[k + 1] - gains[k]) * (1 << (4 - L2));
        int64_t g = static_cast<int64_t>(gains[k]) * 16;
        for (int n = 0; n < L; ++n) {
            // The gain multiplies the float input, not the clamped copy, and nothing is rounded or
            // saturated here. Each input sample is read before its output is written, so in and
            // out may be the same buffer.
            out[k * L + n] = static_cast<float>(in[k * L + n] * (static_cast<double>(g) / 1048576.0));
            g += delta;
        }
    }
    return 0;
}

// Rate and length are checked before any sample is written, and the last argument is ignored. At
// 48000, for example, 480 samples run as three chunks and 160 as one.
int CRtcDagc::DoAgcProcess(const float* in, float* out, int n, int) {
    if (!in || !out) return -1;
    int chunk;
    bool ok;
    switch (m_nSampleRate) {
        case 8000:
            chunk = 80;
            ok = n == 80 || n == 160;
            break;
        case 16000:
        case 32000:
            chunk = 160;
            ok = n == 160 || n == 320;
            break;
        case 48000:
            chunk = 160;
            ok = n == 160 || n == 480;
            break;
        default:
            return -1;
    }
    if (!ok) return -1;
    for (int off = 0; off < n; off += chunk)
        if (Agc_ProcessDigital(in + off, out + off, chunk) != 0) return -1;
    return 0;
}
