/*
 * Cancels echo one 480-sample frame at a time. Render and microphone samples slide through
 * 1024-sample windows into spectra, and the render spectra fill a ring of past blocks. The delay
 * estimator and then the linear filter work on that ring, and the filter's error spectrum is
 * synthesised twice, before and after the joint NLP. Init has to succeed before ProcessCapture
 * does any work; Reset clears the signal history and Free drops what Init allocated. The stages
 * share m_ringIndex, which names the newest render block until the filter has run.
 */
#include "dsp/echo/inhouse/EchoCancellerGen1.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/common/EchoFpuGuard.h"
#include "dsp/echo/inhouse/JointNlp.h"
#include "dsp/echo/inhouse/RenderActivity.h"
#include "dsp/echo/inhouse/VornFft.h"

namespace EchoCanceller {

EchoCancellerImpl::EchoCancellerImpl(const EchoCancellerConfig& config, int micChannels, int renderChannels)
    : m_mics(std::max(1, micChannels)),
      m_renders(std::max(1, renderChannels)),
      m_estimator(config.delayEst, std::max(1, micChannels), std::max(1, renderChannels)),
      m_filter(config.linearFilter, std::max(1, micChannels), std::max(1, renderChannels)) {
    const size_t M = static_cast<size_t>(m_mics), R = static_cast<size_t>(m_renders);
    m_renderAnalysis.assign(R * kFftSize, 0.0f);
    m_micAnalysis.assign(M * kFftSize, 0.0f);
    m_olaLinear.assign(M * kFftSize, 0.0f);
    m_olaFinal.assign(M * kFftSize, 0.0f);
    m_ring.assign(R * kRingSize, SubbandData{});
    m_micBlocks.assign(M, SubbandData{});
    m_error.assign(M, SubbandData{});
    m_echo.assign(M, SubbandData{});
    // These tables hold raw addresses into the vectors filled above, so those vectors must not be
    // resized from here on. Reset overwrites their elements in place, which keeps the addresses
    // valid.
    for (size_t r = 0; r < R; ++r) m_ringPtrs.push_back(&m_ring[r * kRingSize]);
    for (size_t m = 0; m < M; ++m) {
        m_micPtrs.push_back(&m_micBlocks[m]);
        m_errPtrs.push_back(&m_error[m]);
        m_echoPtrs.push_back(&m_echo[m]);
    }
    // Per-pair values are stored at m * m_renders + r, while tap starts have one entry per
    // microphone.
    m_renderActive.assign(M * R, 0);
    m_delays.assign(M * R, 0);
    m_tapStart.assign(M, 0);
    m_confidence.assign(M * R, 0);
}

EchoCancellerImpl::~EchoCancellerImpl() { Free(); }

int32_t EchoCancellerImpl::Init() {
    // Each allocation is skipped when its pointer is already set, so Init can be repeated, and a
    // retry after a partial failure adds just the missing pieces.
    if (m_work == nullptr) {
        m_work = new (std::nothrow) int[qix_echo::kWorkRecordWords];
        if (m_work != nullptr) std::fill_n(m_work, qix_echo::kWorkRecordWords, 0);
    }
    for (float*& p : m_scratch1024)
        if (p == nullptr) p = new (std::nothrow) float[kFftSize];
    (void)AAEC::Twiddle1024();
    if (m_nlp == nullptr) m_nlp = EchoCancellerOpt::jointNlpInstCreate(kSampleRate, 1024);
    if (m_timing == nullptr) m_timing = new (std::nothrow) std::chrono::steady_clock::time_point();
    // m_timing is left out of this test: without it frames still run and the processing time is
    // simply not measured.
    if (m_work == nullptr || m_scratch1024[0] == nullptr || m_scratch1024[1] == nullptr || m_nlp == nullptr) return -1;
    if (EchoCancellerOpt::jointNlpInstInit(m_nlp) != 0) return -1;
    return Reset();
}

int32_t EchoCancellerImpl::Free() {
    EchoCancellerOpt::jointNlpInstDestroy(m_nlp);
    // Nulling each pointer keeps a second Free, such as the destructor's after an explicit one,
    // from deleting twice, and makes ProcessCapture return -1 until Init has run again.
    m_nlp = nullptr;
    delete[] m_work;
    m_work = nullptr;
    for (float*& p : m_scratch1024) {
        delete[] p;
        p = nullptr;
    }
    delete m_timing;
    m_timing = nullptr;
    return 0;
}

int32_t EchoCancellerImpl::Reset() {
    m_ringIndex = 0;
    if (m_work != nullptr) std::fill_n(m_work, qix_echo::kWorkRecordWords, 0);
    for (float* p : m_scratch1024)
        if (p != nullptr) std::fill_n(p, kFftSize, 0.0f);
    EchoCancellerOpt::jointNlpInstReset(m_nlp);
    m_estimator.Reset();
    m_filter.LinearFilterReset();
    for (auto* v : {&m_renderAnalysis, &m_micAnalysis, &m_olaLinear, &m_olaFinal}) std::fill(v->begin(), v->end(), 0.0f);
    for (auto* v : {&m_ring, &m_micBlocks, &m_error, &m_echo}) std::fill(v->begin(), v->end(), SubbandData{});
    // m_tapStart and m_confidence are not cleared here; ProcessCapture overwrites both before its
    // output loop reads them.
    std::fill(m_renderActive.begin(), m_renderActive.end(), 0);
    std::fill(m_delays.begin(), m_delays.end(), 0);
    return 0;
}

// Needs the new render spectrum at m_ringIndex, so it runs after render analysis. The delays it
// uses are those left by the previous frame, because EstimateDelay receives m_delays later in the
// same frame.
void EchoCancellerImpl::RenderActiveDetection() {
    for (int m = 0; m < m_mics; ++m) {
        for (int r = 0; r < m_renders; ++r) {
            const int s = m * m_renders + r;
            const SubbandData* ring = m_ringPtrs[r];
            const float maxLevel = EchoCancellerOpt::MaxRenderWindowLevel(
                m_ringIndex, static_cast<unsigned>(m_delays[s]), [ring](int b) { return ring[b].pow; });
            m_renderActive[s] = maxLevel > EchoCancellerOpt::kRenderActiveLevel ? 1 : 0;
        }
    }
}

// Overlap-add with a hop of 480. A value added at position 1000 moves to 520 and then to 40 before
// it is output, so samples 0..63 of a frame sum three windows and samples 64..479 sum two. Each
// signal needs its own ola buffer, since the buffer carries these partial sums between calls.
void EchoCancellerImpl::Synthesize(float* ola, const SubbandData& spectrum, float* dst480) {
    std::memmove(ola, ola + kFrameSize, sizeof(float) * kOverlap);
    std::fill_n(ola + kOverlap, kFrameSize, 0.0f);
    Wifft_1024(m_work, spectrum, m_scratch1024[1], true);
    for (int n = 0; n < kFftSize; ++n) ola[n] += m_scratch1024[1][n];
    std::memcpy(dst480, ola, sizeof(float) * kFrameSize);
}

int32_t EchoCancellerImpl::ProcessCapture(float* mic, float* render, float* linearOut, float* out) {
    if (mic == nullptr || render == nullptr || linearOut == nullptr || out == nullptr) return -1;
    if (m_work == nullptr || m_scratch1024[1] == nullptr || m_nlp == nullptr) return -1;  // not initialised
    qix_echo::ScopedFtzDaz fpu;
    for (int r = 0; r < m_renders; ++r) {
        float* buf = &m_renderAnalysis[static_cast<size_t>(r) * kFftSize];
        // The 544 samples kept move down by 480, so source and destination overlap and memcpy
        // would not do.
        std::memmove(buf, buf + kFrameSize, sizeof(float) * kOverlap);
        std::memcpy(buf + kOverlap, render, sizeof(float) * kFrameSize);  // every channel reads `render`
        Wfft_1024(m_work, buf, m_ring[static_cast<size_t>(r) * kRingSize + m_ringIndex], true);
    }
    RenderActiveDetection();
    for (int m = 0; m < m_mics; ++m) {
        float* buf = &m_micAnalysis[static_cast<size_t>(m) * kFftSize];
        std::memmove(buf, buf + kFrameSize, sizeof(float) * kOverlap);
        std::memcpy(buf + kOverlap, mic, sizeof(float) * kFrameSize);
        Wfft_1024(m_work, buf, m_micBlocks[m], true);
    }
    if (m_timing != nullptr) *m_timing = std::chrono::steady_clock::now();
    m_estimator.EstimateDelay(m_ringPtrs, m_ringIndex, m_micPtrs, m_renderActive, m_delays);
    m_filter.LinearFilterProcess(m_ringPtrs, m_micPtrs, m_errPtrs, m_echoPtrs, m_ringIndex,
                                 m_estimator.GetCurrentDelayIndex(), m_estimator.GetDelayConfidence());
    if (m_timing != nullptr) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - *m_timing).count();
        m_processingTimeUs = static_cast<uint16_t>(std::max<long long>(0, ns / 1000));
    }
    // Advances after activity detection, delay estimation and filtering have all used the old
    // value as the newest block; 71 wraps to 0.
    m_ringIndex = (m_ringIndex + 1) % kRingSize;
    // std::copy does not check the destination: the getters may return at most M tap starts and M
    // * R confidences.
    std::copy(m_filter.GetRenderTapStart().begin(), m_filter.GetRenderTapStart().end(), m_tapStart.begin());
    std::copy(m_estimator.GetDelayConfidence().begin(), m_estimator.GetDelayConfidence().end(), m_confidence.begin());
    for (int m = 0; m < m_mics; ++m) {
        float* lin = m == 0 ? linearOut : m_scratch480;
        // Has to come before the NLP, which receives the same m_error[m] that is synthesised again
        // for the final output. With the NLP disabled both outputs are built from the same
        // spectrum.
        Synthesize(&m_olaLinear[static_cast<size_t>(m) * kFftSize], m_error[m], lin);
        if (m_nlpEnabled) {
            EchoCancellerOpt::setMicSaturationState(m_nlp, mic);
            EchoCancellerOpt::setLinearOutVadState(m_nlp, lin);
            // In a ring of 72, adding 70 steps two slots back without a negative operand: tap
            // start 10 gives 8, and tap start 1 gives 71.
            const int b = (m_tapStart[m] + 70) % kRingSize;
            jointNlpProcessFrame(m_nlp, m_micBlocks[m], m_ringPtrs[0][b], m_echo[m], m_error[m],
                                 m_renderActive[m * m_renders], m_confidence[m * m_renders]);
        }
        Synthesize(&m_olaFinal[static_cast<size_t>(m) * kFftSize], m_error[m], m == 0 ? out : m_scratch480);
    }
    return 0;
}

