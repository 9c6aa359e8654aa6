/*
 * Cancels echo in 480-sample frames with one or two render channels. Each frame settles the mono
 * or stereo mode, turns render and microphone into spectra, estimates a causal and a non-causal
 * delay, runs the linear filter and then one of three NLP versions, and overlap-adds a linear and
 * a final output. SetJointNlpType records the wanted version; CheckAndInitJointNlp, called by Init
 * and at the start of each frame, builds it and releases the others. The render ring, its band
 * powers and its split copy share m_ringIndex and must be written together.
 */
#include "dsp/echo/inhouse/EchoCancellerOpt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/common/EchoFpuGuard.h"
#include "dsp/echo/inhouse/JointNlp.h"
#include "dsp/echo/inhouse/JointNlpV2.h"
#include "dsp/echo/inhouse/JointNlpV3.h"
#include "dsp/echo/inhouse/RenderActivity.h"
#include "dsp/echo/inhouse/VornFft.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"

namespace EchoCancellerOpt {

namespace {
// The lag counts must fit their rings: 60 lags in the 72-block render ring, and 10 lags filling
// the whole 10-block microphone ring.
constexpr int kCausalLags = 60;
constexpr int kNcLags = 10;
constexpr int kNcRing = 10;
constexpr int kSplitBins = 128;  // covers the default coherence band (bins 0..83)

// Works on a copy, so the causal estimator keeps the caller's peakToMeanRatio and just the
// non-causal one gets 2.
DelayEstConfig NonCausalConfig(const DelayEstConfig& c) {
    DelayEstConfig n = c;
    n.peakToMeanRatio = 2.0f;
    return n;
}

}  // namespace

// Buffers are sized for two render channels whatever the caller passes, so the channel count can
// change from frame to frame without reallocating.
EchoCancellerImpl::EchoCancellerImpl(const EchoCancellerConfig& config, int micChannels, int /*renderChannels*/)
    : m_cfg(config),
      m_mics(std::max(1, micChannels)),
      m_causal(config.delayEst, std::max(1, micChannels), 2, kCausalLags, kRingSize),
      m_nonCausal(NonCausalConfig(config.delayEst), 1, 1, kNcLags, kNcRing),
      m_filter(config.linearFilter, std::max(1, micChannels), 2) {
    const size_t M = static_cast<size_t>(m_mics);
    m_renderAnalysis.assign(2 * kFftSize, 0.0f);
    m_micAnalysis.assign(M * kFftSize, 0.0f);
    m_olaLinear.assign(M * kFftSize, 0.0f);
    m_olaHarmonic.assign(M * kFftSize, 0.0f);
    m_olaFinal.assign(M * kFftSize, 0.0f);
    // A block is 2 * kBins floats of interleaved real and imaginary parts followed by the bin
    // powers at offset 2 * kBins. Block i of channel r starts at (r * kRingSize + i) *
    // kBlockFloats.
    m_ring.assign(2 * static_cast<size_t>(kRingSize) * kBlockFloats, 0.0f);
    m_ringBandPower.assign(2 * static_cast<size_t>(kRingSize), 0.0f);
    m_ringSplit.assign(2 * static_cast<size_t>(kRingSize) * 2 * kSplitBins, 0.0f);
    m_micBlocks.assign(M * kBlockFloats, 0.0f);
    m_error.assign(M * 2 * kBins, 0.0f);
    m_echo.assign(M * 2 * kBins, 0.0f);
    m_harmonicSpec.assign(2 * kBins, 0.0f);
    m_ncRing.assign(static_cast<size_t>(kNcRing) * kBlockFloats, 0.0f);

    // The pointer tables are built once and hold addresses inside the vectors above. Resizing one
    // of those vectors later would leave them dangling, so Reset refills the vectors in place.
    m_ringPtrs.assign(2, std::vector<const float*>(kRingSize, nullptr));
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < kRingSize; ++i)
            m_ringPtrs[r][i] = &m_ring[(static_cast<size_t>(r) * kRingSize + i) * kBlockFloats];
    m_ringSplitPtrs.assign(2, std::vector<const float*>(kRingSize, nullptr));
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < kRingSize; ++i)
            m_ringSplitPtrs[r][i] = &m_ringSplit[(static_cast<size_t>(r) * kRingSize + i) * 2 * kSplitBins];
    m_ncRingPtrs.assign(1, std::vector<const float*>(kNcRing, nullptr));
    for (int i = 0; i < kNcRing; ++i) m_ncRingPtrs[0][i] = &m_ncRing[static_cast<size_t>(i) * kBlockFloats];
    for (int m = 0; m < m_mics; ++m) {
        m_micPtrs.push_back(&m_micBlocks[static_cast<size_t>(m) * kBlockFloats]);
        m_errPtrs.push_back(&m_error[static_cast<size_t>(m) * 2 * kBins]);
        m_echoPtrs.push_back(&m_echo[static_cast<size_t>(m) * 2 * kBins]);
    }
    m_currentRenderPtrs.assign(1, m_ringPtrs[0][0]);
    // At most two render channels are active, so the clear and push_back in each frame stay within
    // this capacity and do not allocate.
    m_nlpRender.reserve(2);
    m_renderActive.assign(M, 0);
    m_causalDelays.assign(M, 0);
    m_ncActive.assign(1, 0);
    m_ncDelays.assign(1, 0);
    m_tapStart.assign(M, 0);
    m_confidence.assign(M, 0);

    // Value 1 makes CheckAndInitJointNlp request the avx variant of versions 2 and 3. Both 1 and 2
    // fall in the range that ProcessCapture treats as simd.
    const int32_t method = config.platformFlag ? 1 : 2;
    kOptMethod.store(method, std::memory_order_relaxed);
    QIXAE_TRACE(2, "VornAECOpt PlatformOpt =" << method);
}

