#pragma once
// Concealment statistics of one receive stream (or the engine's sum over its
// streams): lost and concealed packets and time, gap-length buckets, drops by
// the jitter buffer per reason, active-speech concealment.
//
// Rules:
//  1. A record made with Locking::Own (the default) has a recursive lock of
//     its own: any thread may call the operations that take it (those not
//     marked "unlocked" below) at the same time as others.
//  2. A record made with Locking::ByOwner skips that lock in its own
//     operations: its owner (the jitter buffer) serialises every access with
//     its own lock, so the render road takes no second lock. Assignment and
//     `+=` lock both records whatever their mode.
//  3. The unlocked operations (`reset`, `resize_array`, the Increase...Num
//     counters, `SetMaxUnderrunNum`, the burst-loss calls) belong to the
//     thread that owns the record at that moment.
//  4. Queries copy into the caller's arrays; nothing returned is owned by the
//     caller except those copies. A copy (constructor or `=`) is Locking::Own.
//
//   AudioConcealmentInfo sum;
//   sum += streamA;                    // both locked
//   unsigned long n = 0;
//   sum.GetConcealBuckets(nullptr, n); // n buckets
#include <cstdint>
#include <memory>
#include <vector>

#include "moru/MrMutex.h"

namespace audio_jitter_buffer {

class AudioConcealmentInfo {
public:
    enum class Locking { Own, ByOwner };

    AudioConcealmentInfo() : AudioConcealmentInfo(Locking::Own) {}
    explicit AudioConcealmentInfo(Locking locking);
    AudioConcealmentInfo(const AudioConcealmentInfo& other);
    ~AudioConcealmentInfo();
    AudioConcealmentInfo& operator=(const AudioConcealmentInfo& other);
    AudioConcealmentInfo& operator+=(const AudioConcealmentInfo& other);

    void reset();
    void Reset();
    unsigned size() const;

    void SetPacketLength(int ms);
    void SetBucketBoundryInMs(const int* bounds, unsigned long count, int packetLengthMs);
    void SetBucketBoundry(const int* bounds, unsigned long count);
    void resize_array(unsigned n);
    void SetBurstLossBucketBoundary(const std::vector<unsigned>& bounds);
    void SetAbnormalConcealed(unsigned ms);
    unsigned GetAbnormalConcealed();
    void ResetMaxConcealTime();

    unsigned GetBucketBoundries(int* out, unsigned long& n, int& packetLengthMs);
    unsigned GetConcealBuckets(unsigned* out, unsigned long& n);
    unsigned GetConcealTimeBuckets(unsigned* out, unsigned long& n);
    unsigned GetTimeBoundryInMs(int* out, unsigned long& n);
    unsigned GetBoundry(int* out, unsigned long& n);
    void GetBurstLossCount(std::vector<unsigned>& out) const;
    void PlusBurstLossCount(std::vector<unsigned>& acc) const;

    void IncreaseActiveSpeechConcealedTime(unsigned ms);
    void IncreaseActiveSpeechTime(unsigned ms);
    void IncreaseSilenceFromGatewayNum(unsigned n) { m_ulSilenceFromGatewayNum += n; }
    void IncreaseCNGPacketNum(bool isCng) { if (isCng) ++m_ulCNGPacketNum; }
    void IncreaseSilenceSuppressionNum(bool suppressed, unsigned value);
    void SetMaxUnderrunNum(unsigned n) { m_ulMaxUnderrunNum = n; }
    void IncreaseConcealmentCount(unsigned step, unsigned fecCount);
    void SetPLCStats(unsigned n);
    void CountConcealByJB(unsigned late, unsigned empty, unsigned overflow, unsigned others);
    static void notifyBucketChange(const std::vector<unsigned>& bounds, std::vector<unsigned>& counts,
                                   unsigned value);
    void IncreaseTotalStats(unsigned n);
    void SetTotalStats(unsigned n);

    uint32_t m_ulTotalPackets;
    uint32_t m_ulTotalTime;
    uint32_t m_ulConcealedPackets;
    uint32_t m_ulLostPackets;
    uint32_t m_ulConcealedTime;
    uint32_t m_ulMaxConcealedTime;
    uint32_t m_ulPacketLength;
    uint32_t m_ulLateByJB;
    uint32_t m_ulEmptyByJB;
    uint32_t m_ulOverflowByJB;
    uint32_t m_ulTotalByJB;
    uint32_t m_ulConcealedNotByJB;
    uint32_t m_ulOthers;
    uint32_t m_ulLateTimeByJB;
    uint32_t m_ulEmptyTimeByJB;
    uint32_t m_ulOverflowTimeByJB;
    uint32_t m_ulTotalTimeByJB;
    uint32_t m_ulConcealedTimeNotByJB;
    uint32_t m_ulOthersLast;
    uint32_t m_ulActiveSpeechTime;
    uint32_t m_ulActiveSpeechConcealedTime;
    uint32_t m_ulMaxActiveSpeechConcealedTime;
    uint32_t m_ulSilenceFromGatewayNum;
    uint32_t m_ulCNGPacketNum;
    uint32_t m_ulSilenceSuppressionNum;
    uint32_t m_ulMaxSilenceSuppression;
    uint32_t m_ulMaxUnderrunNum;
    uint32_t m_ulAbnormalConcealed;
    uint32_t m_ulConcealOver60Ms;
    uint32_t m_ulConcealOver120Ms;
    bool m_bBucketConfigured;

    struct Buckets {
        std::vector<unsigned> concealCount;
        std::vector<unsigned> concealTime;
        std::vector<int> boundsPackets;
        std::vector<int> boundsMs;
        std::vector<unsigned> burstBounds;
        std::vector<unsigned> burstCounts;
    };
    std::unique_ptr<Buckets> m_pBuckets;
    uint32_t m_ulPLCPackets;
    uint32_t m_ulPLCTime;

private:
    class Guard;
    void CopyFrom(const AudioConcealmentInfo& other);
    std::unique_ptr<CMrMutexThreadRecursive> m_pMutex;
    Locking m_locking;
};

}  // namespace audio_jitter_buffer
