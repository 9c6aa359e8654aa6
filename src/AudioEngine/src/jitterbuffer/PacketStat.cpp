#include "jitterbuffer/PacketStat.h"

#include <sstream>

namespace audio_jitter_buffer {

PacketStat operator-(const PacketStat& a, const PacketStat& b) {
    PacketStat d;
    d.ulTotalCount = a.ulTotalCount - b.ulTotalCount;
    d.byNetwork = static_cast<int64_t>(static_cast<uint64_t>(a.byNetwork) - static_cast<uint64_t>(b.byNetwork));
    d.JitterBufferLost = a.JitterBufferLost - b.JitterBufferLost;
    d.byLate = a.byLate - b.byLate;
    d.byOverflow = a.byOverflow - b.byOverflow;
    d.byEmpty = a.byEmpty - b.byEmpty;
    d.byOthers = a.byOthers - b.byOthers;
    return d;
}

std::string PacketStat::ToStr(const std::string& prefix) const {
    std::ostringstream o;
    o << prefix << ": " << "ulTotalCount:" << ulTotalCount << ", dropByReasons: "
      << "byNetwork:" << (byNetwork < 0 ? 0 : byNetwork) << ", JitterBufferLost:" << JitterBufferLost
      << ", byOverflow:" << byOverflow << ", byEmpty:" << byEmpty << ", byLate:" << byLate;
    return o.str();
}

}  // namespace audio_jitter_buffer
