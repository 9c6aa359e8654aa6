/*
 * Takes 16-bit frames into an input array, copies or time-scales them into an output array, and
 * hands finished audio out from there. The read position within the output stays fixed: a read
 * moves the start of the array instead, so played audio remains behind it as material for the
 * pitch search. When a frame is missing, ConcealImpl plays the input left over and then appends
 * repeats of a stored period. From then on m_bNoPLC and m_nPLCCount route the next frame through a
 * join, and FinishLink ends the concealment once that join succeeds. Process and PLC work on the
 * same state as ProcessNew and PLCNew, which add frame analysis and a fade chosen by its
 * confidence.
 */
#include "jitterbuffer/timescale/SpeedM.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jitterbuffer/timescale/TSM.h"
#include "moru/MrSampleConvert.h"

namespace {
constexpr int kMinRate = 4000;
constexpr int kMaxRate = 96000;

// Array and step sizes, ms of audio.
constexpr int kInputMs = 120;
// History (120 ms) and reserve (5 ms) take up the front of this array, so 115 ms remain for new
// output when everything has been read.
constexpr int kOutputMs = 240;
// Spare room behind the output array: reads advance the array's start into it
// and the history is moved back only once the start would pass its end.
constexpr int kOutputSlackMs = 120;
constexpr int kConcealMs = 50;       // longest period the concealment repeats
constexpr int kReserveMs = 5;        // output kept back behind the read position
constexpr int kHoldMs = 5;           // further output kept back while time-scaling
constexpr int kGrainMs = 10;         // reads deliver whole grains
constexpr int kSlowFadeMs = 45;      // sigmoid fades of the new concealment
constexpr int kFastFadeMs = 15;
constexpr int kRescaleAfterMs = 60;  // the old concealment starts fading here
// SOLA window and overlap of the engine.
constexpr float kWindowMs = 10.0f;
constexpr float kOverlapMs = 5.0f;
// Mode 1 plays at most this fast; within the tolerance of 1 the frame is copied.
constexpr float kSpeedCap = 1.5f;
constexpr float kPlainSpeedTolerance = 0.01f;
// The old concealment's rescaling ends at this gain, /256.
constexpr uint16_t kFadeFloor = 153;
constexpr int kMaxRepetitions = 100;
// Frame analysis: voiced frames have zero-crossing rates below these and a
// level (dB against full scale) above kMinVoicedLevelDb; confidence 2 needs
// the level within 3 dB of the smoothed level, confidence 1 within 6 dB.
constexpr float kVoicedZcr = 0.4f;
constexpr float kSteadyZcr = 0.3f;
constexpr float kMinVoicedLevelDb = -40.0f;
constexpr float kHighConfidenceDb = 3.0f;
constexpr float kLowConfidenceDb = 6.0f;
constexpr float kSilenceLevelDb = -100.0f;

// Rounds down: 5 ms at 11025 Hz gives 55 samples. The largest product here, 96000 * 240, fits an
// int easily.
int MsToSamples(int rate, int ms) { return rate * ms / 1000; }

float SmoothFactor() {
    // The single-precision value with bits 0x3C23D700, just below 0.01.
    const uint32_t bits = 0x3C23D700u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
}  // namespace

CSpeedM::CSpeedM(int sampleRate) : m_nSampleRate(sampleRate) {
    init();
    Reset();
}

// Defined here and not in the header, because deleting m_pTSM needs the complete CTSM type, which
// the header only forward-declares.
CSpeedM::~CSpeedM() { uinit(); }

// Allocates only what is missing, so a change of rate must call uinit first or the arrays would
// keep their old lengths. The allocated sizes have to be set before the SetXBufferSize calls,
// which clamp against them, and all four lengths before StoreLength is used.
void CSpeedM::init() {
    const int fs = m_nSampleRate;
    m_nInAlloc = MsToSamples(fs, kInputMs);
    m_nOutAlloc = MsToSamples(fs, kOutputMs);
    SetInputBufferSize(m_nInAlloc);
    SetOutputBufferSize(m_nOutAlloc);
    m_nConcealLen = MsToSamples(fs, kConcealMs);
    m_nOutSlack = MsToSamples(fs, kOutputSlackMs);
    if (!m_pStore) {
        m_pStore.reset(new short[StoreLength()]());
        m_pInput = m_pStore.get();
        m_pOutputStart = m_pInput + m_nInAlloc;
        m_pOutput = m_pOutputStart;
        m_pConceal = m_pOutputStart + m_nOutAlloc + m_nOutSlack;
    }
    if (!m_pTSM) m_pTSM.reset(new CTSM(kWindowMs, kOverlapMs, fs));
    m_nSlowLen = MsToSamples(fs, kSlowFadeMs);
    m_nFastLen = MsToSamples(fs, kFastFadeMs);
    // Falling sigmoid from 1/(1+e^-6), about 0.998, to 1/(1+e^6), about 0.002. The length check
    // keeps the divisor m_nSlowLen - 1 above zero. The fast ramp below runs from -9 to 9 and so
    // starts closer to 1 and ends closer to 0.
    if (!m_pSlowFade && m_nSlowLen >= 2) {
        m_pSlowFade.reset(new float[m_nSlowLen]);
        for (int i = 0; i < m_nSlowLen; ++i) {
            m_pSlowFade[i] = 1.0f / (1.0f + std::exp(12.0f * i / (m_nSlowLen - 1) - 6.0f));
        }
    }
    if (!m_pFastFade && m_nFastLen >= 2) {
        m_pFastFade.reset(new float[m_nFastLen]);
        for (int i = 0; i < m_nFastLen; ++i) {
            m_pFastFade[i] = 1.0f / (1.0f + std::exp(18.0f * i / (m_nFastLen - 1) - 9.0f));
        }
    }
    m_pSlowCursor = m_pSlowFade.get();
    m_pFastCursor = m_pFastFade.get();
}

void CSpeedM::uinit() {
    m_pStore.reset();
    m_pInput = m_pOutput = m_pOutputStart = m_pConceal = nullptr;
    m_pTSM.reset();
    m_pSlowFade.reset();
    m_pFastFade.reset();
    m_pSlowCursor = m_pFastCursor = nullptr;
}

// Limits how much of the allocated array is used and never reallocates. The limit lasts until
// Reset, which restores the full size.
void CSpeedM::SetInputBufferSize(int samples) {
    m_nInSize = samples < 0 ? 0 : (samples > m_nInAlloc ? m_nInAlloc : samples);
}

void CSpeedM::SetOutputBufferSize(int samples) {
    m_nOutSize = samples < 0 ? 0 : (samples > m_nOutAlloc ? m_nOutAlloc : samples);
}

// Returns to the state of a new instance without freeing or allocating; a mode lock and any
// changed buffer sizes are lost as well.
void CSpeedM::Reset() {
    const int fs = m_nSampleRate;
    m_nReserve = MsToSamples(fs, kReserveMs);
    m_nInFill = 0;
    // Reads start behind an input's worth of silence.
    m_nHistory = MsToSamples(fs, kInputMs);
    // Writing starts one reserve past the read position, so nothing is available at first. At 16
    // kHz: history 1920, write position 2000, 2000 - (1920 + 80) = 0.
    m_nOutWrite = m_nHistory + m_nReserve;
    m_nInRead = 0;
    m_nInUsedEnd = 0;
    m_nOutRead = m_nHistory;
    SetInputBufferSize(MsToSamples(fs, kInputMs));
    SetOutputBufferSize(MsToSamples(fs, kOutputMs));
    m_nConcealLen = MsToSamples(fs, kConcealMs);
    m_nGrain = MsToSamples(fs, kGrainMs);
    SetModeLock(false);
    m_uMode = 0;
    m_uPrevMode = 0;
    m_bRestart = true;
    m_fSpeedCap = kSpeedCap;
    m_nHold = MsToSamples(fs, kHoldMs);
    m_bNoPLC = true;
    m_nPLCCount = 0;
    m_usFadeFloor = 0;
    m_nPeriodOffset = 0;
    m_nPeriodLength = 0;
    m_nSegmentLength = 0;
    m_fLinearStep = 0.0f;
    m_fLinearGain = 1.0f;
    m_fZcrMean = m_fLevel = m_fSmoothedLevel = m_fZcr1 = m_fZcr2 = 0.0f;
    m_uConfidence = 0;
    m_pSlowCursor = m_pSlowFade.get();
    m_pFastCursor = m_pFastFade.get();
    if (m_pStore) {
        m_pOutput = m_pOutputStart;
        std::memset(m_pStore.get(), 0, sizeof(short) * StoreLength());
    }
    if (m_pTSM) m_pTSM->ResetTSM();
}

// A rate out of range returns -1 and leaves the instance as it was. With an unchanged rate the
// arrays are kept and only the state is cleared.
int CSpeedM::ResetTSM(int sampleRate) {
    if (sampleRate < kMinRate || sampleRate > kMaxRate) return -1;
    if (sampleRate != m_nSampleRate) {
        uinit();
        m_nSampleRate = sampleRate;
        init();
    }
    Reset();
    return 0;
}

// Also records the mode, which is why the joins call it and ignore the result. While the mode is
// locked, the stored mode decides and the argument is ignored. In mode 1 a speed of 2.0 becomes
// 1.5; there is no lower bound here, and the engine refuses speeds it cannot use.
float CSpeedM::EffectiveSpeed(float speed, int mode) {
    if (!m_bModeLock) {
        m_uPrevMode = m_uMode;
        m_uMode = static_cast<uint32_t>(mode);
    }
    if (m_uMode != 1 || std::isnan(speed)) return 1.0f;
    return speed < m_fSpeedCap ? speed : m_fSpeedCap;
}

// Removes samples from the front and moves the rest down, so positions counted from m_pInput must
// be rebased by the caller.
void CSpeedM::DropInput(int count) {
    if (count <= 0) return;
    if (count >= m_nInFill) {
        m_nInFill = 0;
        return;
    }
    std::memmove(m_pInput, m_pInput + count, sizeof(short) * (m_nInFill - count));
    m_nInFill -= count;
}

int CSpeedM::Process(short* data, int length, float speed, int mode) {
    return ProcessImpl(data, length, speed, mode, false);
}

int CSpeedM::ProcessNew(short* data, int length, float speed, int mode) {
    return ProcessImpl(data, length, speed, mode, true);
}

int CSpeedM::ProcessImpl(short* data, int length, float speed, int mode, bool analyse) {
    if (!m_pStore || !data) return 3;
    // Runs before the join or copy, but the confidence is only updated later, so the two steps
    // cannot simply be merged.
    if (analyse && length > 0) AnalyseFrame(data, length);
    if (!m_bNoPLC || m_nPLCCount > 0) {
        int joined;
        if (analyse) {
            // The join still fades with the confidence that the concealment used, so it continues
            // on the same curve. Computing the new confidence first could switch curves in the
            // middle of a fade.
            joined = PLC_Mix_New(data, length, mode, 1);
            ComputeConfidence();
        } else {
            joined = PLC_Mix(data, length, mode, 1);
        }
        // A frame the join could not take is reported as dropped.
        return joined == 3 ? 3 : 1;
    }
    if (analyse) ComputeConfidence();
    const float s = EffectiveSpeed(speed, mode);
    // The comparison is strict on purpose of the fill staying below the size: a frame that would
    // fill the input exactly is refused too.
    if (length <= 0 || m_nInSize - m_nInFill <= length) return 3;
    const bool plain = std::fabs(s - 1.0f) < kPlainSpeedTolerance;
    // A plain copy must fit the output; the caller drains it and retries.
    if (plain && m_nOutSize - m_nOutWrite < length) return 3;
    std::memcpy(m_pInput + m_nInFill, data, sizeof(short) * length);
    m_nInFill += length;

    if (plain) {
        // Copies from the first sample the output has not used, which may be older than this
        // frame. With 160 samples held, 60 of them used, and a frame of 320, samples 60 to 379 are
        // copied, 380 are dropped and the newest 100 wait for the next call. Output therefore
        // stays continuous after time-scaling.
        std::memcpy(m_pOutput + m_nOutWrite, m_pInput + m_nInUsedEnd, sizeof(short) * length);
        m_nOutWrite += length;
        DropInput(m_nInUsedEnd + length);
        m_nInUsedEnd = 0;
        m_nInRead = 0;
        m_bRestart = true;
    } else {
        // First time-scaled frame after a plain copy, a concealment or a reset. Each return of 0
        // here leaves the frame in the input and m_bRestart set, so the next call tries again with
        // more input.
        if (m_bRestart) {
            if (m_nInFill - m_nInRead <= m_nHold) return 0;
            if (m_nOutSize - m_nOutWrite < m_pTSM->GetOverlap()) return 0;
            if (!m_pTSM->TSMinit(m_pInput + m_nInRead, m_pOutput + m_nOutWrite, m_nInSize,
                                 m_nOutSize, s)) {
                return 0;
            }
            // Added, because TSMinit was given a pointer already advanced to the write position.
            // SpeedModify below gets the array start and an absolute position, so its result is
            // assigned instead.
            m_nOutWrite += m_pTSM->GetOutputPosition();
            m_bRestart = false;
        }
        int consumed = 0;
        const int r = m_pTSM->SpeedModify(m_pInput + m_nInRead, m_nInFill - m_nInRead, m_pOutput,
                                          m_nOutWrite, s, &consumed);
        if (r == -1) return 0;
        // The end of the used input is counted from before the drop, so the consumed samples are
        // subtracted after it. What lies between the two positions stays in the input although the
        // output has already used it.
        m_nInUsedEnd = r;
        m_nOutWrite = m_pTSM->GetOutputPosition();
        DropInput(consumed);
        m_nInUsedEnd -= consumed;
        if (m_nInUsedEnd < 0) m_nInUsedEnd = 0;
    }
    // At 16 kHz the input counts as nearly full from 1920 - 3 * 80 = 1680 samples.
    return m_nInFill >= m_nInSize - 3 * m_nHold ? 2 : 1;
}

// Keeps 5 ms back after plain copies and 10 ms while time-scaling. Setting m_bRestart therefore
// releases the held 5 ms.
int CSpeedM::OutputAvailable() const {
    return m_nOutWrite - (m_nOutRead + m_nReserve + (m_bRestart ? 0 : m_nHold));
}

int CSpeedM::Deliver(short* outS, float* outF, int ms, bool consume) {
    if (!m_pStore || (!outS && !outF) || ms <= 0) return 0;
    const int available = OutputAvailable();
    if (available < m_nGrain || m_nGrain <= 0) return 0;
    const int64_t asked = static_cast<int64_t>(ms) * m_nSampleRate / 1000;
    const int whole = available - available % m_nGrain;
    // Only the available amount is rounded to grains, not the request. At 16 kHz with 330 samples
    // available, asking for 30 ms (480) gives 320, while asking for 15 ms gives 240.
    const int n = asked < whole ? static_cast<int>(asked) : whole;
    const short* src = m_pOutput + m_nOutRead;
    if (outS) {
        std::memcpy(outS, src, sizeof(short) * n);
    } else {
        // x * (1 / 32767) in double rounds to the same float as x / 32767
        // for every 16-bit x (a test checks all of them), without a division.
        constexpr double kInv = 1.0 / 32767.0;
        int i = 0;
#if defined(__SSE2__)
        // Four at a time, each through the same double product and rounding.
        const __m128d k = _mm_set1_pd(kInv);
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
            // SSE2 has no direct widening of signed 16-bit values: doubling each sample puts it in
            // the upper half of a 32-bit lane, and the arithmetic shift brings it down with its
            // sign.
            const __m128i w = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128 a = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(w), k));
            const __m128 b = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(w, w)), k));
            _mm_storeu_ps(outF + i, _mm_movelh_ps(a, b));
        }