EchoCancellerImpl::~EchoCancellerImpl() {
    // Free is idempotent; releasing here keeps an owner that forgot it from leaking.
    Free();
}

int32_t EchoCancellerImpl::Init() {
    if (m_work == nullptr) {
        m_work = new (std::nothrow) int[qix_echo::kWorkRecordWords];
        if (m_work != nullptr) std::fill_n(m_work, qix_echo::kWorkRecordWords, 0);
    }
    for (float*& p : m_scratch1024)
        if (p == nullptr) p = new (std::nothrow) float[kFftSize];
    for (float*& p : m_scratch480)
        if (p == nullptr) p = new (std::nothrow) float[kFrameSize];
    if (m_timing == nullptr) m_timing = new (std::nothrow) std::chrono::steady_clock::time_point();
    // The shared twiddle table is prepared here, never by a frame.
    (void)AAEC::Twiddle1024();
    // Forgets an earlier failure before the build below, so that SetJointNlpType accepts that
    // version again. The order matters because the build may record a new failure.
    m_failedNlpType = kNoFailedNlp;
    CheckAndInitJointNlp();
    if (m_work == nullptr || m_scratch1024[0] == nullptr || m_scratch1024[1] == nullptr ||
        m_scratch480[0] == nullptr || m_scratch480[1] == nullptr)
        return -1;
    if (m_nlp1 == nullptr && m_nlp2 == nullptr && m_nlp3 == nullptr) return -1;
    if (m_timing == nullptr) return -1;
    // Runs last, once the buffers and the NLP instance exist, so the first frame starts from
    // cleared state.
    return Reset();
}

void EchoCancellerImpl::ReleaseNlpV1() {
    jointNlpInstDestroy(m_nlp1);
    m_nlp1 = nullptr;
}

void EchoCancellerImpl::ReleaseNlpV2() {
    jointNlpV2InstDestroy(m_nlp2);
    m_nlp2 = nullptr;
}

void EchoCancellerImpl::ReleaseNlpV3() {
    jointNlpV3InstDestroy(m_nlp3);
    m_nlp3 = nullptr;
}

void EchoCancellerImpl::ReleaseNlp() {
    ReleaseNlpV1();
    ReleaseNlpV2();
    ReleaseNlpV3();
}

int32_t EchoCancellerImpl::Free() {
    ReleaseNlp();
    // m_nlpType is kept, so an Init after Free builds the type that was last in effect.
    m_failedNlpType = kNoFailedNlp;
    delete[] m_work;
    m_work = nullptr;
    for (float*& p : m_scratch1024) {
        delete[] p;
        p = nullptr;
    }
    for (float*& p : m_scratch480) {
        delete[] p;
        p = nullptr;
    }
    delete m_timing;
    m_timing = nullptr;
    return 0;
}

// Gives back either a fully initialised instance or null; an instance whose init fails is
// destroyed here, so callers have just the null case to handle.
JointNlpStruct* EchoCancellerImpl::CreateNlpV1() {
    JointNlpStruct* n = jointNlpInstCreate(kSampleRate, 1024);
    if (n != nullptr && jointNlpInstInit(n) != 0) {
        jointNlpInstDestroy(n);
        n = nullptr;
    }
    return n;
}

