#pragma once
// Integer-ratio rate change between a waveform codec's rate and the channel's
// media rate (e.g. 48000 <-> 8000). Linear-phase windowed-sinc FIR; the
// filter state carries across frames so frame edges leave no seams.
#include <cstdint>
#include <vector>

class CQixAEIntResampler {
public:
    // Taps per phase; the group delay is kHalfTaps samples at the low rate
    // in each direction.
    static constexpr int kHalfTaps = 8;

    // down: true decimates by factor, false interpolates. maxInput: largest
    // input block (samples) a call may hand over. Allocates; not real time.
    bool Init(int factor, bool down, int maxInput);
    void Reset();
    int Factor() const { return m_factor; }

    // Returns the output sample count (input/factor or input*factor), or -1
    // when the input is longer than maxInput or (decimating) not a multiple
    // of the factor. factor 1 copies.
    int Process(const int16_t* in, int count, int16_t* out);

private:
    int m_factor = 1;
    bool m_bDown = true;
    int m_maxInput = 0;
    std::vector<float> m_taps;     // length m_factor * 2 * kHalfTaps + 1
    std::vector<float> m_history;  // past input samples followed by the new block
    int m_histLen = 0;
};