#endif
        // Finishes the last 0 to 3 samples, or does all of them without SSE2. An input of -32768
        // gives a value slightly below -1.
        for (; i < n; ++i) outF[i] = static_cast<float>(src[i] * kInv);
    }
    if (consume) {
        // Positions stay relative to m_pOutput, which moves on by n; the
        // array's full length must stay inside the store behind it.
        m_pOutput += n;
        m_nOutWrite -= n;
        // The move takes everything up to the write position, including the history before the
        // read position. With 10 ms reads at 16 kHz the start passes 1920 on the 13th read (2080),
        // so most reads move nothing.
        if (m_pOutput - m_pOutputStart > m_nOutSlack) {
            std::memmove(m_pOutputStart, m_pOutput, sizeof(short) * m_nOutWrite);
            m_pOutput = m_pOutputStart;
        }
    }
    return n;
}

int CSpeedM::GetData(short* out, int ms) { return Deliver(out, nullptr, ms, true); }
int CSpeedM::GetData(float* out, int ms) { return Deliver(nullptr, out, ms, true); }
int CSpeedM::CopyData(short* out, int ms) { return Deliver(out, nullptr, ms, false); }

// Milliseconds still to be played: output past the reserve plus input the output has not used.
// Unlike the byte count below, it includes the part held back while time-scaling.
int CSpeedM::GetOutDataLen() {
    return (m_nOutWrite + m_nInFill - m_nOutRead - m_nReserve - m_nInUsedEnd) * 1000 / m_nSampleRate;
}

