/*
 * Subtracts, prints and formats packet counters. Subtracting an earlier snapshot from a later one
 * gives the counts between them, and ToStr is a string wrapper around WriteTo.
 */
#include "jitterbuffer/PacketStat.h"

#include "moru/MrTrace.h"

namespace audio_jitter_buffer {

PacketStat operator-(const PacketStat& a, const PacketStat& b) {
    PacketStat d;
    d.ulTotalCount = a.ulTotalCount - b.ulTotalCount;
    // Subtracting as unsigned keeps an overflowing difference defined. The result may be negative:
    // 2 - 5 gives -3.
    d.byNetwork = static_cast<int64_t>(static_cast<uint64_t>(a.byNetwork) - static_cast<uint64_t>(b.byNetwork));
    d.JitterBufferLost = a.JitterBufferLost - b.JitterBufferLost;
    d.byLate = a.byLate - b.byLate;
    d.byOverflow = a.byOverflow - b.byOverflow;
    d.byEmpty = a.byEmpty - b.byEmpty;
    d.byOthers = a.byOthers - b.byOthers;
    return d;
}

void PacketStat::WriteTo(CMrTextFormator& f, const char* prefix) const {
    f << prefix << ": " << "ulTotalCount:" << ulTotalCount << ", dropByReasons: "
      << "byNetwork:" << (byNetwork < 0 ? 0 : byNetwork) << ", JitterBufferLost:" << JitterBufferLost
      << ", byOverflow:" << byOverflow << ", byEmpty:" << byEmpty << ", byLate:" << byLate;
}

std::string PacketStat::ToStr(const std::string& prefix) const {
    char buf[512];
    CMrTextFormator f(buf, sizeof buf);
    WriteTo(f, prefix.c_str());
    return std::string(buf, static_cast<size_t>(f.tell()));
}

}  // namespace audio_jitter_buffer
