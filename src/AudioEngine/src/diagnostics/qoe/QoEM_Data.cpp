/*
 * Keeps a stream's packets in a doubly linked window ordered by sequence number and derives loss
 * from the gap stored on each packet. Records circulate: TakePacket hands one out, Insert links it
 * in, and Update returns it to the free list after charging the loss next to it. Judging a gap
 * only when its older side leaves gives late packets time to fill it. Retrieve produces the same
 * figures without removing anything.
 */
#include "diagnostics/qoe/QoEM_Data.h"

namespace QoEM {

QoEM_Data::QoEM_Data() {
    for (auto& p : m_store) PushFreeLocked(&p);
    Reset(1, 0);
}

QoEM_Data::~QoEM_Data() = default;

void QoEM_Data::PushFreeLocked(QoEM_RTPPacket* p) {
    p->newer = m_freeTail;  // free list reuses the links: newer = previous, older = next
    p->older = nullptr;
    if (m_freeTail) {
        m_freeTail->older = p;
    } else {
        m_freeHead = p;
    }
    m_freeTail = p;
    ++m_freeCount;
}

// Takes from the head while returns go to the tail, so the longest unused record comes first. Null
// means all are in use. Only the links are cleared; other fields keep their old values until the
// caller fills them.
QoEM_RTPPacket* QoEM_Data::TakePacket() {
    std::lock_guard<std::mutex> g(m_lock);
    QoEM_RTPPacket* p = m_freeHead;
    if (!p) return nullptr;
    m_freeHead = p->older;
    if (m_freeHead) {
        m_freeHead->newer = nullptr;
    } else {
        m_freeTail = nullptr;
    }
    p->newer = p->older = nullptr;
    --m_freeCount;
    return p;
}

void QoEM_Data::ReturnPacket(QoEM_RTPPacket* p) {
    if (!p) return;
    std::lock_guard<std::mutex> g(m_lock);
    PushFreeLocked(p);
}

int QoEM_Data::FreePacketCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_freeCount;
}

unsigned QoEM_Data::WindowPacketCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_windowCount;
}

void QoEM_Data::Reset(int full, uint32_t now) {
    c = Counters{};
    if (!full) return;
    state = QOE_DATA_FRESH;
    periodStart = lastActive = now;
    c.jitter = kNoJitter;
    ssrc = 0;
    std::lock_guard<std::mutex> g(m_lock);
    while (m_newest) {
        QoEM_RTPPacket* p = m_newest;
        m_newest = p->older;
        PushFreeLocked(p);
    }
    m_oldest = nullptr;
    m_windowCount = 0;
    windowBytes = 0;
}

// The signed 16-bit result survives wraparound: 2 against 65534 gives 4, so 2 counts as newer.
static int16_t SeqDiff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

int QoEM_Data::Insert(QoEM_RTPPacket* p) {
    if (!p) return 3;
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_newest) {
        p->gap = 0;
        p->newer = p->older = nullptr;
        m_newest = m_oldest = p;
        ++m_windowCount;
        windowBytes += p->payloadSize;
        return 0;
    }
    // Searches from the newest end, where packets arriving in order are placed at the first step.
    for (QoEM_RTPPacket* e = m_newest; e; e = e->older) {
        if (e->seq == p->seq) {
            ++e->duplicates;
            return 1;
        }
        const int16_t d = SeqDiff(p->seq, e->seq);
        if (d > 0) {
            p->gap = p->marker == 1 ? 1 : d;
            p->older = e;
            p->newer = e->newer;
            if (e->newer) {
                e->newer->older = p;
            } else {
                m_newest = p;
            }
            e->newer = p;
            ++m_windowCount;
            windowBytes += p->payloadSize;
            // The newer neighbour's distance shrinks when a late packet fits in between: with 10
            // and 14 present (gap 4), inserting 12 leaves a gap of 2 on both 12 and 14.
            if (p->newer) p->newer->gap = p->marker == 1 ? 1 : SeqDiff(p->newer->seq, p->seq);
            return 0;
        }
    }
    // Reached when the packet precedes the whole window. The difference is unsigned, so a
    // timestamp ahead of the newest wraps to a large value and is refused too.
    if (static_cast<uint32_t>(m_newest->timestamp - p->timestamp) <= kTooOldTs) {
        p->gap = 0;
        p->older = nullptr;
        p->newer = m_oldest;
        m_oldest->older = p;
        m_oldest = p;
        ++m_windowCount;
        windowBytes += p->payloadSize;
        return 0;
    }
    return 2;
}