int CSpeedM::GetOutDataLen_Byte() {
    return 2 * (m_nOutWrite - m_nOutRead - m_nReserve - (m_bRestart ? 0 : m_nHold));
}

int CSpeedM::GetOutPLCLen() { return m_nPLCCount * 1000 / m_nSampleRate; }

// Counts the whole input fill, including samples the output has already used, so it can exceed the
// input's share in GetOutDataLen.
int CSpeedM::GetBufferedMs() {
    return static_cast<int>(static_cast<float>(m_nInFill - m_nInRead) * 1000.0f /
                            static_cast<float>(m_nSampleRate));
}

int CSpeedM::PLC(int ms) { return ConcealImpl(ms, false); }
int CSpeedM::PLCNew(int ms) { return ConcealImpl(ms, true); }

// Returns only the samples made by repetition. If leftover input covers the request, the result is
// 0, no concealment starts, and the next frame is processed normally.
int CSpeedM::ConcealImpl(int ms, bool attenuate) {
    if (!m_pStore || ms <= 0) return 0;
    const int L = m_pTSM->GetLinkLength();
    const int overlap = m_pTSM->GetOverlap();
    int64_t asked = static_cast<int64_t>(ms) * m_nSampleRate / 1000;
    // Nothing beyond the output array can be made; keeps the count in range.
    if (asked > m_nOutAlloc + 1) asked = m_nOutAlloc + 1;
    int need = static_cast<int>(asked);
    // The attenuating variant refuses the whole request when it does not fit, while the other one
    // fills what room there is. At 16 kHz with the write position at 2000, up to 1840 samples (115
    // ms) are accepted.
    if (attenuate && MsToSamples(m_nSampleRate, kOutputMs) - m_nOutWrite < need) return 0;
    if (m_bNoPLC) m_usFadeFloor = kFadeFloor;

    // Input the output has not used yet plays first (cut to the room left).
    int unused = m_nInFill - m_nInUsedEnd;
    if (unused < 0) unused = 0;
    int c = unused < need ? unused : need;
    if (c > m_nOutSize - m_nOutWrite) c = m_nOutSize - m_nOutWrite;
    if (c < 0) c = 0;
    std::memcpy(m_pOutput + m_nOutWrite, m_pInput + m_nInUsedEnd, sizeof(short) * c);
    m_nOutWrite += c;
    DropInput(m_nInUsedEnd + c);
    m_nInUsedEnd = 0;
    m_nInRead = 0;
    m_bRestart = true;
    need -= c;

    int concealed = 0;
    // Writes whole segments, so the result can exceed the request: 320 samples with segments of
    // 148 take three rounds and give 444. The repetition limit bounds the loop when segments are
    // very short.
    for (int rep = 0; concealed < need && rep < kMaxRepetitions; ++rep) {
        // The pitch search runs once per loss. Later rounds and later calls reuse the stored
        // period until PLC_reset.
        const bool first = m_bNoPLC;
        if (first) {
            // The search's size rule must not see the speed of the run before
            // the loss: below 1.0 it would always fail and skip the pitch search.
            m_pTSM->SetSpeed(1.0f);
            const int k = m_pTSM->PLC_TSM_init(m_pOutput + m_nOutWrite - (overlap + L),
                                               m_pOutput + m_nOutWrite, m_nOutSize, m_nOutSize);
            m_bNoPLC = false;
            // The lag k is zero or negative. With overlap 80, link length 48 and k = -100, the
            // period is 228 samples, the segment 148 and the offset 100. Stored sample 100 is then
            // the one 128 before the write position, where the search input began.
            m_nPeriodLength = overlap + L - k;
            if (m_nPeriodLength > m_nConcealLen) m_nPeriodLength = m_nConcealLen;
            // Reads leave at least 125 ms of output before the write position, and the period is
            // capped at 50 ms, so this copy stays inside the array.
            std::memcpy(m_pConceal, m_pOutput + m_nOutWrite - m_nPeriodLength,
                        sizeof(short) * m_nPeriodLength);
            m_nSegmentLength = L - k;
            m_nPeriodOffset = -k;
            if (attenuate) {
                m_fLinearStep = m_nSegmentLength < 1 ? 1.0f : 1.0f / m_nSegmentLength;
            }
        }
        // Never write past the output array.
        if (m_nSegmentLength <= 0 || m_nOutWrite + m_nSegmentLength > m_nOutSize) break;
        m_pTSM->PLC_TSM(m_pConceal + m_nPeriodOffset, m_pOutput + m_nOutWrite, m_nSegmentLength);
        // Must run before the write position advances. Each call covers one segment starting L
        // samples before the write position, so successive ranges adjoin and no sample is faded
        // twice. The last L samples of a segment are left for the next call.
        if (attenuate && !first) WaveAttenuation(L, m_nSegmentLength);
        m_nOutWrite += m_nSegmentLength;
        concealed += m_nSegmentLength;
    }
    m_nPLCCount += concealed;

    // Scales the stored period, not the output, so each further call fades it again and the
    // repeats keep getting quieter. For 128 samples and a floor of 153, step is 105472 / 128 =
    // 824; the last sample gets 256 - (127 * 824 >> 10) = 154, about 0.6.
    if (!attenuate && m_nPLCCount > MsToSamples(m_nSampleRate, kRescaleAfterMs) &&
        m_nPeriodLength > m_nPeriodOffset) {
        const int count = m_nPeriodLength - m_nPeriodOffset;
        const int step = (262144 - m_usFadeFloor * 1024) / count;
        short* p = m_pConceal + m_nPeriodOffset;
        for (int i = 0; i < count; ++i) {
            p[i] = static_cast<short>(((256 - ((i * step) >> 10)) * p[i]) >> 8);
        }
    }
    return concealed;
}

