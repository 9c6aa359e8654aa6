#pragma once
// Level-weighted mixer: sums up to maxInputs float frames (full scale 1.0);
// each input is weighted by its share of the summed peak envelopes once that
// sum exceeds 1.0, and every mixed sample passes the soft clipper. A single
// input is copied through unchanged. Gains move to their new values over the
// first sample of each call.
//
// Threads:
//   1. An instance belongs to one mixing thread; it has no lock.
//   2. Construction, Init and destruction allocate or free: call them where
//      the mixer is set up and torn down.
//   3. Process and Reset are real-time: no allocation, no lock, no trace line.
//
// Ownership: the caller owns the input table, the inputs and the output (the
// output may be one of the inputs). The instance keeps no pointer to them
// after a call.
//
//   AudioMixerImpl mix(48000, 480, 20);   // rate Hz, samples per frame, inputs
//   mix.Init();
//   float* in[3] = {a, b, nullptr};       // null: a silent input
//   mix.Process(in, 3, out);
#include <cstdint>

class AudioMixerImpl {
public:
    // rate in Hz (stored only), frameLen samples per frame, maxInputs >= 1.
    AudioMixerImpl(unsigned rate, unsigned frameLen, unsigned maxInputs);
    ~AudioMixerImpl();
    AudioMixerImpl(const AudioMixerImpl&) = delete;
    AudioMixerImpl& operator=(const AudioMixerImpl&) = delete;

    // 0; a second call changes nothing.
    int Init();
    // -1 before Init; otherwise gains to input 0 at 1.0, levels cleared.
    int Reset();
    // One frame of frameLen samples. 0; -1 for a null table or output, a
    // single null input (output zeroed) or a call before Init; -2 for more
    // inputs than maxInputs. Null entries count as silent inputs.
    int Process(float** in, unsigned n, float* out);
    // The same, where the caller vouches that inputs silentFrom.. hold +0 or
    // -0 in every sample of the frame: their levels decay as a silent input's
    // do without their samples being read. silentFrom >= n: no such input.
    int Process(float** in, unsigned n, float* out, unsigned silentFrom);
    // len samples of any length, frame by frame, then the remainder.
    int Process(float** in, unsigned n, unsigned len, float* out);

    // Introspection for tests.
    float GetGain(unsigned i) const { return (m_pGain && i < m_uMaxInputs) ? m_pGain[i] : 0.f; }
    float GetLevel(unsigned i) const { return (m_pLevel && i < m_uMaxInputs) ? m_pLevel[i] : 0.f; }
    float GetTotalLevel() const { return m_fTotalLevel; }

private:
    void UpdateLevel(unsigned len);
    void UpdateChannelGain();
    void Mix(float* out, unsigned len);
    int SingleInput(float** in, unsigned len, float* out);

    uint32_t m_uMaxInputs;
    [[maybe_unused]] uint32_t m_uRate;
    uint32_t m_uFrameLen;
    uint32_t m_uRampLen;
    float* m_pStep = nullptr;
    float* m_pGain = nullptr;
    int32_t m_nState = -1;
    float* m_pLevel = nullptr;
    float m_fTotalLevel = 0.f;
    float** m_ppInputs = nullptr;
    float** m_ppCursor = nullptr;
    // Per input, from the level pass: 1 every sample +-0 (or null), 0 not,
    // 2 unknown (the output overlaps it).
    uint8_t* m_pSilent = nullptr;
    uint32_t m_uCount = 0;
    // Inputs from this index on are silent by the caller's word (this call).
    uint32_t m_uSilentFrom = UINT32_MAX;
    float m_fDecay = 0.75f;
    float m_fAttack = 0.25f;
};