void EchoCancellerImpl::FallBackToNlpV1(JointNlpType failed) {
    // The type stays 0 until another type is asked for; a repeated request for
    // the version that failed is ignored while the SDK's table is the same,
    // so a caller asking every frame neither rebuilds nor traces each time.
    m_nlpType = kJointNlpV1;
    m_failedNlpType = failed;
    // The table's address is stored, not its contents, so SetJointNlpType notices a change when
    // VoiceDetectors() returns a different object.
    m_failedNlpApi = &qix_sdk::VoiceDetectors();
    // The working version-1 instance, if any, is kept with its state.
    if (m_nlp1 == nullptr) m_nlp1 = CreateNlpV1();
    ReleaseNlpV2();
    ReleaseNlpV3();
    if (m_nlp1 != nullptr) QIXAE_TRACE(2, "VornAECOpt: JointNlpV1 fallback init success");
}

// A type change takes effect at the next frame, and the new instance is built inside that call. It
// starts without the history of the one it replaces.
void EchoCancellerImpl::CheckAndInitJointNlp() {
    const bool avx = kOptMethod.load(std::memory_order_relaxed) == 1;
    // Each version is built before the others are released.
    switch (m_nlpType) {
        case kJointNlpV1: {
            // This is the usual path in each frame: with the wanted instance present it returns
            // before allocating or releasing anything and leaves m_nlpEnabled as it is.
            if (m_nlp1 != nullptr) return;
            JointNlpStruct* n = CreateNlpV1();
            // Version 1 has nothing to fall back to, so the others are released even when n is
            // null. The test after the switch then disables the NLP, and the next frame tries to
            // build version 1 again.
            ReleaseNlpV2();
            ReleaseNlpV3();
            m_nlp1 = n;
            if (n != nullptr) QIXAE_TRACE(2, "VornAECOpt: JointNlpV1 init success");
            break;
        }
        case kJointNlpV2: {
            if (m_nlp2 != nullptr) return;
            JointNlpV2Struct* n = jointNlpV2InstCreate(kSampleRate, avx);
            if (n != nullptr && jointNlpV2InstInit(n) != 0) {
                jointNlpV2InstDestroy(n);
                n = nullptr;
            }
            if (n != nullptr) {
                ReleaseNlpV1();
                ReleaseNlpV3();
                m_nlp2 = n;
                QIXAE_TRACE(2, "VornAECOpt: JointNlpV2 init success");
            } else {
                QIXAE_TRACE(2, "VornAECOpt: JointNlpV2 init failed, fallback to V1");
                // Sets m_nlpType back to version 1, so the following frames take the first case
                // and do not retry version 2.
                FallBackToNlpV1(kJointNlpV2);
            }
            break;
        }
        case kJointNlpV3: {
            if (m_nlp3 != nullptr) return;
            JointNlpV3Inst* n = jointNlpV3InstCreate(kSampleRate, avx);
            if (n != nullptr) {
                jointNlpV3InstInit(n);
                ReleaseNlpV1();
                ReleaseNlpV2();
                m_nlp3 = n;
                QIXAE_TRACE(2, "VornAECOpt: JointNlpV3 init success");
            } else {
                QIXAE_TRACE(2, "VornAECOpt: JointNlpV3 init failed, fallback to V1");
                FallBackToNlpV1(kJointNlpV3);
            }
            break;
        }
        default:
            break;
    }
    // Reached after a build attempt, not on the early returns. The flag ends up true exactly when
    // some instance exists.
    if (m_nlp1 == nullptr && m_nlp2 == nullptr) {
        m_nlpEnabled = m_nlp3 != nullptr;
        if (m_nlp3 == nullptr) QIXAE_TRACE(2, "VornAECOpt: Disable JointNlp, nlp inst is NULL");
    } else {
        m_nlpEnabled = true;
    }
}

// Checks the type as well as the pointer, because SetJointNlpType changes the type at once while
// the old instance lives until the next frame. After a switch from version 2 to 3 this returns 0
// until version 3 has been built; version 1 also gives 0.
float EchoCancellerImpl::GetNNDtdValue() const {
    if (m_nlpType == kJointNlpV2 && m_nlp2 != nullptr) return m_nlp2->p;
    return (m_nlpType == kJointNlpV3 && m_nlp3 != nullptr) ? m_nlp3->p : 0.0f;
}

