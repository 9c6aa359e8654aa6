#include "SimNetwork.h"

#include <algorithm>

namespace qixcall {

namespace {
// A held-back packet waits this much longer than its own draw: two 20 ms
// frames, so that at least its successor overtakes it.
constexpr double kHoldBackMs = 40.0;
// Made at construction: enough packets in flight for a few hundred ms of
// 10 ms frames, buffers for a full-size datagram, send times for minutes.
constexpr size_t kPooledPackets = 64;
constexpr size_t kPooledPayloadBytes = 1500;
constexpr size_t kReservedSendTimes = size_t{1} << 14;

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

SimNetwork::SimNetwork(const NetworkSettings& settings) : m_settings(settings), m_rng(settings.seed) {
    m_settings.delayMs = Clamp(m_settings.delayMs, 0.0, 10000.0);
    m_settings.jitterMs = Clamp(m_settings.jitterMs, 0.0, 10000.0);
    m_settings.lossPercent = Clamp(m_settings.lossPercent, 0.0, 100.0);
    m_settings.reorderPercent = Clamp(m_settings.reorderPercent, 0.0, 100.0);
    m_inFlight.reserve(kPooledPackets);
    m_due.reserve(kPooledPackets);
    m_sendTimes.reserve(kReservedSendTimes);
    m_spare.resize(kPooledPackets);
    for (std::vector<uint8_t>& b : m_spare) b.reserve(kPooledPayloadBytes);
}

void SimNetwork::Send(const QIX_RtpMediaData& packet, uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counters.sent;
    if (packet.pPayload != nullptr) m_counters.payloadBytes += packet.dwPayloadLen;
    m_sendTimes.push_back(nowMs);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Every draw is made for every packet, so one setting does not shift
    // another's random sequence.
    const double lossDraw = unit(m_rng);
    const double jitterDraw = unit(m_rng);
    const double reorderDraw = unit(m_rng);
    if (lossDraw * 100.0 < m_settings.lossPercent) {
        ++m_counters.lost;
        return;
    }
    double delay = m_settings.delayMs + jitterDraw * m_settings.jitterMs;
    if (reorderDraw * 100.0 < m_settings.reorderPercent) {
        delay += kHoldBackMs;
        ++m_counters.reordered;
    }
    InFlightPacket p;
    p.dueMs = nowMs + static_cast<uint64_t>(delay + 0.5);
    p.order = m_order++;
    p.record = packet;
    if (!m_spare.empty()) {
        p.payload = std::move(m_spare.back());
        m_spare.pop_back();
        p.payload.clear();
    }
    if (packet.pPayload != nullptr && packet.dwPayloadLen > 0) {
        p.payload.assign(packet.pPayload, packet.pPayload + packet.dwPayloadLen);
    }
    p.record.pPayload = nullptr;
    p.record.dwPayloadLen = static_cast<uint32_t>(p.payload.size());
    m_inFlight.push_back(std::move(p));
}

size_t SimNetwork::DeliverDue(uint64_t nowMs, const std::function<void(QIX_RtpMediaData&)>& deliver) {
    std::vector<InFlightPacket>& due = m_due;
    {
        // A stable split in place (std::stable_partition may allocate):
        // the packets still in flight keep their order at the front.
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t kept = 0;
        for (InFlightPacket& p : m_inFlight) {
            if (p.dueMs > nowMs) {
                if (&m_inFlight[kept] != &p) m_inFlight[kept] = std::move(p);
                ++kept;
            } else {
                due.push_back(std::move(p));
            }
        }
        m_inFlight.resize(kept);
        m_counters.delivered += due.size();
    }
    std::sort(due.begin(), due.end(), [](const InFlightPacket& a, const InFlightPacket& b) {
        return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.order < b.order;
    });
    for (InFlightPacket& p : due) {
        p.record.pPayload = p.payload.empty() ? nullptr : p.payload.data();
        deliver(p.record);
    }
    const size_t n = due.size();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (InFlightPacket& p : due) m_spare.push_back(std::move(p.payload));
    }
    due.clear();
    return n;
}

size_t SimNetwork::InFlight() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight.size();
}

uint64_t SimNetwork::SentBy(uint64_t ms) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint64_t>(std::upper_bound(m_sendTimes.begin(), m_sendTimes.end(), ms) - m_sendTimes.begin());
}

NetworkCounters SimNetwork::Counters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}

}  // namespace qixcall
