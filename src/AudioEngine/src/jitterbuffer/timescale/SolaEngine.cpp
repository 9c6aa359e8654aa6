/*
 * Stretches, shortens and joins audio by overlap-add: a search finds the input offset that best
 * matches the tail already in the output, then the two are crossfaded and more input is copied
 * behind them. Get_km leaves its result in m_nBestLag, which Overlap and Overlap_PLC read together
 * with the input and output positions, so a search comes before each join. Call TSMinit before
 * SpeedModify and PLC_TSM_init before PLC_TSM, because the later call relies on limits or a lag
 * left by the earlier one. PLC_Link and audio_link set up their own state.
 */
#include "jitterbuffer/timescale/SolaEngine.h"

#include <cmath>
#include <cstring>

void SolaArith<short>::MakeRamps(Weight* overlapRamp, int overlap, Weight* linkRamp, int link) {
    // The ramp is built back from its end, so the last weight is exactly 4096 although the integer
    // step is rounded down; in Overlap plain input follows right after it. An overlap of 160 gives
    // step 25 and weights 121, 146 and so on up to 4096.
    const int step = 4096 / overlap;
    for (int i = 0; i < overlap; ++i) overlapRamp[i] = 4096 - (overlap - 1 - i) * step;
    const int L = link;
    for (int i = 0; i < L; ++i) {
        linkRamp[i] = 4096 - static_cast<int>((static_cast<int64_t>(L - 1 - i) * overlap * step) / L);
    }
}

void SolaArith<float>::MakeRamps(Weight* overlapRamp, int overlap, Weight* linkRamp, int link) {
    const float step = 4096.0f / static_cast<float>(overlap);
    for (int i = 0; i < overlap; ++i) overlapRamp[i] = 4096.0f - static_cast<float>(overlap - 1 - i) * step;
    const int L = link;
    for (int i = 0; i < L; ++i) {
        linkRamp[i] = 4096.0f - static_cast<float>(L - 1 - i) * step * static_cast<float>(overlap) /
                                    static_cast<float>(L);
    }
}

namespace {
// Sizes are made from rate x ms: bounding both keeps every size and sum of
// sizes a small int (and turns NaN into 0).
constexpr int kMaxEngineRate = 384000;
constexpr float kMaxEngineMs = 1000.0f;

int ClampRate(int rate) { return rate < 1 ? 1 : (rate > kMaxEngineRate ? kMaxEngineRate : rate); }
float ClampMs(float ms) { return ms > 0.0f ? (ms < kMaxEngineMs ? ms : kMaxEngineMs) : 0.0f; }
}  // namespace

template <class T>
CSolaEngineT<T>::CSolaEngineT(float windowMs, float overlapMs, int sampleRate)
    : m_nSampleRate(ClampRate(sampleRate)) {
    const float rate = static_cast<float>(m_nSampleRate);
    m_nWindow = static_cast<int>(ClampMs(windowMs) * rate / 1000.0f);
    m_nOverlap = static_cast<int>(ClampMs(overlapMs) * rate / 1000.0f);
    if (m_nOverlap < 1) m_nOverlap = 1;
    // Keeps m_nSynHop at least 1; SafeOutLen and audio_link divide by it.
    if (m_nWindow <= m_nOverlap) m_nWindow = m_nOverlap + 1;
    m_nSynHop = m_nWindow - m_nOverlap;
    // Base-2 logarithm of the overlap, rounded to nearest: 160 gives 7.32, so 7.
    m_nShift = static_cast<int>(std::log10(static_cast<double>(m_nOverlap)) / 0.3010299956639812 + 0.5);
    m_nCorrLen = m_nOverlap;
    m_nLinkLength = m_nSampleRate * kLinkMs / 1000;
    if (m_nLinkLength < 1) m_nLinkLength = 1;
    WinCreat();
}

template <class T>
CSolaEngineT<T>::~CSolaEngineT() = default;

template <class T>
void CSolaEngineT<T>::WinCreat() {
    // One block holds both ramps. ResetTSM recomputes m_nLinkLength without rebuilding them, so
    // its formula must stay the same as the constructor's.
    m_pOverlapRamp.reset(new Weight[m_nOverlap + m_nLinkLength]);
    m_pLinkRamp = m_pOverlapRamp.get() + m_nOverlap;
    SolaArith<T>::MakeRamps(m_pOverlapRamp.get(), m_nOverlap, m_pLinkRamp, m_nLinkLength);
}

