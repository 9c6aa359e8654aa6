#include "device/IpcRing.h"

#include <initializer_list>

namespace ipc {
namespace {

int32_t Load(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
void Store(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }
int32_t Exchange(int32_t* p, int32_t v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
bool Cas(int32_t* p, int32_t expected, int32_t desired) {
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

void ring::Attach(uint8_t* base, uint32_t nodes, std::size_t slot_size) {
    m_base = base;
    m_nodes = nodes;
    m_slotSize = slot_size;
}

void ring::Detach() {
    m_base = nullptr;
    m_nodes = 0;
    m_slotSize = 0;
}

void ring::Initialize() {
    const int32_t n = static_cast<int32_t>(m_nodes);
    for (int32_t i = 0; i < n; ++i) {
        Store(NextWord(i), i + 1 < n ? i + 1 : -1);
        Store(PrevWord(i), i - 1);
        Store(SlotWord(i), i);
    }
    Store(HeadWord(kFree), 0);
    Store(TailWord(kFree), n - 1);
    Store(BusyWord(kFree), 0);
    Store(HeadWord(kFilled), -1);
    Store(TailWord(kFilled), -1);
    Store(BusyWord(kFilled), 0);
}

bool ring::Validate() const {
    for (List l : {kFree, kFilled}) {
        if (!InRange(Load(HeadWord(l))) || !InRange(Load(TailWord(l)))) return false;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(m_nodes); ++i) {
        if (!InRange(Load(NextWord(i))) || Load(SlotWord(i)) != i) return false;
    }
    return true;
}

ring::Result ring::Take(List list, int32_t* node) {
    if (m_base == nullptr) return kEmpty;
    int32_t* head = HeadWord(list);
    int32_t* tail = TailWord(list);
    Result result = kEmpty;
    const int32_t h = Load(head);
    if (h == -1) return kEmpty;
    if (!InRange(h)) return kCorrupt;
    const int32_t next = Load(NextWord(h));
    if (!InRange(next)) return kCorrupt;
    if (next == -1) {
        // h looks like the last node: claim the tail first, so an appender
        // that comes now sees an empty list and sets the head itself.
        if (Cas(tail, h, -1)) {
            Cas(head, h, -1);  // fails only when that appender already set it
            result = kOk;
        } else if (!InRange(Load(tail))) {
            return kCorrupt;
        }
        // else: an append is linking behind h; h is found on the next try.
    } else if (Cas(head, h, next)) {
        result = kOk;
    }
    Store(BusyWord(list), 0);
    if (result == kOk) *node = h;
    return result;
}

ring::Result ring::Append(List list, int32_t node) {
    if (m_base == nullptr || node < 0 || node >= static_cast<int32_t>(m_nodes)) return kCorrupt;
    Store(NextWord(node), -1);
    const int32_t t = Exchange(TailWord(list), node);
    if (!InRange(t) || t == node) {
        Store(BusyWord(list), 0);
        return kCorrupt;
    }
    Store(PrevWord(node), t);
    if (t == -1) {
        Store(HeadWord(list), node);
    } else {
        Store(NextWord(t), node);
    }
    Store(BusyWord(list), 0);
    return kOk;
}

uint8_t* ring::Slot(int32_t node) const {
    if (m_base == nullptr || node < 0 || node >= static_cast<int32_t>(m_nodes)) return nullptr;
    return m_base + 24 + 12 * static_cast<std::size_t>(m_nodes) + static_cast<std::size_t>(node) * m_slotSize;
}

int32_t ring::Head(List list) const { return m_base ? Load(HeadWord(list)) : -1; }
int32_t ring::Tail(List list) const { return m_base ? Load(TailWord(list)) : -1; }
int32_t ring::Next(int32_t node) const {
    return (m_base && node >= 0 && node < static_cast<int32_t>(m_nodes)) ? Load(NextWord(node)) : -1;
}

void ring::PokeWord(std::size_t byte_offset, int32_t value) {
    if (m_base == nullptr || byte_offset % 4 != 0 || byte_offset >= 24 + 12 * static_cast<std::size_t>(m_nodes)) return;
    Store(Word(byte_offset), value);
}

}  // namespace ipc