// Fades count samples starting back samples before the write position. Cursors and linear gain
// carry over between calls, so one fade spans a whole loss until PLC_reset.
int CSpeedM::WaveAttenuation(int back, int count) {
    if (!m_pOutput || !m_pSlowFade || !m_pFastFade) return -1;
    short* p = m_pOutput + m_nOutWrite - back;
    // Stay inside the output array.
    const int limit = m_nOutAlloc - (m_nOutWrite - back);
    if (count > limit) count = limit;
    for (int i = 0; i < count; ++i) {
        float g;
        if (m_uConfidence == 2) {
            g = *m_pSlowCursor;
            // The cursor stops on the last entry, so a long loss stays at the ramp's lowest gain.
            if (m_pSlowCursor < m_pSlowFade.get() + m_nSlowLen - 1) ++m_pSlowCursor;
        } else if (m_uConfidence == 1) {
            g = *m_pFastCursor;
            if (m_pFastCursor < m_pFastFade.get() + m_nFastLen - 1) ++m_pFastCursor;
        } else {
            // Without confidence the gain falls by one over the segment length per sample, so it
            // reaches zero after about one segment and stays there.
            g = m_fLinearGain;
            m_fLinearGain -= m_fLinearStep;
            if (m_fLinearGain < 0.0f) m_fLinearGain = 0.0f;
        }
        p[i] = mr_sample::FloatToS16(static_cast<float>(p[i]), g, mr_sample::Rounding::kTowardZero);
    }
    return 0;
}

