#pragma once
// Per-frame level and overload analysis of two sample blocks on the 16-bit
// scale (full scale 32768), the smoothed power level and the RFC 6464 level.
//
// Threads:
//   1. An instance belongs to one processing thread; it has no lock. The
//      static helpers keep no state and may run on any thread.
//   2. CreateISigAnalyInst / DeleteISigAnalyInst allocate and free.
//   3. The per-frame calls are real-time (no lock, no trace line) and allocate
//      nothing for blocks up to kWorkLen (1440) samples; ComputePowerLevel
//      grows its copy buffer once for a longer block.
//
// Ownership: CreateISigAnalyInst returns an instance the caller owns and
// releases with DeleteISigAnalyInst. The caller owns every block and record.
//
//   ISigAnaly* sa = CreateISigAnalyInst(false);
//   CQIXSignalAnalysisstruct rec; rec.sampleRate = 48000;
//   sa->SignalAnalysis(480, mic, ref, &rec);   // rec.level, overload flags
//   DeleteISigAnalyInst(sa);
#include "foundation/QixAeExport.h"

#include <cstdint>

struct CQIXSignalAnalysisstruct {
    int32_t reserved0 = 0;
    // Level of the last 10 ms sub-frame of the first block, dB re full
    // scale; -90 for a silent sub-frame.
    float level = 0.f;
    // Written by the caller; the analog AGC smooths it.
    float frameLevel = 0.f;
    int16_t allQuiet = 0;        // every sub-frame of the first block < -80 dB
    int16_t secondOverload = 0;  // a sub-frame of the second block overloaded
    int16_t firstOverload = 0;   // a sub-frame of the first block overloaded
    int16_t reserved1 = 0;
    float quietFraction = 0.f;   // written by Computepeak
    float loudFraction = 0.f;
    int32_t sampleRate = 0;      // set by the caller, at least 100
    int32_t indicator = 0;       // set by the caller; read by the analog AGC
};

class ISigAnaly {
public:
    virtual ~ISigAnaly() {}
    // 0, or -1 for a null argument, a rate below 100 or more than five
    // 10 ms sub-frames.
    virtual int SignalAnalysis(unsigned short n, float* first, float* second,
                               CQIXSignalAnalysisstruct* sa) = 0;
    // Smoothed power in hundredths of a dB.
    virtual float ComputePowerLevel(float* x, unsigned short n) = 0;
    virtual float ComputeEnergyRFC6464(float* x, unsigned short n, float reference) = 0;
};

class CQIXSignalAnalysis : public ISigAnaly {
public:
    static constexpr int kWorkLen = 1440;

    explicit CQIXSignalAnalysis(bool flag);
    ~CQIXSignalAnalysis() override;
    CQIXSignalAnalysis(const CQIXSignalAnalysis&) = delete;
    CQIXSignalAnalysis& operator=(const CQIXSignalAnalysis&) = delete;

    int SignalAnalysis(unsigned short n, float* first, float* second,
                       CQIXSignalAnalysisstruct* sa) override;
    float ComputePowerLevel(float* x, unsigned short n) override;
    float ComputeEnergyRFC6464(float* x, unsigned short n, float reference) override;

    // Mean square / 32768^2; -12800 for a null x or n <= 0.
    static float ComputePowerEnergy(const float* x, int n);
    static bool Zero_flag(float level) { return level < -80.f; }
    // Quiet (|x| < 400) and loud (|x| > 25000) fractions over at most 160
    // samples, divided by n.
    static void Computepeak(const float* x, int n, CQIXSignalAnalysisstruct* sa);
    // Second-order high-pass, state carried in transposed form.
    static void noiredHPfiltv(float* state, const float* in, float* out, int m);

    bool Overflow(const float* x, int m);

private:
    [[maybe_unused]] bool m_bFlag;
    float m_work1[kWorkLen];
    float m_work2[kWorkLen];
    float* m_pPowerBuf = nullptr;
    int m_nPowerCap = 0;
    float m_fSmoothPower = 0.f;
    int m_nOverloadRun = 0;
};

extern "C" {
QIXAE_API ISigAnaly* CreateISigAnalyInst(bool flag);
QIXAE_API void DeleteISigAnalyInst(ISigAnaly* inst);
}