void EchoCancellerImpl::SetJointNlpType(JointNlpType type) {
    // Just records the wish; no instance is touched here. After version 2 has failed, m_nlpType is
    // version 1, so asking for 1 stops at this line and asking for 2 again stops at the table
    // comparison below.
    if (type == m_nlpType) return;
    if (type == m_failedNlpType) {
        if (m_failedNlpApi == &qix_sdk::VoiceDetectors()) return;
        m_failedNlpType = kNoFailedNlp;  // another detector table: worth a new try
    }
    m_nlpType = type;
    QIXAE_TRACE(2, "VornAECOpt: Set JointNlp type = " << static_cast<int>(type));
}

int32_t EchoCancellerImpl::Reset() {
    m_ringIndex = 0;
    if (m_work != nullptr) std::fill_n(m_work, qix_echo::kWorkRecordWords, 0);
    for (float* p : m_scratch1024)
        if (p != nullptr) std::fill_n(p, kFftSize, 0.0f);
    for (float* p : m_scratch480)
        if (p != nullptr) std::fill_n(p, kFrameSize, 0.0f);
    jointNlpInstReset(m_nlp1);
    jointNlpV2InstReset(m_nlp2);
    jointNlpV3InstReset(m_nlp3);
    m_causal.Reset();
    m_nonCausal.Reset();
    m_filter.LinearFilterReset();
    // The non-causal index, the stereo state, the NLP type and the enable
    // flag survive a reset.
    for (auto* v : {&m_renderAnalysis, &m_micAnalysis, &m_olaLinear, &m_olaHarmonic, &m_olaFinal, &m_ring,
                    &m_ringBandPower, &m_ringSplit, &m_micBlocks, &m_error, &m_echo, &m_harmonicSpec, &m_ncRing})
        std::fill(v->begin(), v->end(), 0.0f);
    // m_tapStart and m_confidence need no clearing, since each frame copies new values into them
    // before its output loop.
    std::fill(m_renderActive.begin(), m_renderActive.end(), 0);
    std::fill(m_causalDelays.begin(), m_causalDelays.end(), 0);
    return 0;
}

// The estimator, its microphone ring and the write index are cleared together, so no older
// microphone block can be matched afterwards. The causal path is untouched.
int32_t EchoCancellerImpl::ResetNonCausalDelayEstimation() {
    m_nonCausal.Reset();
    std::fill(m_ncRing.begin(), m_ncRing.end(), 0.0f);
    m_ncIndex = 0;
    return 0;
}

int32_t EchoCancellerImpl::SetEstDelay(const std::vector<int32_t>& delays) { return m_causal.SetEstDelay(delays); }

// Rates how different two channels are, weighted by loudness, and turns that into a decision with
// hysteresis. For a louder-channel RMS of 0.1, g is about 0.858; with a correlation of 0.5, d is
// about 0.358 * 0.5 = 0.179. Identical channels have a correlation near 1, so d stays near 0 at
// any level.
bool EchoCancellerImpl::CheckIsRealStereo(const float* left, const float* right, int n) {
    if (left == nullptr || right == nullptr || n < 1) return false;
    float El = 0.0f, Er = 0.0f, Elr = 0.0f;
    for (int i = 0; i < n; ++i) {
        El += left[i] * left[i];
        Er += right[i] * right[i];
        Elr += left[i] * right[i];
    }
    const float fn = static_cast<float>(n);
    const float m = std::max(std::sqrt(El / fn), std::sqrt(Er / fn));
    // A near-silent frame says nothing about stereo, so the last decision is returned and neither
    // the measure nor the counter changes.
    if (m < 0.001f) return m_stereo;
    const float g = 1.0f / (1.0f + std::exp(-18.0f * m));
    // The small constant avoids dividing by zero when one channel is silent. The correlation is
    // then 0, and the frame counts towards stereo if the other channel is loud enough.
    const float rho = Elr / (std::sqrt(El) * std::sqrt(Er) + 1e-8f);
    const float d = (g - 0.5f) * (1.0f - rho);
    m_stereoMeasure = 0.95f * m_stereoMeasure + 0.050000012f * d;
    // The counter rises by 2 on a single frame's d but falls by 1 on the smoothed measure, so
    // stereo is entered faster than it is left. One frame can do both: from a measure of 0, d =
    // 0.03 adds 2, and the measure of 0.0015 then takes 1 away.
    if (d > 0.02f && m_stereoCounter < m_stereoUpper) m_stereoCounter += 2;
    if (m_stereoMeasure < 0.002f && m_stereoCounter > m_stereoLower) m_stereoCounter -= 1;
    // Between the two limits m_stereo keeps its value, which stops the mode from flipping on each
    // change of the counter.
    if (m_stereoCounter >= m_stereoUpper) m_stereo = true;
    else if (m_stereoCounter <= m_stereoLower) m_stereo = false;
    return m_stereo;
}

