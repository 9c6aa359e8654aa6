/*
 * Maps the jitter buffer's fill level to a play-out speed and adapts the minimum length the
 * reduce-delay variant must exceed before it speeds up. Three variants first feed the new length
 * into shared running averages, so each call advances state, and then compare the average with a
 * target through TruncatedSpeed. The slow-down variant works on raw lengths and jitter and keeps
 * its own armed flag, run counter and last jitter. The maximum length has to be set first where
 * fill bands are fractions of it.
 */
#include "jitterbuffer/policy/PlaySpeedEstimation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "foundation/AeTrace.h"
#include "jitterbuffer/policy/GetCurrentMs.h"

namespace audio_jitter_buffer {

namespace {
// The speed decisions run once per play-out frame: their debug lines are thinned.
QixAeHotPathCounter g_basicSpeedTrace;
QixAeHotPathCounter g_estimateSpeedTrace;

// The averages start here, ms.
constexpr uint32_t kInitialAverageMs = 120;
// Basic variant: target max(2 x optimal + 50, 120) ms, speed at most 1.2.
constexpr uint32_t kBasicMinTargetMs = 120;
constexpr float kBasicSpeedCap = 1.2f;
// Reduce-delay variant: speeds up at once at a low SNR (dB), else after a
// run of calls; 1.2 below kHighSnr, 1.1 from there.
constexpr float kReduceDelayMaxSpeed = 1.4f;
constexpr float kLowSnr = 30.0f;
constexpr float kHighSnr = 100.0f;
constexpr uint32_t kSpeedUpRunCalls = 501;
// Opus variant: slows to 0.9 when both spans fall below 0.4 x the expected
// delay and the average span is at least kMinSlowDownSpanMs.
constexpr uint32_t kMinSlowDownSpanMs = 240;
// Slow-down variant: armed once length and span exceed kArmMs; an arrival
// gap at least the buffered length (of at least kGapMinLengthMs) slows for
// four calls.
constexpr int64_t kArmMs = 101;
constexpr unsigned kGapMinLengthMs = 40;
constexpr uint32_t kSlowRunCalls = 5;
// Reduce-delay minimum length bounds, ms.
constexpr int64_t kMaxMinBufferLengthMs = 120;

uint32_t Clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Truncation to u32 that saturates instead of overflowing.
uint32_t ToU32(double v) {
    if (v <= 0.0) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}
}  // namespace

// The first call only seeds both averages and ignores its arguments. Later a length of 200 moves
// an average of 120 to 112.5 + 12.5 = 125. Truncation means a length less than 16 above the
// average does not raise it, while a shorter length lowers it by at least 1.
uint32_t PlaySpeedEstimation::UpdateBufferLength(unsigned lengthMs, unsigned spanMs) {
    const uint32_t now = GetCurrentMs();
    if (m_dwLastUpdateTick == 0) {
        m_dwAverageBufferSize = kInitialAverageMs;
        m_dwAverageBufferSpan = kInitialAverageMs;
    } else {
        m_dwAverageBufferSize =
            static_cast<uint32_t>(m_dwAverageBufferSize * 0.9375 + lengthMs * 0.0625);
        // A span of 0 leaves the span average alone, which the variants without a span rely on.
        if (spanMs != 0) {
            m_dwAverageBufferSpan =
                static_cast<uint32_t>(m_dwAverageBufferSpan * 0.98 + spanMs * 0.02);
        }
    }
    m_dwLastUpdateTick = now;
    return now;
}

// Takes the relative excess plus 0.05 and cuts it to tenths: 200 against 150 gives 1.38 and so
// 1.3. An excess below about 5 percent still gives 1.0. The target must not be 0; the callers keep
// it at 30 or more.
float PlaySpeedEstimation::TruncatedSpeed(uint32_t length, uint32_t target) {
    const float L = static_cast<float>(length);
    const float T = static_cast<float>(target);
    float r = (L - T) / T + 1.0f + 0.05f;
    return static_cast<float>(static_cast<int>(r * 10.0f)) / 10.0f;
}

float PlaySpeedEstimation::GetPlaySpeed(unsigned curBufferSize, unsigned optBufferSize) {
    UpdateBufferLength(curBufferSize, 0);
    const uint32_t T = std::max<uint32_t>(ToU32(2.0 * optBufferSize + 50.0), kBasicMinTargetMs);
    const uint32_t L = m_dwAverageBufferSize;
    float speed = 1.0f;
    if (L > T) speed = std::min(TruncatedSpeed(L, T), kBasicSpeedCap);
    QIXAE_TRACE_HOT(g_basicSpeedTrace, 4, "curBufferSize:" << curBufferSize << ",optBufferSize:"
                    << optBufferSize << ",m_dwAverageBufferSize:" << m_dwAverageBufferSize
                    << ",playSpeed:" << speed);
    return speed;
}

float PlaySpeedEstimation::GetPlaySpeed(unsigned lengthMs, unsigned optimalDelayMs, float snr) {
    UpdateBufferLength(lengthMs, 0);
    const uint32_t L = m_dwAverageBufferSize;
    const uint32_t M = m_dwMaxBufferLength;
    double f;
    bool nearlyFull = false;
    // With a maximum of 2500 the bands end at 500, 1500, 2000 and 2500. The factor shrinks towards
    // the maximum, so a filling buffer starts to drain at a lower multiple of the optimal delay.
    if (L <= static_cast<uint32_t>(0.2 * M)) {
        f = 2.0;
    } else if (L <= static_cast<uint32_t>(0.6 * M)) {
        f = 1.8;
    } else if (L <= static_cast<uint32_t>(0.8 * M)) {
        f = 1.6;
    } else if (L <= M) {
        f = 1.0;
        nearlyFull = true;
    } else {
        f = 2.0;
    }
    const uint32_t T = std::max<uint32_t>(ToU32(optimalDelayMs * f + 30.0),
                                          m_dwMinBufferLengthForSpeedUp);
    m_dwTargetBufferLength = T;
    if (L <= T) {
        m_dwSpeedUpCount = 0;
        return 1.0f;
    }
    const float r = TruncatedSpeed(L, T);
    if (r <= 1.0f) {
        m_dwSpeedUpCount = 0;
        return r;
    }
    const float s = std::min(r, kReduceDelayMaxSpeed);
    m_dwSpeedUpCount += 1;
    // A low SNR returns the full 1.4 even when the excess alone would give 1.1. A nearly full
    // buffer skips the waiting run too, but keeps to the computed speed.
    if (snr <= kLowSnr) return kReduceDelayMaxSpeed;
    if (nearlyFull) return std::min(s, 1.2f);
    if (m_dwSpeedUpCount < kSpeedUpRunCalls) return 1.0f;
    return snr < kHighSnr ? 1.2f : 1.1f;
}

float PlaySpeedEstimation::GetPlaySpeed2(unsigned lengthMs, unsigned spanMs,
                                         unsigned expectedDelayMs) {
    UpdateBufferLength(lengthMs, spanMs);
    return EstimatePlaySpeed(m_dwAverageBufferSize, m_dwAverageBufferSpan, spanMs, expectedDelayMs);
}

float PlaySpeedEstimation::EstimatePlaySpeed(unsigned avgBufferLength, unsigned avgBufferSpanMS,
                                             unsigned curBufferSpanMS, unsigned expectedDelayMS) {
    const uint32_t A = avgBufferLength;
    const uint32_t M = m_dwMaxBufferLength;
    double f;
    float cap;
    if (A <= static_cast<uint32_t>(0.2 * M)) {
        f = 2.5;
        cap = 1.1f;
    } else if (A <= static_cast<uint32_t>(0.6 * M)) {
        f = 2.0;
        cap = 1.2f;
    } else if (A <= static_cast<uint32_t>(0.8 * M)) {
        f = 1.6;
        cap = 1.2f;
    } else if (A <= M) {
        f = 1.25;
        cap = 1.1f;
    } else {
        f = 2.0;
        cap = 1.0f;
    }
    // In the lowest band an expected delay of 100 gives 250 + 60 = 310; an average of 400 then
    // computes to 1.3 and is capped at 1.1. The target is never below 120.
    const uint32_t T = ToU32(std::max<double>(ToU32(expectedDelayMS * f), 60.0) + 60.0);
    float speed;
    if (A > T) {
        speed = std::min(cap, TruncatedSpeed(A, T));
    } else {
        // The average span must lie below this value and still be at least 240, so slowing needs
        // an expected delay of 603 or more. With 700 the value is 280.
        const uint32_t g = ToU32(expectedDelayMS * 0.4);
        speed = (g > curBufferSpanMS && g > avgBufferSpanMS && avgBufferSpanMS >= kMinSlowDownSpanMs) ? 0.9f : 1.0f;
    }
    QIXAE_TRACE_HOT(g_estimateSpeedTrace, 4, "curBufferSpanMS:" << curBufferSpanMS
                    << ",avgBufferSpanMS:" << avgBufferSpanMS << ",avgBufferLength:" << avgBufferLength
                    << ",expectedDelayMS:" << expectedDelayMS << ",playSpeed:" << speed);
    return speed;
}

float PlaySpeedEstimation::GetPlaySpeed(unsigned lengthMs, int spanMs, unsigned optimalDelayMs,
                                        unsigned maxDelayMs, unsigned currentJitterMs,
                                        unsigned avgJitterMs, unsigned sinceLastArrivalMs) {
    if (!m_bSlowDownArmed) {
        if (lengthMs < kArmMs || spanMs < kArmMs) return 1.0f;
        m_bSlowDownArmed = true;
    }
    const int64_t m = std::max<int64_t>(std::max<int64_t>(spanMs, 0), lengthMs);

    float s;
    if (lengthMs >= kGapMinLengthMs && sinceLastArrivalMs >= lengthMs) {
        // Counting starts at 2 and ends at 5, so the gap call and the next three get 0.8 here; a
        // new gap restarts the run.
        m_dwSlowDownCount = 2;
        s = 0.8f;
    } else if (m_dwSlowDownCount != 0) {
        s = 0.8f;
        m_dwSlowDownCount += 1;
        if (m_dwSlowDownCount >= kSlowRunCalls) m_dwSlowDownCount = 0;
    } else {
        s = 1.0f;
    }

    if (maxDelayMs < 301 || (lengthMs < 201 && m < 301)) {
        const int64_t delta = static_cast<int64_t>(avgJitterMs) - m_dwPrevAvgJitter;
        const int64_t absDelta = delta < 0 ? -delta : delta;
        // Later tests override earlier ones, so a gap's 0.8 can become 0.9. An average jitter of
        // 30 after 25 gives 0.9, and 30 after 20 gives 0.8.
        const float s2 = (avgJitterMs >= 26 && absDelta > 3) ? 0.9f : s;
        const float s3 = avgJitterMs >= 51 ? 0.9f : s2;
        const float s4 = currentJitterMs >= 71 ? 0.9f : s3;
        s = (avgJitterMs >= 26 && absDelta > 7) ? 0.8f : s4;
    }

    const int64_t b = optimalDelayMs < 200 ? 150 : 80;
    bool checkBounds = true;
    if (avgJitterMs >= 20) {
        const float q = static_cast<float>(m) / (static_cast<float>(avgJitterMs) + 0.0001f);
        if (q < 2.0f) {
            s = 0.8f;
        } else if (q < 5.0f && s == 1.0f) {
            s = 0.9f;
        }
    }
    if (s >= 1.0f) checkBounds = false;
    if (checkBounds) {
        const int64_t limit = static_cast<int64_t>(optimalDelayMs) + b;
        // Slow play stays only within these bounds. An optimal delay of 100 gives a limit of 250:
        // with 180 ms buffered, a maximum delay of 200 keeps it, 300 returns to 1.0.
        if (!(limit >= static_cast<int64_t>(maxDelayMs) && m <= 500 && m <= limit)) s = 1.0f;
    }
    m_dwPrevAvgJitter = avgJitterMs;
    return s;
}

void PlaySpeedEstimation::SetMinBufferLength(int64_t value) {
    // A negative value ends at the maximum, not at the floor. With a floor of 80, 85 - 10 becomes
    // 80, and 115 + 10 becomes 120.
    if (value > kMaxMinBufferLengthMs || value < 0) {
        m_dwMinBufferLengthForSpeedUp = kMaxMinBufferLengthMs;
    } else {
        m_dwMinBufferLengthForSpeedUp =
            std::max<uint32_t>(static_cast<uint32_t>(value), m_conf.minBufferLengthFloorMs);
    }
}

// An elapsed window lowers the minimum unless it was raised meanwhile, then clears the record, so
// events seen in that call raise nothing. Otherwise both triggers together add just one step.
int PlaySpeedEstimation::UpdateMinBufferLengthForSpeedUp(ReduceJBDelayMetricsTag& metrics) {
    if (metrics.windowElapsed) {
        if (!metrics.raisedInWindow) {
            SetMinBufferLength(static_cast<int64_t>(m_dwMinBufferLengthForSpeedUp) -
                               m_conf.lowerStepMs);
        }
        metrics = ReduceJBDelayMetricsTag{};
    } else {
        bool raise = false;
        if (metrics.underrunSeen && m_conf.underrunThreshold != 0 &&
            metrics.underrunCount >= m_conf.underrunThreshold) {
            metrics.raisedInWindow = true;
            raise = true;
        }
        if (metrics.lateDropSeen && m_conf.lateDropThreshold != 0 &&
            metrics.lateDropCount >= m_conf.lateDropThreshold) {
            metrics.raisedInWindow = true;
            raise = true;
        }
        if (raise) {
            SetMinBufferLength(static_cast<int64_t>(m_dwMinBufferLengthForSpeedUp) +
                               m_conf.raiseStepMs);
        }
    }
    // The counts run on through the window; clearing the flags stops one event from raising the
    // minimum on every call.
    metrics.underrunSeen = false;
    metrics.lateDropSeen = false;
    return 0;
}

// The current minimum does not move here; a new floor takes effect at the next raise or lowering.
int PlaySpeedEstimation::SetReduceJBDelayPolicyConf(const ReduceJBDelayPolicyConfTag& conf) {
    m_conf.firstLengthMs = Clamp(conf.firstLengthMs, 60, 120);
    m_conf.minBufferLengthFloorMs = Clamp(conf.minBufferLengthFloorMs, 60, 120);
    m_conf.raiseStepMs = Clamp(conf.raiseStepMs, 5, 20);
    m_conf.lowerStepMs = Clamp(conf.lowerStepMs, 5, 20);
    m_conf.underrunThreshold = std::min<uint32_t>(conf.underrunThreshold, 10);
    m_conf.lateDropThreshold = std::min<uint32_t>(conf.lateDropThreshold, 10);
    m_conf.windowSeconds = Clamp(conf.windowSeconds, 10, 120);
    return 0;
}

}  // namespace audio_jitter_buffer
