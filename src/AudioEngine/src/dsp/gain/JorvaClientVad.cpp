/*
 * Decides whether a frame holds speech. Vad_Process copies the frame and passes it in 80-sample
 * blocks to BlockDecision, which high-passes a block, splits it into six bands, compares their
 * levels with the noise estimate and applies a hangover; NoiseUpdate adapts that estimate. Filter
 * states, noise and counters carry over between blocks, so blocks must arrive in order. Without a
 * frame length from SetFsAndPacklen no block is examined and the answer is 0.
 */
#include "dsp/gain/JorvaClientVad.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>
#include <new>

namespace {
constexpr float kC1 = 0.67001301f;
constexpr float kC2 = 0.19500700f;
constexpr float kC3 = 0.40780601f;
}  // namespace

// The constructor relies on this to fill the arrays, which have no initialisers. Noise starts at
// 100, not zero, because BlockDecision divides by it. Rate and frame length survive, but the VAD
// level returns to 1, so SetVadLevel has to come afterwards.
void CJorvaClientVad::Reset() {
    m_nLastDecision = 0;
    m_fBlockEnergy = 0;
    m_fSnrSum = m_fMeanNoise = 0;
    m_uLowPower = 0;
    m_fThreshold = 1024.0f;
    std::fill(std::begin(m_aBand), std::end(m_aBand), 0.0f);
    std::fill(std::begin(m_aLevels), std::end(m_aLevels), 0.0f);
    std::fill(std::begin(m_aNoise), std::end(m_aNoise), 100.0f);
    std::fill(std::begin(m_aAverage), std::end(m_aAverage), 100.0f);
    std::fill(std::begin(m_aPrevLevels), std::end(m_aPrevLevels), 100.0f);
    std::fill(std::begin(m_aTails), std::end(m_aTails), 0.0f);
    std::fill(std::begin(m_aStage1), std::end(m_aStage1), 0.0f);
    std::fill(std::begin(m_aStage2), std::end(m_aStage2), 0.0f);
    std::fill(std::begin(m_aStage3), std::end(m_aStage3), 0.0f);
    m_nRegister = 0;
    m_uBurstCount = m_uHangCount = m_uStatCount = 0;
    std::fill(std::begin(m_aHp), std::end(m_aHp), 0.0f);
    m_nVadLevel = 1;
    std::fill(std::begin(m_aInput), std::end(m_aInput), 0.0f);
    std::fill(std::begin(m_aWork), std::end(m_aWork), 0.0f);
    std::fill(std::begin(m_aDecisions), std::end(m_aDecisions), 0);
    std::fill(std::begin(m_aHangAfter), std::end(m_aHangAfter), 0);
}

int CJorvaClientVad::SetVadLevel(int v) {
    m_nVadLevel = v < 4 ? v + 1 : 1;
    return v + 1;
}

bool CJorvaClientVad::SetFsAndPacklen(int rate, int frameLength) {
    if (rate <= 0 || frameLength < 0 || frameLength > kMaxFrame) return false;
    m_nSampleRate = rate;
    m_nFrameLen = frameLength;
    // The length the frame would have at 8 kHz: 480 samples at 16000 Hz count as 240, three
    // blocks. A result under 80 leaves no block, and the frame is reported as no speech. The cap
    // of six blocks fits the work buffer and the decision arrays.
    m_n8kLen = static_cast<int>(frameLength * 8000.0 / rate);
    m_nBlocks = std::min(m_n8kLen / kBlock, kMaxFrame / kBlock);
    return true;
}

int CJorvaClientVad::Vad_Process(const short* in, int n) {
    if (!in || n <= 0) return 0;
    float tmp[kMaxFrame];
    const int c = std::min(n, kMaxFrame);
    for (int i = 0; i < c; ++i) tmp[i] = in[i];
    return Vad_Process(tmp, c);
}

int CJorvaClientVad::Vad_Process(const float* in, int n) {
    if (!in || n < 0) return 0;
    const int c = std::min(n, m_nFrameLen);
    std::memcpy(m_aInput, in, sizeof(float) * c);
    // Padding a short frame with zeros keeps samples of an earlier frame from being judged again.
    if (c < m_nFrameLen) std::memset(m_aInput + c, 0, sizeof(float) * (m_nFrameLen - c));
    std::memcpy(m_aWork, m_aInput, sizeof(float) * m_nFrameLen);
    for (int k = 0; k < m_nBlocks; ++k) {
        m_aDecisions[k] = BlockDecision(m_aWork + kBlock * k);
        m_aHangAfter[k] = m_uHangCount;
    }
    // Drops speech that ended inside the frame with no hangover left. Going backwards lets a
    // cleared block clear the one before it: decisions 6, 6, 0 with zero hang counts become 0, 0,
    // 0. A burst still running in the last block stays.
    for (int k = m_nBlocks - 2; k >= 0; --k) {
        if (m_aDecisions[k] != 0 && m_aHangAfter[k] == 0 && m_aDecisions[k + 1] == 0)
            m_aDecisions[k] = 0;
    }
    for (int k = 0; k < m_nBlocks; ++k)
        if (m_aDecisions[k] != 0) return 1;
    return 0;
}