// Sets one flag per microphone from the loudest active render channel. The new band power must
// already be in the ring, while the delays are those of the previous frame because estimation
// comes later.
void EchoCancellerImpl::RenderActiveDetection() {
    for (int m = 0; m < m_mics; ++m) {
        const unsigned d = static_cast<unsigned>(m_causalDelays[m]);
        float maxLevel = 0.0f;
        for (int r = 0; r < m_activeRender; ++r) {
            // Each block's band power is summed once, when the block is written.
            const float* band = &m_ringBandPower[static_cast<size_t>(r) * kRingSize];
            maxLevel = std::max(maxLevel, MaxRenderWindowBandLevel(m_ringIndex, d, [band](int b) { return band[b]; }));
        }
        m_renderActive[m] = maxLevel > kRenderActiveLevel ? 1 : 0;
    }
}

// Adds one inverse-transformed window to ola and delivers the 480 samples that are complete. The
// buffer carries partial sums between calls, so the linear, harmonic and final signals each have
// their own per microphone. Each call overwrites m_scratch1024[1].
void EchoCancellerImpl::Synthesize(float* ola, const float* spectrum, float* dst480, bool simd) {
    static_assert(kOverlap >= kFrameSize && kOverlap + kFrameSize == kFftSize, "one hop of overlap-add");
    if (simd) {
        Vorn_WifftOverlapAdd_1024(spectrum, m_scratch1024[1], ola, dst480);
        return;
    }
    Vorn_Wifft_1024(m_work, spectrum, m_scratch1024[1], simd);
    // Shift by a hop, clear the new tail and add the frame in one pass, with
    // the same additions (the cleared tail gives 0 + x).
    float* __restrict o = ola;
    // The __restrict promise means dst480 may not overlap ola or m_scratch1024[1].
    float* __restrict d = dst480;
    const float* __restrict x = m_scratch1024[1];
    for (int n = 0; n < kFrameSize; ++n) {
        const float v = o[n + kFrameSize] + x[n];
        o[n] = v;
        d[n] = v;
    }
    // The ascending order matters: the loop above has already read positions 480..543, which this
    // one overwrites with the sums from 960..1023.
    for (int n = kFrameSize; n < kOverlap; ++n) o[n] = o[n + kFrameSize] + x[n];
    for (int n = kOverlap; n < kFftSize; ++n) o[n] = 0.0f + x[n];
}