template <class T>
int CSolaEngineT<T>::ResetTSM() {
    m_pIn = nullptr;
    m_pOut = nullptr;
    m_nInLength = 0;
    m_nOutLimit = 0;
    m_nInPos = 0;
    m_nOutPos = 0;
    m_corr = 0;
    m_energy = 0;
    m_nBestLag = 0;
    m_nDecim = 0;
    m_nLagStep = 0;
    m_nLagRange = 0;
    m_fSpeed = 1.0f;
    m_nAnaHop = 0;
    m_nCorrLen = m_nOverlap;
    m_nLinkLength = m_nSampleRate * kLinkMs / 1000;
    if (m_nLinkLength < 1) m_nLinkLength = 1;
    return m_nLinkLength;
}

template <class T>
int CSolaEngineT<T>::SetBuffer(T* in, T* out, int inLength) {
    if (!in || !out) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = inLength;
    return 1;
}

template <class T>
int CSolaEngineT<T>::SetSpeed(float speed) {
    // Clamped, so the analysis hop stays a small int whatever the caller hands in.
    if (std::isnan(speed)) {
        speed = 1.0f;
    } else if (speed < kMinSpeed) {
        speed = kMinSpeed;
    } else if (speed > kMaxSpeed) {
        speed = kMaxSpeed;
    }
    m_fSpeed = speed;
    m_nAnaHop = static_cast<int>(static_cast<float>(m_nSynHop) * speed);
    return m_nAnaHop;
}

template <class T>
bool CSolaEngineT<T>::SizeRuleFails() const {
    return !SafeOutLen(m_nOutLimit);
}

// Estimates the output end as the overlap plus whole synthesis hops. With 960 input samples,
// position 0, overlap 160, hop 160 and speed 2, 800 samples are left and v is 400; 320 of these
// are whole hops, so limit must be at least 480.
template <class T>
bool CSolaEngineT<T>::SafeOutLen(int limit) const {
    if (!IsUsableSpeed(m_fSpeed)) return false;
    // With the speed at least kMinSpeed the quotient of any int length fits 64 bits.
    const int64_t left = static_cast<int64_t>(m_nInLength) - m_nInPos - m_nOverlap;
    const int64_t v = static_cast<int64_t>(static_cast<float>(left) / m_fSpeed);
    return static_cast<int64_t>(m_nInPos) + m_nOverlap - (v % m_nSynHop) + v <= limit;
}

// Correlates the m_nCorrLen output samples just before m_nOutPos with the input at the lag, taking
// every second pair. The output must hold that many samples before m_nOutPos, even when m_nOutPos
// is 0.
template <class T>
typename CSolaEngineT<T>::Acc CSolaEngineT<T>::CorrIO(int lag) const {
    const T* a = m_pIn + m_nInPos + lag;
    const T* b = m_pOut + m_nOutPos - m_nCorrLen;
    Acc sum = 0;
    for (int i = 0; i < m_nCorrLen; i += 2) sum += SolaArith<T>::Product(a[i], b[i], m_nShift);
    return sum;
}

template <class T>
int CSolaEngineT<T>::AutorII_first() {
    const T* a = m_pIn + m_nInPos;
    Acc sum = 0;
    int i = 0;
    for (; i < m_nCorrLen; i += m_nDecim) sum += SolaArith<T>::Product(a[i], a[i], m_nShift);
    m_energy = sum;
    // First index past the sum, on the decimated grid: length 5 with step 2 gives 6.
    // AutorII_follow needs this end, not m_nCorrLen.
    return i;
}

// Slides the energy by one lag step instead of summing again: one square enters at one edge and
// one leaves at the other. The result equals a full sum only if the lag step has the size of
// m_nDecim and the lags are visited in order from 0.
template <class T>
void CSolaEngineT<T>::AutorII_follow(int lag, int end) {
    const T* a = m_pIn + m_nInPos;
    if (lag >= 0) {
        const int out = lag - m_nLagStep;
        m_energy -= SolaArith<T>::Product(a[out], a[out], m_nShift);
        m_energy += SolaArith<T>::Product(a[out + end], a[out + end], m_nShift);
    } else {
        m_energy += SolaArith<T>::Product(a[lag], a[lag], m_nShift);
        m_energy -= SolaArith<T>::Product(a[lag + end], a[lag + end], m_nShift);
    }
}

