#pragma once
// The jitter buffer's decisions: when to reset, which packets to drop (old
// session, late by sequence or timestamp, gateway silence), WebRTC comfort
// noise, when play-out may start or skip a gap, when a held DTX packet
// leaves, when to re-buffer, and the concealment and active-speech timing
// of what was played.
//
// Rules:
//  1. Used only by the owning buffer, under its lock, on whichever thread
//     holds it (input road, output road, queries).
//  2. The rules change the shared state and count into the statistics; they
//     never reset the buffer themselves: NeedReset returns what to reset and
//     the buffer does it.
//  3. Nothing allocates; level-4 traces build their text only when enabled.
#include <cstdint>

#include "jitterbuffer/AudioJitterBufferStatistics.h"
#include "jitterbuffer/JitterBufferState.h"
#include "jitterbuffer/JitterBufferTrace.h"
#include "jitterbuffer/QixAERTPSample.h"

namespace audio_jitter_buffer {

class AudioJitterBufferRules {
public:
    enum class ResetDecision {
        kNone,
        kResetPolicy,               // restart the delay policy only
        kResetBuffer,               // Reset() the buffer
        kResetBufferKeepPlayState,  // Reset() but keep m_bHasPlayed
    };

    AudioJitterBufferRules(JitterBufferState& state, AudioJitterBufferStatistics& stats, JitterBufferTraceTag tag)
        : m_s(state), m_stats(stats), m_tag(tag) {}
    AudioJitterBufferRules(const AudioJitterBufferRules&) = delete;
    AudioJitterBufferRules& operator=(const AudioJitterBufferRules&) = delete;

    // Input road.
    ResetDecision NeedReset(uint16_t sequence, uint32_t timestamp, uint32_t csi, uint32_t ssrc, uint32_t now);
    bool DropPacketFromOldActiveSession(uint32_t csi, uint32_t ssrc, uint16_t sequence, uint32_t now);
    bool DropLaterByRtpSequence(uint16_t sequence);
    bool DropLaterByRtpTimestamp(uint32_t timestamp);
    bool IsCngFromWebrtcClient(uint16_t sequence, uint32_t timestamp, uint32_t payloadLength) const;
    // True when the sample is to be stored (not a fourth silent gateway packet in a row).
    bool DropSilentPacketFromGateway(const CQixAERTPSample* sample);

    // Output road.
    void CheckShouldPlayed(uint32_t now, const CQixAERTPSample* first, int delta);
    bool ShouldRemoveDTXPacket(uint32_t now, CQixAERTPSample* sample);
    void CheckAndAdvanceLastPlaySequence(uint16_t sequence);
    void CheckAndReBuffer();
    void UpdateConcealmentInfo(uint16_t sequence, uint32_t ssrc);
    void CalculateActiveSpeechTime();
    void CalculateActiveSpeechConcealedTime(uint32_t now);

    // True when a Start at `now` follows a Stop by 2001 ms or more; clears the stop.
    bool StartSinceLastStop(uint32_t now);
    // Counts n packets dropped late outside the buffer; returns n.
    int UpdateDropStatByPacketLater(int n);
    void CalculateSilenceFromGatewayNum();

private:
    JitterBufferState& m_s;
    AudioJitterBufferStatistics& m_stats;
    JitterBufferTraceTag m_tag;
};

}  // namespace audio_jitter_buffer
