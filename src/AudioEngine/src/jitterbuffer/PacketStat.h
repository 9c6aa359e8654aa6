#pragma once
// Packet counters of one stream: received, lost in the network and dropped by
// the buffer for each reason. A plain record: its owner's lock (the jitter
// buffer's) guards it.
#include <cstdint>
#include <string>

class CMrTextFormator;

namespace audio_jitter_buffer {

struct PacketStat {
    uint64_t ulTotalCount = 0;
    int64_t byNetwork = 0;  // may go negative when reordered packets fill a gap
    uint64_t JitterBufferLost = 0;
    uint64_t byLate = 0;
    uint64_t byOverflow = 0;
    uint64_t byEmpty = 0;
    uint64_t byOthers = 0;

    void Reset() { *this = PacketStat(); }
    // "<prefix>: ulTotalCount:.., dropByReasons: byNetwork:.., ..."
    std::string ToStr(const std::string& prefix) const;
    void WriteTo(CMrTextFormator& f, const char* prefix) const;
};

PacketStat operator-(const PacketStat& a, const PacketStat& b);

}  // namespace audio_jitter_buffer