int32_t EchoCancellerImpl::ProcessCapture(float* mic, float* render, int renderChannels, float* linearOut,
                                          float* out) {
    // Runs before the argument checks, so a pending version switch happens even on a frame that is
    // then rejected with -1.
    CheckAndInitJointNlp();
    if (renderChannels < 1 || renderChannels > 2 || mic == nullptr || render == nullptr || linearOut == nullptr ||
        out == nullptr)
        return -1;
    // Guard against a frame before a successful Init (the work record and
    // scratch buffers would be missing).
    if (m_work == nullptr || m_scratch1024[0] == nullptr || m_scratch1024[1] == nullptr ||
        m_scratch480[0] == nullptr || m_scratch480[1] == nullptr)
        return -1;
    qix_echo::ScopedFtzDaz fpu;
    const int32_t method = kOptMethod.load(std::memory_order_relaxed);
    const bool simd = method >= 1 && method <= 3;

    // 4. Render mode.
    const int32_t statusBefore = m_runningStatus;
    // Two channels are expected one after the other, 480 samples each. The status becomes 0 for
    // one-channel input, 1 for two channels judged mono and 2 for real stereo; in status 1 just
    // the first channel is analysed.
    if (renderChannels == 2) {
        if (CheckIsRealStereo(render, render + kFrameSize, kFrameSize)) {
            if (m_activeRender != 2) {
                m_activeRender = 2;
                m_runningStatus = 2;
                // Channel 1 was not written while mono was active, so its ring is out of date.
                // Copying channel 0's history gives the estimator and the stereo filter a
                // continuous past, and all three parallel arrays must be copied to stay in step.
                std::memcpy(&m_ring[static_cast<size_t>(kRingSize) * kBlockFloats], &m_ring[0],
                            sizeof(float) * static_cast<size_t>(kRingSize) * kBlockFloats);
                std::copy_n(m_ringBandPower.begin(), kRingSize, m_ringBandPower.begin() + kRingSize);
                std::copy_n(m_ringSplit.begin(), m_ringSplit.size() / 2, m_ringSplit.begin() + m_ringSplit.size() / 2);
            }
        } else {
            m_activeRender = 1;
            m_runningStatus = 1;
        }
    } else {
        m_activeRender = 1;
        m_runningStatus = 0;
    }
    if (m_runningStatus != statusBefore)
        QIXAE_TRACE(2, "VornAECOpt: check aec running status = " << m_runningStatus);

    // 5. Render analysis.
    for (int r = 0; r < m_activeRender; ++r) {
        float* buf = &m_renderAnalysis[static_cast<size_t>(r) * kFftSize];
        std::memmove(buf, buf + kFrameSize, sizeof(float) * kOverlap);
        std::memcpy(buf + kOverlap, render + r * kFrameSize, sizeof(float) * kFrameSize);
        float* blk = &m_ring[(static_cast<size_t>(r) * kRingSize + m_ringIndex) * kBlockFloats];
        Vorn_Wfft_1024(m_work, buf, blk, blk + 2 * kBins, simd, kBins);
        // Band power and split copy are derived from the block just written and go to the same
        // slot. Activity detection and the non-causal flag read the band power instead of summing
        // the bins again.
        m_ringBandPower[static_cast<size_t>(r) * kRingSize + m_ringIndex] = RenderBandPower(blk + 2 * kBins);
        float* re = &m_ringSplit[(static_cast<size_t>(r) * kRingSize + m_ringIndex) * 2 * kSplitBins];
        float* im = re + kSplitBins;
        for (int k = 0; k < kSplitBins; ++k) {
            re[k] = blk[2 * k];
            im[k] = blk[2 * k + 1];
        }
    }
    // 6. Render activity.
    RenderActiveDetection();
    // 7. Microphone analysis.
    for (int m = 0; m < m_mics; ++m) {
        float* buf = &m_micAnalysis[static_cast<size_t>(m) * kFftSize];
        std::memmove(buf, buf + kFrameSize, sizeof(float) * kOverlap);
        std::memcpy(buf + kOverlap, mic, sizeof(float) * kFrameSize);
        float* blk = &m_micBlocks[static_cast<size_t>(m) * kBlockFloats];
        Vorn_Wfft_1024(m_work, buf, blk, blk + 2 * kBins, simd, kBins);
    }
    // 8. Causal delay.
    m_causal.EstimateDelay(m_ringPtrs, m_ringIndex, m_activeRender, m_micPtrs, m_renderActive, m_causalDelays,
                           &m_ringSplitPtrs, kSplitBins);
    // 9. Non-causal input: the current render block plays the microphone,
    // read in place (nothing writes the ring before the next frame), with
    // the band power step 5 summed for it.
    m_currentRenderPtrs[0] = m_ringPtrs[0][m_ringIndex];
    // The index has no channel offset, so channel 0 alone decides whether the non-causal estimator
    // sees active render.
    m_ncActive[0] = m_ringBandPower[static_cast<size_t>(m_ringIndex)] * (1.0f / 192.0f) > kRenderActiveLevel ? 1 : 0;
    // 10. Non-causal delay.
    m_nonCausal.EstimateDelay(m_ncRingPtrs, m_ncIndex, 1, m_currentRenderPtrs, m_ncActive, m_ncDelays);
    // 11. Linear filter.
    if (m_activeRender == 1)
        m_filter.LinearFilterProcessOpt(m_ringPtrs, 1, m_micPtrs, m_errPtrs, m_echoPtrs, m_ringIndex,
                                        m_causal.GetCurrentDelayIndex(), m_causal.GetDelayConfidence());
    else
        m_filter.StereoLinearFilterProcessOpt(m_ringPtrs, 2, m_micPtrs, m_errPtrs, m_echoPtrs, m_ringIndex,
                                              m_causal.GetCurrentDelayIndex(), m_causal.GetDelayConfidence());
    // 12. Past-microphone ring.
    m_ncIndex = (m_ncIndex + 1) % kNcRing;
    // Stored after the estimate, so during step 10 the ring held microphone blocks from earlier
    // frames and the newest was the previous frame's. The index moves first, 9 wrapping to 0, and
    // therefore names the newest block.
    std::memcpy(&m_ncRing[static_cast<size_t>(m_ncIndex) * kBlockFloats], m_micPtrs[0],
                sizeof(float) * kBlockFloats);
    // 13. Ring index.
    m_ringIndex = (m_ringIndex + 1) % kRingSize;
    // 14. Tap starts and confidences of this frame.
    std::copy(m_filter.GetRenderTapStart().begin(), m_filter.GetRenderTapStart().end(), m_tapStart.begin());
    // Both copies are unchecked, so the getters may return at most one entry per microphone.
    std::copy(m_causal.GetDelayConfidence().begin(), m_causal.GetDelayConfidence().end(), m_confidence.begin());

    // 15. Outputs.
    for (int m = 0; m < m_mics; ++m) {
        float* err = m_errPtrs[m];
        float* linDst = m == 0 ? linearOut : m_scratch480[0];
        // Must precede the NLP, which is handed err and whose result is read back from err for the
        // final output.
        Synthesize(&m_olaLinear[static_cast<size_t>(m) * kFftSize], err, linDst, simd);
        const bool v1 = m_nlpType == kJointNlpV1 && m_nlp1 != nullptr;
        const bool v2 = m_nlpType == kJointNlpV2 && m_nlp2 != nullptr;
        const bool v3 = m_nlpType == kJointNlpV3 && m_nlp3 != nullptr;
        if (m_nlpEnabled && (v1 || v2 || v3)) {
            // The time measured here is that of the NLP stage, and with several microphones the
            // last one's value remains. When no NLP runs, the previous value stays.
            if (m_timing != nullptr) *m_timing = std::chrono::steady_clock::now();
            // The start of the analysis window is the part that lines up with linDst. New samples
            // enter at index 544 and the overlap-add output belongs to index 0, so both lag the
            // input by 544 samples.
            const float* micBuf = &m_micAnalysis[static_cast<size_t>(m) * kFftSize];
            float* removed = m_scratch480[1];
            // The echo the filter removed feeds the double-talk state of
            // versions 2 and 3 alone.
            if (v2 || v3)
                for (int i = 0; i < kFrameSize; ++i) removed[i] = micBuf[i] - linDst[i];
            if (v2) {
                // Version 2 takes the render block at the tap start itself, unlike version 1
                // below, which reads two slots earlier.
                const int b = m_tapStart[m] % kRingSize;
                m_nlpRender.clear();
                for (int r = 0; r < m_activeRender; ++r) m_nlpRender.push_back(m_ringPtrs[r][b]);
                // The error band-limited to bins 2..37 feeds the harmonic detector.
                std::fill(m_harmonicSpec.begin(), m_harmonicSpec.end(), 0.0f);
                // Bin k lies at floats 2k and 2k + 1, so floats 4..75 are bins 2..37. The fill
                // above keeps the other bins at zero.
                std::copy(err + 4, err + 76, m_harmonicSpec.begin() + 4);
                float* harmonicIn = m_scratch480[0];
                // This band-limited signal needs its own overlap buffer; sharing the linear one
                // would mix the two partial sums.
                Synthesize(&m_olaHarmonic[static_cast<size_t>(m) * kFftSize], m_harmonicSpec.data(), harmonicIn, true);
                harmonicDetectProcess(m_nlp2, harmonicIn);
                setMicSaturationState(m_nlp2, mic);
                setDtdState(m_nlp2, linDst, removed, mic);
                jointNlpV2ProcessFrame(m_nlp2, m_micPtrs[m], m_nlpRender, m_echoPtrs[m], err, m_renderActive[m],
                                       m_causalDelays[m], m_confidence[m], m_activeRender);
            } else if (v3) {
                setDtdState(m_nlp3, linDst, removed, mic);
                jointNlpV3ProcessFrame(m_nlp3, m_micPtrs[m], err, m_echoPtrs[m], m_renderActive[m], m_confidence[m]);
            } else {
                // Adding 70 in a ring of 72 steps two slots back: tap start 5 gives 75 % 72 = 3,
                // and tap start 0 gives 70.
                const int b = (m_tapStart[m] + 70) % kRingSize;
                m_nlpRender.clear();
                for (int r = 0; r < m_activeRender; ++r) m_nlpRender.push_back(m_ringPtrs[r][b]);
                setMicSaturationState(m_nlp1, mic);
                setLinearOutVadState(m_nlp1, linDst);
                jointNlpProcessFrame(m_nlp1, m_micPtrs[m], m_nlpRender, m_echoPtrs[m], err, m_renderActive[m],
                                     m_confidence[m], m_activeRender);
            }
            if (m_timing != nullptr) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - *m_timing)
                                    .count();
                m_processingTimeUs = static_cast<uint16_t>(std::max<long long>(0, ns / 1000));
            }
        }
        // Runs with or without the NLP, so out is written on each accepted frame; without it, err
        // is still the plain filter error. Further microphones go to scratch, which keeps their
        // overlap state moving.
        Synthesize(&m_olaFinal[static_cast<size_t>(m) * kFftSize], err, m == 0 ? out : m_scratch480[0], simd);
    }
    return 0;
}