int CJorvaClientVad::BlockDecision(float* y) {
    // Pre-processing high-pass, in place.
    float& x1 = m_aHp[0];
    float& x2 = m_aHp[1];
    float& y1 = m_aHp[2];
    float& y2 = m_aHp[3];
    for (int i = 0; i < kBlock; ++i) {
        const float x = y[i];
        // The input coefficients add up to almost zero, so a constant offset is removed before it
        // can count as block energy.
        const float o = 0.92724609375f * x - 1.8544941f * x1 + 0.92724693f * x2 + 1.906006f * y1 -
                        0.911377f * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = o;
        y[i] = o;
    }
    float e = 0.0f;
    for (int i = 0; i < kBlock; ++i) e += y[i] * y[i];
    m_fBlockEnergy = e;

    float* buf = m_aBand;
    float s0 = m_aStage1[0], s1 = m_aStage1[1];
    // Even and odd samples pass through separate first-order all-pass filters, whose sum and
    // difference form the two half-bands. Each turn handles two sample pairs, with a and b serving
    // as the state for the second.
    for (int i = 0; i < kBlock; i += 4) {
        const float a = y[i] / 4 - kC1 * s0;
        const float p = s0 + kC1 * a;
        const float b = y[i + 1] / 4 - kC2 * s1;
        const float q = s1 + kC2 * b;
        buf[i] = p + q;
        buf[i + 1] = p - q;
        const float a2 = y[i + 2] / 4 - kC1 * a;
        const float p2 = a + kC1 * a2;
        const float b2 = y[i + 3] / 4 - kC2 * b;
        const float q2 = b + kC2 * b2;
        buf[i + 2] = p2 + q2;
        buf[i + 3] = p2 - q2;
        s0 = a2;
        s1 = b2;
    }
    m_aStage1[0] = s0;
    m_aStage1[1] = s1;

    auto split2 = [](float& in0, float& in1, float& d0, float& d1) {
        const float t0 = in0 - kC1 * d0;
        const float u = d0 + kC1 * t0;
        d0 = t0;
        const float t1 = in1 - kC2 * d1;
        const float v = d1 + kC2 * t1;
        d1 = t1;
        in0 = (u + v) / 2;
        in1 = (u - v) / 2;
    };
    for (int j = 0; j < 20; ++j) {
        split2(buf[4 * j], buf[4 * j + 2], m_aStage2[0], m_aStage2[1]);
        split2(buf[4 * j + 1], buf[4 * j + 3], m_aStage2[2], m_aStage2[3]);
    }
    auto split1 = [](float& in0, float& in1, float& d) {
        const float t = in1 - kC3 * d;
        const float w = d + kC3 * t;
        d = t;
        in1 = (in0 - w) / 2;
        in0 = (in0 + w) / 2;
    };
    // Only the even positions are split a third time, which leaves four bands of 10 values at
    // stride 8 and two of 20 at stride 4, interleaved in the same buffer.
    for (int j = 0; j < 10; ++j) {
        split1(buf[8 * j], buf[8 * j + 4], m_aStage3[0]);
        split1(buf[8 * j + 2], buf[8 * j + 6], m_aStage3[1]);
    }

    // The last 8 or 4 magnitudes of a block are counted again in the next one, smoothing the level
    // across the boundary. The scales even out the band sizes: a steady magnitude v gives 1.4v in
    // both kinds.
    auto level = [&](int band, int offset, int stride, int count, int tailStart, float scale) {
        float sum = 0.0f, tail = 0.0f;
        for (int i = 0; i < count; ++i) {
            const float a = std::fabs(buf[stride * i + offset]);
            sum += a;
            if (i >= tailStart) tail += a;
        }
        tail *= 2.0f;
        m_aLevels[band] = scale * (2.0f * sum + m_aTails[band]) * 0.5f / 80.0f;
        m_aTails[band] = tail;
    };
    level(5, 3, 4, 20, 12, 4.0f);
    level(4, 1, 4, 20, 12, 4.0f);
    level(3, 6, 8, 10, 6, 8.0f);
    level(2, 2, 8, 10, 6, 8.0f);
    level(1, 4, 8, 10, 6, 8.0f);
    level(0, 0, 8, 10, 6, 8.0f);

    float snr = 0.0f, noise = 0.0f;
    for (int b = 0; b < 6; ++b) {
        const float r = m_aLevels[b] / m_aNoise[b];
        snr += r * r;
        noise += m_aNoise[b];
    }
    // With the threshold of 1024 this asks for squared level-to-noise ratios summing to more than
    // 12, an average of 2 per band.
    m_fSnrSum = 85.33335f * snr;
    m_fMeanNoise = noise * 0.166667f;
    m_fThreshold = 1024.0f;
    // Bit 14 is the newest block and older ones move down. NoiseUpdate reads this history, so it
    // must be shifted first.
    m_nRegister = (m_nRegister >> 1) | (m_fSnrSum > m_fThreshold ? (1 << 14) : 0);
    // At level 1 the bound equals an RMS of 15 over the block; it grows with the square of the
    // level.
    m_uLowPower = e < 18000.0f * m_nVadLevel * m_nVadLevel ? 1 : 0;

    int decision;
    // An RMS above 1600 counts as speech whatever the ratio, and skipping NoiseUpdate keeps the
    // loud block out of the noise estimate.
    if (e > 2.048e8f) {
        m_uHangCount = 57;
        decision = 6;
    } else {
        NoiseUpdate();
        const int H = (m_fSnrSum > 5.0f * m_fThreshold && m_fSnrSum <= 10.0f * m_fThreshold) ? 57 : 45;
        if (m_uLowPower) {
            m_uBurstCount = 0;
            if (m_uHangCount > 0) {
                --m_uHangCount;
                decision = 2;
            } else {
                decision = 0;
            }
        } else if (m_nRegister & (1 << 14)) {
            ++m_uBurstCount;
            decision = 6;
            // Hangover is armed only once H speech blocks have been counted, so a short burst gets
            // none. A longer count left by a loud block runs down to H one step at a time.
            if (m_uBurstCount >= H) {
                if (m_uHangCount > H)
                    --m_uHangCount;
                else
                    m_uHangCount = static_cast<uint16_t>(H);
            }
        } else {
            m_uBurstCount = 0;
            if (m_uHangCount > 0) {
                --m_uHangCount;
                decision = 3;
            } else {
                decision = 0;
            }
        }
    }
    m_nLastDecision = decision;
    return decision;
}