template <class T>
int CSolaEngineT<T>::Get_km() {
    if (m_nDecim <= 0) m_nDecim = kDecimation;
    if (m_nLagStep == 0) m_nLagStep = kLagStep;
    m_nBestLag = 0;
    m_corr = CorrIO(0);
    const int end = AutorII_first();
    float best = SolaArith<T>::Score(m_corr, m_energy);
    // The sign of m_nLagStep sets the search direction, and the range itself is excluded. On equal
    // scores the lag nearest 0 stays.
    for (int lag = m_nLagStep; (lag < 0 ? -lag : lag) < m_nLagRange; lag += m_nLagStep) {
        m_corr = CorrIO(lag);
        AutorII_follow(lag, end);
        const float s = SolaArith<T>::Score(m_corr, m_energy);
        if (s > best) {
            best = s;
            m_nBestLag = lag;
        }
    }
    return m_nBestLag;
}

template <class T>
void CSolaEngineT<T>::Overlap() {
    const int start = m_nInPos + m_nBestLag + m_nCorrLen - m_nOverlap;
    T* o = m_pOut + m_nOutPos - m_nOverlap;
    const T* in = m_pIn + start;
    for (int i = 0; i < m_nOverlap; ++i) o[i] = SolaArith<T>::Mix(o[i], in[i], m_pOverlapRamp[i]);
    for (int i = m_nOverlap; i < m_nWindow; ++i) o[i] = in[i];
    // m_nOutPos again lies just past the last written sample, ready for the next join. The input
    // advances from its nominal position, without the lag, so lags do not add up over several
    // joins.
    m_nOutPos += m_nSynHop;
    m_nInPos += m_nAnaHop;
}

// Crossfades up to the end of the matched input, then copies count more samples. The fade rewrites
// m_nLinkLength samples before m_nOutPos, so at position 0 the output pointer must have earlier
// output in front of it. Neither position moves.
template <class T>
void CSolaEngineT<T>::Overlap_PLC(int count) {
    const int base = m_nBestLag + m_nInPos + m_nCorrLen;
    const int L = m_nLinkLength;
    T* o = m_pOut + m_nOutPos;
    const T* in = m_pIn + base;
    for (int i = 0; i < L; ++i) o[i - L] = SolaArith<T>::Mix(o[i - L], in[i - L], m_pLinkRamp[i]);
    for (int i = 0; i < count; ++i) o[i] = in[i];
}

template <class T>
int CSolaEngineT<T>::TSMinit(T* in, T* out, int inLength, int outLimit, float speed) {
    m_nOutLimit = outLimit;
    m_corr = 0;
    const bool given = in && out;
    if (given) {
        m_pIn = in;
        m_pOut = out;
        m_nInLength = inLength;
    }
    const bool usable = IsUsableSpeed(speed);
    if (usable) SetSpeed(speed);
    m_nDecim = kDecimation;
    m_nLagStep = kLagStep;
    m_nLagRange = kSpeedLagWindows * m_nWindow;
    if (!usable || SizeRuleFails()) return 0;
    if (!given || !m_pIn || !m_pOut) return 0;
    std::memcpy(m_pOut, m_pIn, sizeof(T) * m_nOverlap);
    m_nOutPos = m_nOverlap;
    m_nInPos = 0;
    return 1;
}

template <class T>
int CSolaEngineT<T>::SpeedModify(T* in, int inLength, T* out, int outPosition, float speed, int* consumed) {
    m_nInPos = 0;
    m_nOutPos = outPosition;
    if (!in || !out || m_nWindow + m_nLagRange > inLength) return -1;
    // A speed at or below zero would walk the input backwards, before its
    // start; one outside the usable range (or NaN) has no sensible hop.
    if (!IsUsableSpeed(speed)) return -1;
    SetSpeed(speed);
    m_pIn = in;
    m_pOut = out;
    m_nInLength = inLength;
    while (m_nLagRange + m_nInPos + m_nWindow < inLength) {
        if (m_nOutPos + 2 * m_nSynHop >= m_nOutLimit) break;
        Get_km();
        Overlap();
    }
    const int kept = m_nBestLag;
    // The last search never reads past the input: limit its lags.
    const int savedRange = m_nLagRange;
    const int room = inLength - m_nInPos - m_nCorrLen - 1;
    if (room >= 0) {
        if (room < m_nLagRange) m_nLagRange = room;
        Get_km();
        m_nLagRange = savedRange;
    }
    if (m_nBestLag + m_nInPos + m_nWindow < inLength && m_nOutPos + 2 * m_nSynHop < m_nOutLimit) {
        Overlap();
    } else {
        // The last search led to no join, so the lag of the last real join is put back for the
        // return value. If the loop made no join either, m_nInPos is 0 and the lag is not used.
        m_nBestLag = kept;
    }
    if (consumed) *consumed = m_nInPos;
    if (m_nInPos < 1) return 0;
    // End of the input used by the last join, which differs from consumed. One join at position 0
    // with window 480, analysis hop 480 and lag 10 returns 480 - 480 + 10 + 480 = 490, while
    // consumed gets 480.
    return m_nInPos - m_nAnaHop + m_nBestLag + m_nWindow;
}

