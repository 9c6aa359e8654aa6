#pragma once
// Change marks that carry settings from a control thread to an I/O thread.
//
// The writer stores the values first and raises the mark last (release); the
// reader takes the mark (acquire) before it reads the values. The marks are
// single bytes inside plain records that are copied whole (the per-stage
// share), so they are accessed through these atomic helpers rather than
// being std::atomic members. Real-time safe: one atomic byte access.
// Raising, clearing and taking are sequentially consistent: with the switch
// records' write counts (QixAeSharedRecord::WrittenSince) they are one order,
// so a reader that cleared a mark raised after a record write it did not
// read learns of that write.
#include <cstdint>
#include <initializer_list>

namespace ulmarin {

inline void RaiseMark(uint8_t& mark) { __atomic_store_n(&mark, static_cast<uint8_t>(1), __ATOMIC_SEQ_CST); }
inline void ClearMark(uint8_t& mark) { __atomic_store_n(&mark, static_cast<uint8_t>(0), __ATOMIC_SEQ_CST); }
inline bool IsMarkRaised(const uint8_t& mark) { return __atomic_load_n(&mark, __ATOMIC_ACQUIRE) != 0; }
// Raises each mark of the list (a configuration pass that took them with a
// switch record older than a write that began meanwhile leaves them for the
// next pass).
inline void RaiseMarks(std::initializer_list<uint8_t*> marks) {
    for (uint8_t* m : marks) RaiseMark(*m);
}
// Clears the mark and returns whether it was raised.
inline bool TakeMark(uint8_t& mark) {
    return __atomic_exchange_n(&mark, static_cast<uint8_t>(0), __ATOMIC_SEQ_CST) != 0;
}

}  // namespace ulmarin