// The double-talk outputs are left as the caller set them when no instance matches the current
// type, for example between a type change and the next frame, so they should be initialised
// beforehand.
int32_t EchoCancellerImpl::GetAECStatus(bool& farEndActive, int& doubleTalk, float& doubleTalkValue) {
    bool any = false;
    for (int32_t f : m_renderActive) any = any || f != 0;
    farEndActive = any && !m_causal.GetDelayConfidence().empty() && m_causal.GetDelayConfidence()[0] > 0;
    if (m_nlpType == kJointNlpV1 && m_nlp1 != nullptr) {
        doubleTalk = m_nlp1->dtState;
        doubleTalkValue = m_nlp1->voiceProbability;
    } else if (m_nlpType == kJointNlpV2 && m_nlp2 != nullptr) {
        doubleTalkValue = m_nlp2->p;
        // Versions 2 and 3 supply a value that is compared with 0.5 here; exactly 0.5 counts as no
        // double talk.
        doubleTalk = doubleTalkValue > 0.5f ? 1 : 0;
    } else if (m_nlpType == kJointNlpV3 && m_nlp3 != nullptr) {
        doubleTalkValue = m_nlp3->p;
        doubleTalk = doubleTalkValue > 0.5f ? 1 : 0;
    }
    return 0;
}

