#pragma once
// Level histogram over the last few seconds of 10 ms frames, answering
// percentile queries.
//
// Threads:
//   1. An instance belongs to one thread at a time (the AGC that owns it); it
//      has no lock.
//   2. Construction and the factory allocate all storage; Add,
//      GetThresholdLevel, Configure, Unconfigure and Clear are real-time (no
//      allocation, no lock, no trace line).
//
// Ownership: CreateIHistogramInst returns an instance the caller owns and
// releases with DeleteIHistogramInst; null for an invalid range.
//
//   IHistogram* h = CreateIHistogramInst(5, -90.f, 0.f, 0.5f);   // s, dB, dB, dB
//   h->Add(levelDb);
//   float p95; h->GetThresholdLevel(p95, 95);
//   DeleteIHistogramInst(h);
#include <cstdint>

#include "foundation/QixAeExport.h"

class IHistogram {
public:
    virtual ~IHistogram() {}
    virtual int Add(float level) = 0;
    virtual int GetThresholdLevel(float& level, int percent) = 0;
};

class CHistogram : public IHistogram {
public:
    CHistogram(int seconds, float min, float max, float step);
    // Storage for up to maxBins bins, allocated now; the range is set later
    // by Configure, which never allocates.
    CHistogram(int seconds, int maxBins);
    ~CHistogram() override;
    CHistogram(const CHistogram&) = delete;
    CHistogram& operator=(const CHistogram&) = delete;

    int Add(float level) override;
    int GetThresholdLevel(float& level, int percent) override;

    // Forgets every value (as a freshly created histogram).
    void Clear();
    // Sets a new range in the existing storage and forgets every value; false
    // (and unusable until the next successful call) when the range is invalid
    // or needs more bins than were allocated.
    bool Configure(float min, float max, float step);
    // Unusable until the next Configure.
    void Unconfigure() { m_nBins = 0; }
    // Bins a range needs, or -1 when it is not a valid range.
    static int BinsFor(float min, float max, float step);
    int LevelToIndex(float level) const;
    float IndexToLevel(int index) const { return index * m_fStep + m_fMin; }
    bool IsValid() const { return m_pBinCounts && m_pHistory && m_nBins > 0; }
    int Bins() const { return m_nBins; }
    int Length() const { return m_nLength; }

private:
    int32_t* m_pBinCounts = nullptr;
    int32_t m_nBins = 0;
    int32_t m_nBinCapacity = 0;
    int32_t* m_pHistory = nullptr;
    int32_t m_nLength = 0;
    int32_t m_nWritePos = 0;
    uint8_t m_bFull = 0;
    float m_fMin, m_fMax, m_fStep;
    [[maybe_unused]] int32_t m_nSeconds;
};

QIXAE_C_API IHistogram* CreateIHistogramInst(int seconds, float min, float max, float step);
QIXAE_C_API void DeleteIHistogramInst(IHistogram* hist);