int32_t EchoCancellerImpl::GetAECStatus(bool& farEndActive, int& doubleTalk, float& doubleTalkValue) {
    bool any = false;
    for (int32_t f : m_renderActive) any = any || f != 0;
    // One active pair is enough for the first condition, but the confidence tested is that of the
    // first pair.
    farEndActive = any && !m_estimator.GetDelayConfidence().empty() && m_estimator.GetDelayConfidence()[0] > 0;
    if (m_nlp != nullptr) doubleTalk = m_nlp->dtState;
    doubleTalkValue = 0.0f;
    return 0;
}

int32_t EchoCancellerImpl::GetAecMetricsOnline(onlineMetrics* mt) {
    if (mt == nullptr) return -1;
    mt->renderActive = m_renderActive[0];
    mt->delayIndex = m_filter.GetLastDelayIndexs()[0];
    // Clamped so that it does not go negative: 5 gives 4, and 0 stays 0.
    mt->delayIndexLessOne = mt->delayIndex > 0 ? mt->delayIndex - 1 : 0;
    mt->delayConfident = m_estimator.GetDelayConfidence()[0] > 0 ? 1 : 0;
    mt->processingTimeUs = m_processingTimeUs;
    mt->linearOutVoiceProbability = m_nlp != nullptr ? m_nlp->voiceProbability : 0.0f;
    return 0;
}

}  // namespace EchoCanceller
