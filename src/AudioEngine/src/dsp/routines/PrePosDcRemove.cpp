#include "dsp/routines/PrePosDcRemove.h"

#include "dsp/routines/SosStep.h"

#include <cstring>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QIX_HAVE_MXCSR 1
#endif

namespace {
// b0, b1, b2, a1, a2 of the Opus post equaliser (b1 = a1 in every section).
const float kPostEq[5][5] = {
    {1.015872f, -1.407568f, 0.72397798f, -1.407568f, 0.73984998f},
    {1.015872f, -1.23026f, 0.72397798f, -1.23026f, 0.73984998f},
    {1.024707f, -1.063397f, 0.78445101f, -1.063397f, 0.80915803f},
    {0.99163198f, -0.838112f, 0.85446799f, -0.838112f, 0.84609997f},
    {0.99664497f, -0.57196999f, 0.85429001f, -0.57196999f, 0.85093498f},
};
}  // namespace

CPrePosDcRemove::CPrePosDcRemove(int rate, float frameMs, int channels)
    : m_nChannels(channels),
      m_nFrameLen(static_cast<int32_t>(static_cast<float>(rate) * frameMs / 1000.f)) {
    PrePosAnaInit();
    InitPostEQForOpus();
}

CPrePosDcRemove::~CPrePosDcRemove() {
    delete[] m_pDcPrev;
    delete[] m_pDcTarget;
}

void CPrePosDcRemove::PrePosAnaInit() {
    // At least one tracker: preprocess always works on channel 0.
    const int n = m_nChannels > 0 ? m_nChannels : 1;
    m_pDcPrev = new float[n]();
    m_pDcTarget = new float[n]();
    m_highPass = {1.f, -2.f, 1.f, 1.f, -1.986936f, 0.98702073f, 0.99348921f, 0.f, 0.f};
}

void CPrePosDcRemove::InitPostEQForOpus() {
    for (int s = 0; s < 5; ++s) {
        m_eq[s] = {kPostEq[s][0], kPostEq[s][1], kPostEq[s][2], 1.f,
                   kPostEq[s][3], kPostEq[s][4], 1.f,           0.f, 0.f};
    }
}

void CPrePosDcRemove::preprocess(float* in, float* out) {
    if (!in || m_nFrameLen < 1) return;
    float* buf = in;
    if (out) {
        if (out != in) std::memmove(out, in, static_cast<size_t>(m_nFrameLen) * sizeof(float));
        buf = out;
    }
    levelctrl_findLevelAndDcRemove(buf, 0);
}

void CPrePosDcRemove::levelctrl_findLevelAndDcRemove(float* x, int ch) {
    const int n = m_nFrameLen;
    if (n < 1 || ch < 0 || ch >= (m_nChannels > 0 ? m_nChannels : 1)) return;
    const float prev = m_pDcPrev[ch];
    const float step = (m_pDcTarget[ch] - prev) / static_cast<float>(n);
    // One pass: the high-pass (its recursion is the long chain), the two
    // running sums of its output (even and odd samples, each in order) and
    // the ramp from the old to the new DC estimate, which fill the chain's
    // idle slots.
    SosStep hp(m_highPass);
    float sumEven = 0.f, sumOdd = 0.f;
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const float y0 = hp(x[i]);
        const float y1 = hp(x[i + 1]);
        sumEven += y0;
        sumOdd += y1;
        x[i] = y0 - (prev + static_cast<float>(i + 1) * step);
        x[i + 1] = y1 - (prev + static_cast<float>(i + 2) * step);
    }
    if (i < n) {
        const float y = hp(x[i]);
        sumEven += y;
        x[i] = y - (prev + static_cast<float>(i + 1) * step);
    }
    hp.StoreState(m_highPass);
    const float mean = (sumEven + sumOdd) / static_cast<float>(n);
    m_pDcPrev[ch] = m_pDcTarget[ch];
    m_pDcTarget[ch] += (mean - m_pDcTarget[ch]) * 0.004f;
}

void CPrePosDcRemove::PostEQForOpus(float* x) {
    if (!x || m_nFrameLen < 1) return;
#ifdef QIX_HAVE_MXCSR
    // The high-Q sections decay into denormals on silence.
    const unsigned int csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040u);  // FTZ | DAZ
#endif
    SOSFileterCascade(m_eq, 5, x, m_nFrameLen, x);
#ifdef QIX_HAVE_MXCSR
    _mm_setcsr(csr);
#endif
}
