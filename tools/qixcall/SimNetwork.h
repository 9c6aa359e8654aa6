#pragma once
// A simulated network between two engines of one process: each packet handed
// in is copied and delivered later, after a fixed delay plus random jitter,
// or lost; a share of packets is held back so that it arrives after its
// successor. Deterministic for a given seed.
//
// Threads:
//  1. Send: the sending engine's encoder thread (its transport callback).
//  2. DeliverDue and the counters: the tool's main thread, the "network
//     thread" of the receiving engine (DeliverDue from one thread only).
//  Both take the network's own short lock.
//
// Ownership: Send copies the record and its payload; the record handed to
// the deliver callback is the network's, valid during the call.
//
// Memory: payload buffers are recycled once delivered and the in-flight
// lists keep their capacity, so once a call has run a few packets Send
// allocates nothing on the encoder thread.
//
//   SimNetwork net(settings);
//   net.Send(*packet, nowMs);                       // encoder thread
//   net.DeliverDue(nowMs, [&](QIX_RtpMediaData& p) { engine->ReceivedRTPPacket(id, &p, false, nullptr); });
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "jitterbuffer/QixRtpMediaData.h"

namespace qixcall {

struct NetworkSettings {
    double delayMs = 40.0;        // one-way delay, ms, 0..10000
    double jitterMs = 0.0;        // extra delay, uniform in 0..jitterMs, ms, 0..10000
    double lossPercent = 0.0;     // independent loss, %, 0..100
    double reorderPercent = 0.0;  // packets held back behind their successor, %, 0..100
    uint32_t seed = 1;
};

struct NetworkCounters {
    uint64_t sent = 0;       // packets handed in
    uint64_t lost = 0;       // dropped by the loss draw
    uint64_t reordered = 0;  // held back behind a later packet
    uint64_t delivered = 0;  // handed to the receiver
    uint64_t payloadBytes = 0;  // RTP payload bytes handed in (no headers)
};

class SimNetwork {
public:
    explicit SimNetwork(const NetworkSettings& settings);

    // Copies the packet; it is due at nowMs + delay + jitter (+ the hold-back).
    void Send(const QIX_RtpMediaData& packet, uint64_t nowMs);
    // Calls deliver for every packet due at or before nowMs, earliest first
    // (equal times in sending order); returns how many.
    size_t DeliverDue(uint64_t nowMs, const std::function<void(QIX_RtpMediaData&)>& deliver);
    // Packets still in flight.
    size_t InFlight() const;
    // Packets handed in at or before ms.
    uint64_t SentBy(uint64_t ms) const;
    NetworkCounters Counters() const;

private:
    struct InFlightPacket {
        uint64_t dueMs = 0;
        uint64_t order = 0;
        QIX_RtpMediaData record{};
        std::vector<uint8_t> payload;
    };

    NetworkSettings m_settings;
    mutable std::mutex m_mutex;
    std::mt19937 m_rng;
    std::vector<InFlightPacket> m_inFlight;
    std::vector<std::vector<uint8_t>> m_spare;  // delivered packets' payload buffers, for reuse
    std::vector<InFlightPacket> m_due;          // DeliverDue's own batch, kept for its capacity
    std::vector<uint64_t> m_sendTimes;  // of every packet, in sending order (the clock does not go back)
    uint64_t m_order = 0;
    NetworkCounters m_counters;
};

}  // namespace qixcall
