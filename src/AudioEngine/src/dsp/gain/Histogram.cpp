/*
 * Keeps a sliding window of quantized levels and answers percentile queries from it. A ring buffer
 * remembers the bin of each entry, and a parallel array counts entries per bin, so Add costs the
 * same however long the window is. Queries walk the counts from the lowest bin up. Storage is
 * fixed at construction, while Configure can move the range within it; without a valid range, Add
 * and queries return -1.
 */
#include "dsp/gain/Histogram.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {
// Far beyond any level range in use; keeps the bin count and the history
// length inside int32 arithmetic.
constexpr int kMaxBins = 1 << 20;
constexpr int kMaxSeconds = 24 * 3600;
}  // namespace

int CHistogram::BinsFor(float min, float max, float step) {
    // The negated comparisons also reject NaN. The range must be wider than one step.
    if (!std::isfinite(min) || !std::isfinite(max) || !(step > 0.0f) || !(min + step < max))
        return -1;
    const float q = (max - min) / step;
    // Checked before the cast, as converting an out-of-range float to int is undefined. The extra
    // bin holds max itself: -90 to 0 in steps of 0.5 gives 181 bins.
    if (!(q < static_cast<float>(kMaxBins))) return -1;
    return static_cast<int>(q) + 1;
}

CHistogram::CHistogram(int seconds, float min, float max, float step)
    : m_fMin(min), m_fMax(max), m_fStep(step), m_nSeconds(seconds) {
    const int bins = BinsFor(min, max, step);
    // One entry per 10 ms frame, so 30 seconds make 3000. A length of 0 skips allocation and
    // leaves IsValid false.
    m_nLength = seconds > 0 && seconds <= kMaxSeconds ? seconds * 100 : 0;
    if (bins > 0 && m_nLength > 0) {
        m_pBinCounts = new (std::nothrow) int32_t[bins]();
        m_pHistory = new (std::nothrow) int32_t[m_nLength]();
        if (m_pBinCounts) m_nBins = m_nBinCapacity = bins;
    }
}

CHistogram::CHistogram(int seconds, int maxBins)
    : m_fMin(0.0f), m_fMax(0.0f), m_fStep(1.0f), m_nSeconds(seconds) {
    m_nLength = seconds > 0 && seconds <= kMaxSeconds ? seconds * 100 : 0;
    if (maxBins > 0 && maxBins <= kMaxBins && m_nLength > 0) {
        m_pBinCounts = new (std::nothrow) int32_t[maxBins]();
        m_pHistory = new (std::nothrow) int32_t[m_nLength]();
        // Only the capacity is recorded. m_nBins stays 0, so the object is unusable until
        // Configure succeeds.
        if (m_pBinCounts) m_nBinCapacity = maxBins;
    }
}

bool CHistogram::Configure(float min, float max, float step) {
    // Cleared first so that a failed call cannot leave the old range in use.
    m_nBins = 0;
    const int bins = BinsFor(min, max, step);
    if (bins <= 0 || bins > m_nBinCapacity || !m_pBinCounts || !m_pHistory) return false;
    m_fMin = min;
    m_fMax = max;
    m_fStep = step;
    // Has to be set before Clear, which does nothing while IsValid is false.
    m_nBins = bins;
    Clear();
    return true;
}

CHistogram::~CHistogram() {
    delete[] m_pBinCounts;
    delete[] m_pHistory;
}

void CHistogram::Clear() {
    if (!IsValid()) return;
    std::memset(m_pBinCounts, 0, sizeof(int32_t) * m_nBins);
    std::memset(m_pHistory, 0, sizeof(int32_t) * m_nLength);
    m_nWritePos = 0;
    m_bFull = 0;
}

int CHistogram::LevelToIndex(float v) const {
    // NaN counts as the lowest level so it can never index out of range.
    if (!(v >= m_fMin)) v = m_fMin;
    if (v > m_fMax) v = m_fMax;
    // Truncation picks the bin whose lower edge is at or below v: -20.2 in a range from -90 with
    // step 0.5 gives 139.
    int b = static_cast<int>((v - m_fMin) / m_fStep);
    if (b >= m_nBins) b = m_nBins - 1;
    return b;
}

int CHistogram::Add(float level) {
    if (!IsValid()) return -1;
    int b = LevelToIndex(level);
    // Once the ring is full, the slot about to be overwritten holds the oldest entry. Its count is
    // taken back first, so the counts keep adding up to the window length.
    if (m_bFull) {
        int old = m_pHistory[m_nWritePos];
        if (old >= 0 && old < m_nBins && m_pBinCounts[old] > 0) --m_pBinCounts[old];
    }
    m_pHistory[m_nWritePos] = b;
    if (b >= 0 && b < m_nBins) ++m_pBinCounts[b];
    if (++m_nWritePos >= m_nLength) {
        m_nWritePos = 0;
        m_bFull = 1;
    }
    return 0;
}

int CHistogram::GetThresholdLevel(float& level, int percent) {
    if (!IsValid()) return -1;
    int total = m_bFull ? m_nLength : m_nWritePos;
    // Too few entries would give an erratic percentile, so a tenth of the window is required. On
    // -1 the caller's level is left unchanged.
    if (!m_bFull && m_nWritePos < m_nLength / 10) return -1;
    if (total <= 0) return -1;
    // Percentages above 100 would answer a level beyond the range.
    if (percent > 100) percent = 100;
    // Counts are never negative and total > 0, so floor(cum * 100 / total) >=
    // percent is exactly cum * 100 >= percent * total: no divide per bin.
    const int64_t need = static_cast<int64_t>(percent) * total;
    int64_t cum = 0;
    int i = 0;
    for (; i < m_nBins; ++i) {
        cum += m_pBinCounts[i];
        // With 1000 entries and 95 percent, this stops at the first bin where the running count
        // reaches 950.
        if (cum * 100 >= need) break;
    }
    if (i >= m_nBins) i = m_nBins - 1;
    // The answer is the lower edge of the bin, so it can be almost one step low: an entry of -20.2
    // in bin 139 reads back as -20.5.
    level = IndexToLevel(i);
    return 0;
}

IHistogram* CreateIHistogramInst(int seconds, float min, float max, float step) {
    if (seconds <= 0 || CHistogram::BinsFor(min, max, step) < 0) return nullptr;
    CHistogram* h = new (std::nothrow) CHistogram(seconds, min, max, step);
    // The constructor cannot report a failed array allocation, so it is detected here and the
    // partly built object is released.
    if (h && !h->IsValid()) {
        delete h;
        return nullptr;
    }
    return h;
}

// The virtual destructor frees both arrays through the interface pointer; null is harmless.
void DeleteIHistogramInst(IHistogram* hist) { delete hist; }
