#pragma once
// Variable delay: a delay line for the captured signal (100 ms, rate / 10
// samples) whose length can be grown or shrunk smoothly with the float
// time-scale modifier (CTSMFloat). Grow mode (0) stretches the line by
// pitch-period repetition with a cross-fade; shrink mode (1) splices samples
// out at a matching point; pass-through mode (-1, the default) only drains
// what earlier modes left pending. Input comes from time_domain.record_data
// / record_samples; nothing is written into the share, the delayed signal
// stays in the component's own line (GetLine).
//
// Threads:
//  1. Construction, Init, SetMode and destruction: the control thread (Init
//     allocates the three buffers and the modifier).
//  2. Process and Reset: the chain's I/O thread, one call at a time; no
//     allocation, no lock.
//
// Process results: 0 stored; 1 line full (input not stored); 2 line full
// while shrinking (input not stored); -2 stored, not enough samples yet for
// a step; -1 not Inited, or pass-through with nothing held.
//
// Ownership: the component owns its buffers; GetLine points into them,
// valid until destruction.
//
//   ulmarin::AudioVariableDelayCtr d(48000);
//   d.Init();
//   d.SetMode(ulmarin::AudioVariableDelayCtr::kModeGrow);
//   share.time_domain.record_data = frame; share.time_domain.record_samples = 480;
//   d.Process(share);  // per 10 ms frame
#include <cstdint>

#include "processing/AudioComponentBase.h"

class CTSMFloat;

namespace ulmarin {

class AudioVariableDelayCtr : public AudioComponentBase {
public:
    static constexpr int kModePassThrough = -1;
    static constexpr int kModeGrow = 0;
    static constexpr int kModeShrink = 1;

    // sampleRate: Hz, 8000..96000 (line length rate / 10, threshold 30 ms).
    explicit AudioVariableDelayCtr(int sampleRate);
    ~AudioVariableDelayCtr() override;
    AudioVariableDelayCtr(const AudioVariableDelayCtr&) = delete;
    AudioVariableDelayCtr& operator=(const AudioVariableDelayCtr&) = delete;

    uint32_t Process(AudioDataShare& share) override;
    // Inited: clears the buffers, counts, change sums and the modifier,
    // mode -1. 0 in any state.
    uint32_t Reset() override;
    // Allocates when Created, then Inited and Reset; returns the state (2),
    // or 1 (Created) when the allocation failed.
    uint32_t Init() override;

    // One grow step: the samples added (0 when none).
    int IncreaseBuffer();
    // One shrink step: the samples removed, negated (0 when none).
    int DecreaseBuffer();

    // Selects the mode (-1, 0, 1; others ignored). A change restarts the
    // mode's state (the grow history is rebuilt from the line).
    void SetMode(int mode);
    int GetMode() const { return m_mode; }

    uint32_t GetState() const { return m_state; }
    int GetLineLength() const { return m_lineLength; }     // L, samples
    int GetThreshold() const { return m_threshold; }       // T, samples
    int GetPendingCount() const { return m_pendingCount; }
    int GetLineCount() const { return m_lineCount; }
    int GetHistoryCount() const { return m_historyCount; }
    const float* GetLine() const { return m_line; }
    const float* GetPending() const { return m_pending; }
    const float* GetHistory() const { return m_history; }
    // Sum of the results of every grow (+) and shrink (-) step since Reset.
    int GetChangeSum() const { return m_changeSum; }
    int GetTotalChange() const { return m_totalChange; }
    // The modifier's search range when the grow mode restarted in the last
    // Process, else 0.
    uint32_t GetLatency() const { return m_latency; }

private:
    void DrainPending(int n);

    int m_sampleRate;
    uint32_t m_state;
    float* m_pending = nullptr;
    float* m_line = nullptr;
    float* m_history = nullptr;
    int m_lineLength;
    int m_pendingCount = 0;
    int m_lineCount = 0;
    int m_historyCount = 0;
    CTSMFloat* m_tsm = nullptr;
    int m_threshold;
    int m_changeSum = 0;
    int m_totalChange = 0;
    int m_mode = kModePassThrough;
    bool m_prime = false;
    uint32_t m_latency = 0;
};

}  // namespace ulmarin