// Advances the buffers past a join of the concealment with a real frame.
int CSpeedM::FinishLink(int linkResult) {
    // A failed join keeps both the frame in the input and the concealment state, so the next frame
    // is joined again.
    if (linkResult < 0) return 0;
    m_nInRead += m_pTSM->GetInputPosition();
    m_nInUsedEnd = linkResult;
    m_nOutWrite += m_pTSM->GetOutputPosition();
    DropInput(m_nInRead);
    m_nInUsedEnd -= m_nInRead;
    if (m_nInUsedEnd < 0) m_nInUsedEnd = 0;
    m_nInRead = 0;
    // Has to come last: it resets the engine, which clears the positions read above.
    PLC_reset();
    return 1;
}

// Joins a frame at the current write position, behind all concealment made so far. A refusal with
// 3 changes nothing but the recorded mode.
int CSpeedM::PLC_Mix(short* data, int length, int mode, int linkMode) {
    if (!m_pStore || !data) return 3;
    EffectiveSpeed(1.0f, mode);
    if (length <= 0 || m_nInSize - m_nInFill <= length) return 3;
    if (m_nOutSize - m_nOutWrite < length) return 3;
    std::memcpy(m_pInput + m_nInFill, data, sizeof(short) * length);
    m_nInFill += length;
    const int r = m_pTSM->PLC_Link(m_pInput + m_nInRead, length, m_pOutput + m_nOutWrite,
                                   m_pConceal, linkMode);
    return FinishLink(r);
}

