#pragma once
// The engine's wall-clock milliseconds, kept in 32 bits (they wrap after
// about 49 days; callers compare differences). Follows the moru wall clock,
// so tests drive it with mr_set_mock_wall_time.
//
// Threads: any; no lock, no allocation.
//
//   const uint32_t startMs = qixengine::WallClockMs();
#include <cstdint>

#include "moru/MrTime.h"

namespace qixengine {

inline uint32_t WallClockMs() {
    const MrWallTime t = mr_get_wall_time();
    return static_cast<uint32_t>(static_cast<uint64_t>(t.sec) * 1000u + static_cast<uint64_t>(t.usec) / 1000u);
}

}  // namespace qixengine
