#pragma once
// Sample-rate conversion between a codec's rate and the channel's media rate
// (e.g. 48000 <-> 8000, 44100 -> 48000). Rational polyphase, linear-phase
// windowed-sinc; the filter state carries across blocks so block edges leave
// no seams. Mono; one converter per channel. Internal to the codec library:
// a converter belongs to one codec instance and is called under that
// instance's rules (QixAECodec.h); Process allocates nothing.
#include <cstdint>
#include <vector>

class CQixAERateConverter {
public:
    // Taps of each output on either side of its centre, at the lower rate.
    static constexpr int kHalfTaps = 8;

    // maxInput: largest block (samples) a call may hand over. Allocates; not
    // for real-time paths. False for rates that are not positive.
    bool Init(int inRate, int outRate, int maxInput);
    void Reset();

    // Output samples a block of `count` gives at most, from any state.
    int MaxOutput(int count) const;
    // Output samples the next block of `count` gives, from the current state.
    int OutputFor(int count) const;
    // True when a block of `count` always gives exactly count * out / in.
    bool Exact(int count) const;

    // Returns the samples written (at most outCap), or -1 when the input is
    // longer than maxInput or the output would not fit.
    int Process(const int16_t* in, int count, int16_t* out, int outCap);

    int InRate() const { return m_inRate; }
    int OutRate() const { return m_outRate; }
    // Group delay in output samples.
    double DelayOut() const;

private:
    int m_inRate = 0;
    int m_outRate = 0;
    int m_up = 1;    // L
    int m_down = 1;  // M
    int m_maxInput = 0;
    int m_history = 0;  // past input samples kept
    std::vector<float> m_taps;
    std::vector<float> m_buf;  // history followed by the new block
    int m_next = 0;   // input index (relative to the block) of the next output
    int m_phase = 0;  // its phase, 0..L-1
};