int CSpeedM::PLC_Mix_New(short* data, int length, int mode, int linkMode) {
    if (!m_pStore || !data) return 3;
    EffectiveSpeed(1.0f, mode);
    if (length <= 0 || m_nInSize - m_nInFill <= length) return 3;
    // Refuse before touching the concealment, so a refused frame leaves it as it was.
    if (m_nOutSize - (m_nHistory + m_nReserve) < length) return 3;
    const int L = m_pTSM->GetLinkLength();
    // Makes one more faded repeat at the old write position before that position is moved,
    // skipping it when it would not fit the output.
    if (linkMode == 1 && m_nSegmentLength > 0 && m_nOutWrite + m_nSegmentLength <= m_nOutSize) {
        m_pTSM->PLC_TSM(m_pConceal + m_nPeriodOffset, m_pOutput + m_nOutWrite, m_nSegmentLength);
        WaveAttenuation(L, 2 * m_nSegmentLength);
    }
    // The join is written directly behind the reserve, the position Reset starts from, and not at
    // the current write position. The room check above uses the same position.
    m_nOutWrite = m_nHistory + m_nReserve;
    std::memcpy(m_pInput + m_nInFill, data, sizeof(short) * length);
    m_nInFill += length;
    const int r = m_pTSM->PLC_Link_New(m_pInput + m_nInRead, length, m_pOutput + m_nOutWrite,
                                       m_pConceal, linkMode);
    return FinishLink(r);
}