// A gap of g means g - 1 missing packets, so a gap of 5 adds 4 to burst. The caller must hold
// m_lock.
void QoEM_Data::Classify(uint32_t olderPayload, const QoEM_RTPPacket& n, QoEM_LossCounts& out) {
    if (olderPayload < 7) return;
    const int32_t g = n.gap;
    const uint32_t P = n.payloadSize;
    const uint32_t thr = (P >= 2 && (n.payloadHead[1] & 0x80)) ? 120 : 180;
    // Small means a payload below 12 bytes when the head bit is set, otherwise below 18.
    const bool small = 10.0 * P < thr;
    if (g == 2) {
        if (P >= 2 && (n.payloadHead[1] & 0x40)) {
            ++out.flagged;
        } else {
            ++out.single;
            if (small) ++out.singleSmall;
        }
    } else if (g == 3) {
        out.double_ += 2;
        if (small) out.doubleSmall += 2;
    } else if (g >= 4) {
        out.burst += static_cast<uint64_t>(g - 1);
        if (small && m_lastLevel < 180.0f) out.burstSmall += static_cast<uint64_t>(g - 1);
    } else {
        m_lastLevel = 10.0f * static_cast<float>(P);
    }
}

static float LevelOf(uint32_t payload) {
    const float v = 10.0f * static_cast<float>(payload);
    return v > 1.0f ? v : 1.0f;
}

unsigned QoEM_Data::Update(QoEM_LossCounts& out) {
    out = QoEM_LossCounts{};
    unsigned removed = 0;
    std::lock_guard<std::mutex> g(m_lock);
    while (m_newest && static_cast<int32_t>(m_newest->timestamp - m_oldest->timestamp) >= static_cast<int32_t>(kWindowTs)) {
        QoEM_RTPPacket* o = m_oldest;
        QoEM_RTPPacket* n = o->newer;  // exists: a single packet spans 0
        Classify(o->payloadSize, *n, out);
        windowBytes -= o->payloadSize;
        // Counts each copy, while windowBytes held just one: 40 bytes with one duplicate take 40
        // off the window and add 80 here.
        out.bytes += (o->duplicates + 1) * o->payloadSize;
        out.level += LevelOf(o->payloadSize);
        removed += o->duplicates + 1;
        m_oldest = n;
        n->older = nullptr;
        --m_windowCount;
        PushFreeLocked(o);
        m_lastLevel = 0.0f;
    }
    return removed;
}

unsigned QoEM_Data::Retrieve(QoEM_LossCounts& out) {
    out = QoEM_LossCounts{};
    unsigned count = 0;
    std::lock_guard<std::mutex> g(m_lock);
    for (QoEM_RTPPacket* p = m_newest; p; p = p->older) {
        out.bytes += (p->duplicates + 1) * p->payloadSize;
        out.level += LevelOf(p->payloadSize);
        count += p->duplicates + 1;
        if (p->payloadSize < 7) {
            m_lastLevel = 0.0f;
            continue;
        }
        if (p->gap < 2) {
            m_lastLevel = 10.0f * static_cast<float>(p->payloadSize);
            continue;
        }
        // The oldest packet may still carry a gap whose loss Update already counted when its
        // neighbour left; skipping it avoids counting twice.
        if (!p->older) continue;
        Classify(p->older->payloadSize, *p, out);
    }
    return count;
}

void QoEM_Data::UpdateJitter(unsigned timestamp, unsigned arrival) {
    const uint32_t transit = arrival - timestamp / 48u;
    const uint32_t d = transit >= m_prevTransit ? transit - m_prevTransit : m_prevTransit - transit;
    // The first sample only provides the transit time for the next comparison.
    if (c.jitter == kNoJitter) {
        c.jitter = 0.0;
    } else if (d <= 100000u) {
        // Moves a sixteenth of the way to the new difference: jitter 4 and a difference of 20 give
        // 5.
        c.jitter += (static_cast<double>(d) - c.jitter) / 16.0;
    } else {
        // A jump above 100000 ms, such as the one when the RTP timestamp wraps, restarts the
        // estimate.
        c.jitter = 0.0;
    }
    m_prevTransit = transit;
}

}  // namespace QoEM
