#pragma once
// Exponential smoother with a factor ramp and three mode factors
// (0 normal, 1 fast, 2 slow). Factors are 0..1 (the weight of the old value).
//
// Threads: a plain value; its owner (a delay policy, under the jitter buffer's
// lock) serialises every call. Nothing allocates.
//
//   ExponentialSmoother s(80, 0.997, 0.997, 0.999, 0.996, 100);
//   double v = s.Update(sampleMs, 0);
namespace audio_jitter_buffer {

struct ExponentialSmoother {
    int m_nInitialValue = 0;
    double m_dRampStartFactor = 0.0;
    double m_dValue = 0.0;
    double m_dFactor = 0.0;
    double m_dNormalFactor = 0.0;
    double m_dSlowFactor = 0.0;
    double m_dFastFactor = 0.0;
    bool m_bRamping = true;
    int m_nRampSteps = 100;

    ExponentialSmoother() = default;
    ExponentialSmoother(int initialValue, double rampStart, double normal, double slow, double fast,
                        int rampSteps);

    // One update with sample x in mode 0, 1 or 2; returns the new value.
    double Update(double x, int mode);
    // Ramping on, value = initial value, factor = ramp start.
    void Restart();
    double Value() const { return m_dValue; }
};

}  // namespace audio_jitter_buffer