int CSpeedM::PLC_reset() {
    m_bNoPLC = true;
    m_nPLCCount = 0;
    m_nPeriodOffset = 0;
    m_nPeriodLength = 0;
    m_nSegmentLength = 0;
    m_fLinearGain = 1.0f;
    m_pSlowCursor = m_pSlowFade.get();
    m_pFastCursor = m_pFastFade.get();
    if (m_pConceal) std::memset(m_pConceal, 0, sizeof(short) * m_nConcealLen);
    if (m_pTSM) m_pTSM->ResetTSM();
    return 1;
}

// Crossings are counted around the mean, so a constant offset does not hide them. A sample equal
// to the mean interrupts the count: 5, 0, -5 gives no crossing, while 5, -5 gives one.
float CSpeedM::ZeroCrossingRate(const short* data, int n) {
    if (!data || n < 2) return 0.0f;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += data[i];
    const int m = static_cast<int>(sum / n);
    int crossings = 0;
    short prev = static_cast<short>(data[0] - m);
    for (int i = 1; i < n; ++i) {
        const short d = static_cast<short>(data[i] - m);
        if ((prev > 0 && d < 0) || (prev < 0 && d > 0)) ++crossings;
        prev = d;
    }
    return static_cast<float>(crossings) / static_cast<float>(n);
}

