#pragma once
// One received RTP stream of the QoE monitor: a window of the last 3 s (RTP
// time at 48 kHz) of snooped packets in sequence order, the loss
// classification of the packets that age out of it (single, flagged
// single, double and burst losses, each also "after a small payload"), and
// an RFC 3550-style interarrival jitter in ms.
//
// Threads:
//  1. The packet lists are touched only under the block's own mutex.
//  2. Counters, state and identity fields are plain: the flow set
//     (QoEM_Measure) reads and writes them only under its own lock.
//
// Ownership: the 300 packet records live in the block and are recycled
// through its free list; nothing is allocated after construction.
//
//   QoEM::QoEM_RTPPacket* p = flow.TakePacket();
//   ... fill p ...
//   if (flow.Insert(p) != 0) flow.ReturnPacket(p);
//   QoEM::QoEM_LossCounts out;
//   unsigned departed = flow.Update(out);
#include <cstdint>
#include <mutex>

namespace QoEM {

// One snooped packet.
struct QoEM_RTPPacket {
    virtual ~QoEM_RTPPacket() = default;

    int32_t gap = 0;          // distance to the next older packet; 0 none known
    uint32_t duplicates = 0;  // further copies that arrived
    uint8_t payloadType = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;  // RTP, 48 kHz
    uint32_t ssrc = 0;
    uint8_t payloadHead[4] = {0, 0, 0, 0};
    uint32_t packetSize = 0;   // bytes, header included
    uint32_t payloadSize = 0;  // bytes
    uint8_t marker = 0;        // 1 forces this gap and the newer neighbour's to 1
    bool extraFlag = false;

    // Intrusive links of the window or the free list.
    QoEM_RTPPacket* newer = nullptr;
    QoEM_RTPPacket* older = nullptr;
};

// Classification of departed (or still windowed) packets.
struct QoEM_LossCounts {
    uint32_t single = 0, flagged = 0, singleSmall = 0;
    uint64_t double_ = 0, doubleSmall = 0, burst = 0, burstSmall = 0;
    uint32_t bytes = 0;
    float level = 0.0f;
};

enum QoEM_DataState : uint32_t { QOE_DATA_FRESH = 0, QOE_DATA_REPORTED = 1, QOE_DATA_STALE = 3, QOE_DATA_RECEIVING = 4 };

class QoEM_Data {
public:
    static constexpr int kPackets = 300;
    static constexpr uint32_t kWindowTs = 144001;   // 3 s at 48 kHz: age-out span
    static constexpr uint32_t kTooOldTs = 143999;   // older than the newest by more: refused
    static constexpr double kNoJitter = 4294967295.0;

    QoEM_Data();
    ~QoEM_Data();
    QoEM_Data(const QoEM_Data&) = delete;
    QoEM_Data& operator=(const QoEM_Data&) = delete;

    // Zeroes the counters; full also clears state, ssrc, jitter (to "no
    // sample") and the window. now: ms tick.
    void Reset(int full, uint32_t now);
    // 0 inserted, 1 duplicate, 2 too old, 3 null.
    int Insert(QoEM_RTPPacket* p);
    // Ages packets out of the window; returns how many left (duplicates counted).
    unsigned Update(QoEM_LossCounts& out);
    // The same figures for the packets still in the window, leaving them there.
    unsigned Retrieve(QoEM_LossCounts& out);
    void UpdateJitter(unsigned timestamp, unsigned arrival);

    QoEM_RTPPacket* TakePacket();
    void ReturnPacket(QoEM_RTPPacket* p);
    int FreePacketCount();
    unsigned WindowPacketCount();

    // Counters (zeroed together).
    struct Counters {
        uint32_t packets = 0, bytes = 0, lost = 0, single = 0, flagged = 0, singleSmall = 0;
        uint64_t double_ = 0, doubleSmall = 0, burst = 0, burstSmall = 0;
        float level = 0.0f;
        double jitter = 0.0;
        uint8_t lastFlags[2] = {0, 0};
    };

    uint32_t channel = 0;
    uint32_t module = 0;
    uint32_t ssrc = 0;
    uint32_t state = QOE_DATA_FRESH;
    Counters c;
    uint16_t lastSeq = 0;
    uint32_t lastActive = 0;
    uint32_t periodStart = 0;
    uint32_t windowBytes = 0;

    // Intrusive link of the flow set's lists.
    QoEM_Data* nextFlow = nullptr;
    QoEM_Data* prevFlow = nullptr;

private:
    void PushFreeLocked(QoEM_RTPPacket* p);
    void Classify(uint32_t olderPayload, const QoEM_RTPPacket& n, QoEM_LossCounts& out);

    std::mutex m_lock;
    float m_lastLevel = 0.0f;
    uint32_t m_prevTransit = 0;
    QoEM_RTPPacket* m_newest = nullptr;
    QoEM_RTPPacket* m_oldest = nullptr;
    QoEM_RTPPacket* m_freeHead = nullptr;
    QoEM_RTPPacket* m_freeTail = nullptr;
    int m_freeCount = 0;
    unsigned m_windowCount = 0;
    QoEM_RTPPacket m_store[kPackets];
};

}  // namespace QoEM