int32_t EchoCancellerImpl::GetAecMetricsOnline(onlineMetrics* mt) {
    if (mt == nullptr) return -1;
    // Picks the delay to report by comparing the first smoothed coherence of both estimators; the
    // larger one wins, subject to the range test below.
    const float C = m_causal.GetCurrentSmoothedCoherence()[0];
    const float N = m_nonCausal.GetCurrentSmoothedCoherence()[0];
    // The cast truncates, so 0.876 becomes 87.
    auto pct = [](float h) { return static_cast<int32_t>(100.0f * h); };
    auto causal = [&]() {
        mt->delayIndex = m_causalDelays[0];
        mt->delayConfidencePercent = pct(m_causal.GetCurrentSmoothed80Coherence()[0]);
    };
    if (C > N) {
        causal();
    } else if (N > C) {
        const float n80 = m_nonCausal.GetCurrentSmoothed80Coherence()[0];
        // A non-causal win is reported only if its second coherence lies between the configured
        // level and 1; otherwise the causal result is given although its coherence is lower.
        if (n80 >= m_cfg.delayEst.confidenceLevel[0] && n80 <= 1.0f) {
            // The negative sign marks a non-causal delay: a lag of 3 blocks is reported as -3.
            mt->delayIndex = -m_ncDelays[0];
            mt->delayConfidencePercent = pct(n80);
        } else {
            causal();
        }
    } else if (C != 0.0f && !std::isnan(C) && !std::isnan(N)) {
        // Reached when both coherences are equal and not zero, so neither estimator wins; -100
        // stands in for a delay.
        mt->delayIndex = -100;
        mt->delayConfidencePercent = pct(m_nonCausal.GetCurrentSmoothed80Coherence()[0]);
    } else {
        // Covers two zero coherences and NaN, since a comparison with NaN is false and falls
        // through both tests above. Confidence is 0 here.
        mt->delayIndex = 127;
        mt->delayConfidencePercent = 0;
    }
    // Zero and the negative values, such as -3 or -100, give 0, while 5 gives 4.
    mt->delayIndexLessOne = mt->delayIndex > 0 ? mt->delayIndex - 1 : 0;
    mt->processingTimeUs = m_processingTimeUs;
    mt->runningStatus = m_runningStatus;
    mt->linearOutVoiceProbability =
        (m_nlpType == kJointNlpV1 && m_nlp1 != nullptr) ? m_nlp1->voiceProbability : 0.0f;
    mt->renderActive = m_renderActive[0];
    // Points into this instance's own microphone block, which the next ProcessCapture overwrites.
    // A caller that needs the values for longer has to copy binCount floats, and the pointer dies
    // with the instance.
    mt->micPowerSpectrum = m_micPtrs[0] + 2 * kBins;
    mt->binCount = kBins;
    return 0;
}

}  // namespace EchoCancellerOpt