// The halves are rated separately so that ComputeConfidence can reject a frame that changes
// character midway. With an odd length the last sample counts for the level only.
void CSpeedM::AnalyseFrame(const short* data, int length) {
    const int half = length / 2;
    m_fZcr1 = ZeroCrossingRate(data, half);
    m_fZcr2 = ZeroCrossingRate(data + half, half);
    m_fZcrMean = (m_fZcr1 + m_fZcr2) / 2.0f;
    const double e = calculateEnergy(data, length);
    // The divisor is 32768 squared, so a constant amplitude of 16384 gives about -6 dB. Silence
    // gets a fixed level because the logarithm of zero is not finite.
    m_fLevel = e == 0.0 ? kSilenceLevelDb : 10.0f * std::log10(static_cast<float>(e / 1073741824.0));
    if (m_fZcrMean < kVoicedZcr && m_fLevel > kMinVoicedLevelDb) {
        // A smoothed level near 0 means that none has been set yet; the first voiced frame then
        // sets it directly instead of creeping up from 0 dB by one percent per frame.
        if (std::fabs(m_fSmoothedLevel) < 0.01f) {
            m_fSmoothedLevel = m_fLevel;
        } else {
            m_fSmoothedLevel = 0.99f * m_fSmoothedLevel + SmoothFactor() * m_fLevel;
        }
    }
}

// Selects the fade in WaveAttenuation. With a smoothed level of -20 dB, a frame at -22 dB with
// rates of 0.35 gets 2, one at -25 dB gets 1 if its rates are below 0.3 and 0 otherwise, and one
// at -27 dB gets 0. Only the lower side is tested, so a louder frame also qualifies.
void CSpeedM::ComputeConfidence() {
    if (m_fZcrMean < kVoicedZcr && m_fZcr1 < kVoicedZcr && m_fZcr2 < kVoicedZcr &&
        m_fLevel > m_fSmoothedLevel - kHighConfidenceDb) {
        m_uConfidence = 2;
    } else if (m_fZcrMean < kSteadyZcr && m_fZcr1 < kSteadyZcr && m_fZcr2 < kSteadyZcr) {
        m_uConfidence = m_fLevel > m_fSmoothedLevel - kLowConfidenceDb ? 1 : 0;
    } else {
        m_uConfidence = 0;
    }
}

// Only appends to the input; the samples are used by a later Process or PLC call. Returns 0 when
// they do not fit, under the same strict limit as the other paths.
int CSpeedM::UpdateBuffer(short* data, int n, int /*unused*/) {
    if (!data || !m_pStore || n <= 0 || n >= m_nInSize - m_nInFill) return 0;
    std::memcpy(m_pInput + m_nInFill, data, sizeof(short) * n);
    m_nInFill += n;
    return n;
}

short CSpeedM::CalculateMean(const short* data, int n) {
    if (!data || n < 1) return 0;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += data[i];
    return static_cast<short>(sum / n);
}

// Mean square, not the sum, so levels of frames with different lengths can be compared.
double CSpeedM::calculateEnergy(const short* data, int n) {
    if (!data || n < 1) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(data[i]) * data[i];
    return sum / n;
}

ISpeedM* CreateISpeedMInst(int sampleRate) {
    if (sampleRate < kMinRate || sampleRate > kMaxRate) return nullptr;
    return new (std::nothrow) CSpeedM(sampleRate);
}

int DeleteISpeedMInst(ISpeedM* p) {
    delete p;
    return 0;
}