void CJorvaClientVad::NoiseUpdate() {
    const bool anyRecent = (m_nRegister & 0x7F80) != 0;  // bits 7..14
    const bool newest = (m_nRegister & (1 << 14)) != 0;
    float a;
    if (anyRecent) {
        // Measures how far the levels have moved from their average. Identical levels give 6 * 64
        // = 384, and 1500 means a mean ratio of about 3.9. The floor of 184 stops tiny levels from
        // producing large ratios.
        float stat = 0.0f;
        for (int b = 0; b < 6; ++b) {
            const float hi = std::max(184.0f, std::max(m_aLevels[b], m_aAverage[b]));
            const float lo = std::max(184.0f, std::min(m_aLevels[b], m_aAverage[b]));
            stat += hi / lo * 64.0f;
        }
        if (stat > 1500.0f) {
            m_uStatCount = 20;
            a = 1.0f;
        } else if (!newest) {
            a = m_uStatCount == 20 ? 1.0f : 0.5f;
        } else {
            if (m_uStatCount > 0) --m_uStatCount;
            a = m_uStatCount == 20 ? 1.0f : 0.1f;
        }
    } else {
        m_uStatCount = 20;
        a = 1.0f;
    }
    for (int b = 0; b < 6; ++b) m_aAverage[b] += a * (m_aLevels[b] - m_aAverage[b]);

    float down, up;
    // After recent speech the noise may fall but not rise, until steady blocks have counted
    // m_uStatCount down to zero. Then it creeps up, so a lasting louder background is absorbed
    // instead of being taken for speech for good.
    if ((m_nRegister & 0x7800) != 0) {  // bits 11..14
        if (m_uStatCount != 0) {
            down = 0.05f;
            up = 0.0f;
        } else {
            down = 0.057f;
            up = 0.007f;
        }
    } else {
        down = 0.064f;
        up = 0.02f;
    }
    // Follows the levels stored on the previous call, so a sudden onset does not raise the noise
    // at once. Noise 100 with P = 200 and up = 0.02 becomes 102. The lower clamp of 8 keeps the
    // divisor in BlockDecision above zero.
    for (int b = 0; b < 6; ++b) {
        const float P = m_aPrevLevels[b];
        if (P < m_aNoise[b])
            m_aNoise[b] = std::max(8.0f, m_aNoise[b] + (P - m_aNoise[b]) * down);
        else
            m_aNoise[b] = std::min(11000.0f, m_aNoise[b] + (P - m_aNoise[b]) * up);
        m_aPrevLevels[b] = m_aLevels[b];
    }
}

// The caller's pointer is written only on success; after a return of 1 it keeps its old value.
int CreateIJorvaClientVad(IJorvaClientVad** out, int level, int frameLength, int rate) {
    if (!out) return 1;
    CJorvaClientVad* v = new (std::nothrow) CJorvaClientVad();
    if (!v) return 1;
    v->Reset();
    v->SetVadLevel(level);
    // A frame the detector's buffers cannot hold is refused.
    if (!v->SetFsAndPacklen(rate, frameLength)) {
        delete v;
        return 1;
    }
    *out = v;
    return 0;
}

int DestroyIJorvaClientVad(IJorvaClientVad* vad) {
    if (!vad) return 1;
    vad->Release();
    return 0;
}
