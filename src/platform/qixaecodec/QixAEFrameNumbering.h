#pragma once
// Frame numbering of split packets and the memory of frames handed on, shared
// by the repacketizers. With k frames in the packet of RTP sequence s, frame i
// gets s*k + i (mod 2^16): 2^16 * k wraps to 0, so the run stays continuous
// across the RTP sequence wrap. A change of k re-bases at that packet so the
// numbers go on without a jump; a new SSRC starts afresh.
//
// The memory holds the last kRecentFrames numbers handed on, in hand-on order
// (not by number): a packet far away in numbering forgets nothing recent. A
// repacketizer asks it before handing on a frame rebuilt from redundancy, as
// the jitter buffer keeps the later of two frames with one timestamp.
//
// Threads: one repacketizer's, used from one thread at a time; no allocation.
//
//   numbering.Observe(ssrc);
//   uint16_t first = numbering.FirstSequence(rtpSeq, k);
//   if (!numbering.HandedOnRecently(first - 1)) { ... }
//   numbering.MarkHandedOn(first);
#include <cstdint>

class CQixAEFrameNumbering {
public:
    // 5 s of 10 ms frames, the shortest that carry redundancy.
    static constexpr int kRecentFrames = 512;

    // Forgets the numbering base and the memory (a new stream).
    void Reset();
    // Starts afresh when ssrc differs from the last packet's.
    void Observe(uint32_t ssrc);
    // Number of the first frame of a packet of `frames` frames.
    uint16_t FirstSequence(uint16_t rtpSeq, int frames);

    void MarkHandedOn(uint16_t seq);
    bool HandedOnRecently(uint16_t seq) const;
    // False before the first frame of a stream has been handed on.
    bool AnyHandedOn() const { return m_nRecent > 0; }

private:
    uint32_t m_dwSSRC = 0;
    bool m_bHaveBase = false;
    int m_nFramesPerPacket = 0;
    uint16_t m_wBaseRtpSeq = 0;
    uint16_t m_wBaseFrameSeq = 0;
    uint16_t m_recent[kRecentFrames] = {};
    int m_nRecent = 0;      // entries in use
    int m_nRecentNext = 0;  // slot the next frame number goes to
};