template <class T>
int CSolaEngineT<T>::PLC_TSM_init(T* in, T* out, int inLength, int outLimit) {
    m_nInPos = 0;
    m_nOutPos = 0;
    m_corr = 0;
    m_energy = 0;
    if (in && out) {
        m_pIn = in;
        m_pOut = out;
        m_nInLength = inLength;
    }
    m_nOutLimit = outLimit;
    m_nDecim = kDecimation;
    // The negative step searches backwards from in, so up to a window of samples must lie before
    // it. The returned lag is 0 or below, and 0 is also the result of a refusal.
    m_nLagStep = -kLagStep;
    m_nLagRange = m_nWindow;
    if (SizeRuleFails() || !m_pIn || !m_pOut) {
        m_nBestLag = 0;
        return 0;
    }
    return Get_km();
}

template <class T>
int CSolaEngineT<T>::PLC_TSM(T* in, T* out, int count) {
    if (!in || !out) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = 0;
    Overlap_PLC(count);
    return 1;
}

template <class T>
int CSolaEngineT<T>::PLC_Link(T* in, int length, T* out, T* /*plcBuffer*/, int mode) {
    if (mode == 1) {
        if (!in || !out) return -1;
        m_nInPos = 0;
        m_nOutPos = 0;
        if (length > 0) std::memcpy(out, in, sizeof(T) * length);
        m_nInPos += length;
        m_nOutPos += length;
        return length;
    }
    if (mode != 0) return -2;
    if (!in || !out || length < m_nOverlap + m_nWindow) return -1;
    m_corr = 0;
    m_energy = 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = length;
    m_nInPos = 0;
    m_nOutPos = 0;
    m_nDecim = kDecimation;
    m_nLagStep = kLagStep;
    SetSpeed(1.0f);
    m_nAnaHop = m_nSynHop;
    // The join copies best lag + window samples: keep that within the frame.
    m_nLagRange = m_nWindow;
    // Lags stay below the range: length 640 and window 480 give 161, so the largest lag is 160 and
    // its window ends exactly at 640.
    if (length - m_nWindow + 1 < m_nLagRange) m_nLagRange = length - m_nWindow + 1;
    Get_km();
    Overlap_PLC(m_nWindow - m_nOverlap);
    const int oldIn = m_nInPos;
    m_nInPos += m_nAnaHop;
    m_nOutPos += m_nSynHop;
    if (m_nInPos < 1) return 0;
    return oldIn + m_nBestLag + m_nWindow;
}

template <class T>
bool CSolaEngineT<T>::BeginLink(T* in, T* out, int length) {
    ResetTSM();
    if (!in || !out || length < m_nOverlap) return false;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = m_nSampleRate * kLinkInputMs / 1000;
    std::memcpy(out, in, sizeof(T) * length);
    m_nInPos = length;
    m_nOutPos = length;
    SetSpeed(1.0f);
    m_nAnaHop = m_nSynHop;
    m_nDecim = kDecimation;
    m_nLagStep = kLagStep;
    m_nLagRange = m_nWindow;
    return true;
}

template <class T>
int CSolaEngineT<T>::audio_link(T* in, T* out, int length, int* inEnd, int* outEnd) {
    if (!BeginLink(in, out, length)) return 0;
    int steps = 0;
    // Each step appends one hop; stop once the output has caught up with the
    // matched input end (bounded by the 30 ms the caller provides).
    const int maxSteps = m_nInLength / m_nSynHop;
    do {
        Get_km();
        Overlap();
        // Undoes the advance made by Overlap, so each pass searches the same input from length on
        // while the output tail moves forward.
        m_nInPos = length;
        ++steps;
    } while ((m_nWindow + m_nInPos + m_nBestLag - m_nOutPos) / m_nSynHop > steps && steps < maxSteps);
    const int ie = m_nWindow + length + m_nBestLag;
    const int oe = m_nOutPos;
    if (inEnd) *inEnd = ie;
    if (outEnd) *outEnd = oe;
    // Number of input samples the join left out. With window 160, overlap 80, length 160 and a
    // best lag of 96 in both passes, the output ends at 240, then 320; the loop stops because (416
    // - 320) / 80 is 1, not above 2 steps, and 96 is returned.
    return ie - oe;
}

template class CSolaEngineT<short>;
template class CSolaEngineT<float>;
