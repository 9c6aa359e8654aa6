#include "moru/MrTraceRing.h"

#include <cstring>

bool CMrTraceRing::Push(int level, const char* module, const char* text, int length, const MrWallTime& time) {
    if (length < 0) length = 0;
    if (length > MrTraceLine::kMaxText) length = MrTraceLine::kMaxText;
    uint64_t head = m_head.load(std::memory_order_relaxed);
    for (;;) {
        MrTraceSlot& slot = m_slots[head & m_mask];
        const uint64_t freeTurn = Lap(head) * 2;
        const uint64_t turn = slot.turn.load(std::memory_order_acquire);
        if (turn == freeTurn) {
            if (m_head.compare_exchange_weak(head, head + 1, std::memory_order_relaxed)) {
                MrTraceLine& l = slot.line;
                l.level = level;
                l.length = length;
                l.time = time;
                std::size_t m = 0;
                if (module)
                    for (; m < static_cast<std::size_t>(MrTraceLine::kMaxModule) && module[m] != '\0'; ++m)
                        l.module[m] = module[m];
                l.module[m] = '\0';
                if (length > 0) std::memcpy(l.text, text, static_cast<std::size_t>(length));
                l.text[length] = '\0';
                // Sequentially consistent, so a producer that then finds the
                // consumer asleep and a consumer that checks NextPublished
                // before sleeping cannot both miss each other.
                slot.turn.store(freeTurn + 1, std::memory_order_seq_cst);
                return true;
            }
            // head now holds the current claim position; try that one.
        } else if (turn < freeTurn) {
            // The slot still holds (or is handing out) the line of the lap
            // before: full, unless the head moved meanwhile.
            const uint64_t now = m_head.load(std::memory_order_relaxed);
            if (now == head) return false;
            head = now;
        } else {
            // Another producer claimed this position already.
            head = m_head.load(std::memory_order_relaxed);
        }
    }
}

bool CMrTraceRing::Pop(MrTraceLine* out) {
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    MrTraceSlot& slot = m_slots[tail & m_mask];
    const uint64_t fullTurn = Lap(tail) * 2 + 1;
    if (slot.turn.load(std::memory_order_acquire) != fullTurn) return false;
    const MrTraceLine& l = slot.line;
    out->level = l.level;
    out->length = l.length;
    out->time = l.time;
    std::memcpy(out->module, l.module, sizeof out->module);
    std::memcpy(out->text, l.text, static_cast<std::size_t>(l.length) + 1);
    slot.turn.store(fullTurn + 1, std::memory_order_release);
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

bool CMrTraceRing::NextPublished() const {
    const uint64_t tail = m_tail.load(std::memory_order_acquire);
    return m_slots[tail & m_mask].turn.load(std::memory_order_seq_cst) == Lap(tail) * 2 + 1;
}
