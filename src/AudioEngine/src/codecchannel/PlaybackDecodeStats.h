#pragma once
// The receive channel's running decode statistics: the end-to-end delay
// window (sender capture to local play-out, closed at least every 30 s) and
// the decoder-cost figures reported every 500 decoder calls.
//
// Rules:
//  1. One thread, the render thread that decodes the stream; readers of the
//     reported window figures (control threads) get plain 32-bit values.
//  2. No allocation, no lock; a closed window or a cost report writes one
//     trace line, the per-sample delay line goes through the hot-path
//     thinning (first 5, then every 1000th).
//
//   CQixAePlaybackE2EDelay e2e;
//   CQixAePlaybackE2EDelay::Window w;
//   if (e2e.Add(nowMs, clockDelta, captureMs, receivedMs, w)) jb.UpdateAudioE2EDelay(w.minimum, w.maximum, w.average);
#include <atomic>
#include <cstdint>

#include "foundation/AeTrace.h"

class CQixAePlaybackE2EDelay {
public:
    // ms figures of the last closed window.
    struct Window {
        uint32_t minimum = 0;
        uint32_t maximum = 0;
        uint32_t average = 0;
        uint32_t averageTransmit = 0;
    };
    static constexpr uint32_t kMaxDelayMs = 10000;
    static constexpr uint64_t kWindowMs = 30000;

    // One pulled packet: now and receivedMs are local ticks (ms), captureMs the
    // sender's capture time (0 = unknown), clockDelta the sender-to-local
    // offset (0 = unknown). True when this sample closed a window (`out`
    // then holds it).
    bool Add(uint64_t nowMs, int64_t clockDelta, uint64_t captureMs, uint32_t receivedMs, Window& out);
    // The last closed window (any thread).
    Window Last() const;

    uint32_t Count() const { return m_count; }
    uint32_t CurrentMin() const { return m_min; }
    uint32_t CurrentMax() const { return m_max; }

private:
    uint32_t m_count = 0;
    uint64_t m_total = 0;
    uint64_t m_totalTransmit = 0;
    uint32_t m_min = 0;
    uint32_t m_max = 0;
    uint64_t m_lastReportMs = 0;
    QixAeHotPathCounter m_sampleTrace;
    std::atomic<uint32_t> m_lastMin{0};
    std::atomic<uint32_t> m_lastMax{0};
    std::atomic<uint32_t> m_lastAvg{0};
    std::atomic<uint32_t> m_lastAvgTransmit{0};
};

// Decoder cost over 500 calls, split into deep-redundancy decodes and the
// rest (costs in microseconds, 16-bit as the frame metrics carry them).
class CQixAePlaybackDecodeCost {
public:
    static constexpr uint32_t kReportCalls = 500;
    void Add(uint16_t costUs, bool dred);
    // Advances the call counter; true every 500th call, with the figures in
    // the out arguments and the sums cleared.
    bool Step(uint32_t& dredCount, int16_t& dredMax, int16_t& otherMax, int32_t& dredAvg, int32_t& otherAvg);

private:
    uint32_t m_calls = 1;
    uint32_t m_dredCount = 0;
    uint32_t m_otherCount = 0;
    int16_t m_dredMax = 0;
    int16_t m_otherMax = 0;
    int32_t m_dredSum = 0;
    int32_t m_otherSum = 0;
};
