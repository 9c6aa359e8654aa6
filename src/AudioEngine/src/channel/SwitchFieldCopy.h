#pragma once
// Field copies between a channel's switch record and the share copy it keeps
// for control-side readers. Each channel lists its field pairs once (record
// field first) and walks them in either direction, so the two directions
// cannot drift apart. Numbers convert as assignments do (a bool becomes 0/1,
// a byte becomes true when not 0); fixed texts are copied whole, at the size
// of the record's field. Control threads only (inside the record's write or
// at construction).
#include <cstring>
#include <type_traits>

namespace ulmarin {

struct SwitchToRecord {
    template <class R, class S>
    void operator()(R& rec, const S& share) const {
        if constexpr (std::is_array_v<R>) {
            std::memcpy(rec, share, sizeof rec);
        } else {
            rec = static_cast<R>(share);
        }
    }
};

struct SwitchToShare {
    template <class R, class S>
    void operator()(const R& rec, S& share) const {
        if constexpr (std::is_array_v<R>) {
            std::memcpy(share, rec, sizeof rec);
        } else {
            share = static_cast<S>(rec);
        }
    }
};

}  // namespace ulmarin
