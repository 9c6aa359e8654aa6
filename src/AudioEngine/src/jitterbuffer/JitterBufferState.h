#pragma once
// The stream and play-out state of one jitter buffer: what the input road,
// the output road and the rules read and write together. A plain record;
// the buffer's lock guards all of it (the buffer holds it as a base, its
// rules by reference).
//
// Rules:
//  1. Read or written only while the owning buffer's lock is held.
//  2. The pointers at the end are views of parts the buffer owns; they are
//     null only when construction could not allocate them.
#include <cstdint>

#include "jitterbuffer/ActiveSessionInfo.h"
#include "jitterbuffer/AudioConcealmentInfo.h"
#include "jitterbuffer/JitterBufferConstants.h"
#include "jitterbuffer/policy/PlaySpeedEstimation.h"

class IQixJitterPolicy;

namespace audio_jitter_buffer {

class LevelControl;
class PacketCacheBase;

struct JitterBufferState {
    // Play position and start state.
    uint32_t m_ulBufferSeq = 0;          // extended sample sequence of the next insertion
    uint16_t m_usLastPlaySeq = 0;
    bool m_bHasPlayed = false;           // play-out may start (or go on)
    bool m_bFirstPlayed = false;         // a packet has been handed out since the last (re)start
    bool m_bBufferSeqStarted = false;
    uint32_t m_ulPLCCount = 0;           // frames concealed in a row
    uint32_t m_uPLCPacketCount = 0;      // FEC copies handed out since the last played packet
    uint32_t m_ulLastPlayTimestamp = 0xFFFFFFFFu;  // none yet
    uint32_t m_ulLastPlayTick = 0;
    uint32_t m_ulMapLastEstPlayTime = 0;
    bool m_bLastRtpSequenceValid = false;
    uint16_t m_ullastRtpSequence = 0;    // last sequence played, for late drops and gap counting
    uint32_t m_ulLastResetTC = 0;

    // Delay configuration (ms).
    int m_nMinDelay = kDefaultMinDelayMs;
    int m_nMaxDelay = kDefaultMaxDelayMs;
    int m_nAVSyncMaxDelay = kAvSyncMaxDelayMs;
    int m_nAdjustPlayTime = 0;           // -200..200
    uint32_t m_ulAverageDelay = static_cast<uint32_t>(kDefaultMinDelayMs);  // the policy's, per packet

    // Stream timing learnt from the packets.
    int m_nPayloadType = kPtNone;
    uint32_t m_ulTimestampInterval10ms = 10;
    uint32_t m_ulTimestampInterval100ms = 100;
    uint32_t m_ulFrameInterVal = 20;     // ms
    uint32_t m_ulFrameTimestampInterval = 20;

    // The previous packet received.
    uint32_t m_ulPreRecvFrameTC = 0;
    uint32_t m_ulPreRecvFrameTimestamp = 0;
    uint16_t m_usPreRecvFrameSeq = 0;
    uint16_t m_usPreRecvMaxFrameSeq = 0;
    uint16_t m_usMaxInsertSequence = 0;
    bool m_bPrevMarker = false;
    uint8_t m_ucPrevPayloadType = 250;   // none yet
    bool m_bPrevFrameIsCngFromWebrtc = false;
    bool m_bPrevFrameIsCng = false;
    uint32_t m_ulPrevPayloadSize = 0;
    uint32_t m_uTotalInputPacketCount = 0;

    // Sessions, stops and pauses.
    ActiveSessionInfo m_activeSession{500};
    ActiveSessionInfo m_previousSession{500};
    struct LastOutput {
        uint16_t sequence = 0;
        uint32_t csi = 0;
        uint32_t ssrc = 0;
        uint32_t tick = 0;
        uint32_t refTimestamp = 0;
    } m_lastOutput;
    uint32_t m_ulStopTick = 0;
    bool m_bPauseSincePrevPacket = false;
    uint32_t m_uSeenStopCount = 0;

    // Gateway silence.
    uint32_t m_uSilentFromGatewayCount = 0;
    uint32_t m_bSilentFromGateway = 0;

    // Active-speech concealment timing.
    uint32_t m_lastNoDataPlayTick = 0;
    uint32_t m_ulGapRecoveryTick = 0;
    int m_nSpeechState = 0;
    bool m_bOpusFecFlag = false;

    // A/V sync.
    int m_nAdjustmentTimeForAVSync = 0;
    uint32_t m_ulAvSyncDtxTick = 0;
    int m_nAvSyncOffsetMs = 0;
    signed char m_cAvSyncAction = 0;
    signed char m_cAvSyncStep = 0;
    uint32_t m_nAvSyncSpeedCount = 0;
    uint32_t m_ulAvSyncSmoothedLength = 0;

    // Feature switches.
    bool enableDelayEstimation = true;
    bool enableCacheByRtpTimestamp = true;
    bool m_bCacheModeSwitched = false;
    bool m_bOptimizeDelay = false;
    bool m_bReviseSlowDown = false;
    bool m_bMultiMicProximityGroup = false;
    bool m_bEnableRxDTXForG711 = false;
    bool m_bEnablePLCForGateway = false;
    bool m_bAudioWaitVideoSync = false;
    bool m_bPlaybackCNGFlag = true;

    // Play speed and delay reduction.
    PlaySpeedEstimation m_playSpeedEstimation;
    uint32_t m_ulLastInputBurstTC = 0;   // set by the one-second step
    uint32_t m_ulReduceDelayTicks = 0;
    uint32_t m_ulReduceDelayWindowSeconds = kReduceDelayWindowSeconds;
    ReduceJBDelayMetricsTag m_reduceDelayMetrics;

    // The buffer's concealment record; the buffer's lock serialises it.
    AudioConcealmentInfo m_concealmentInfo{AudioConcealmentInfo::Locking::ByOwner};

    // Views of parts the buffer owns.
    PacketCacheBase* m_packetCache = nullptr;  // the active cache
    IQixJitterPolicy* m_pActivePolicy = nullptr;
    LevelControl* m_levelControl = nullptr;

    uint32_t UnitsPerMs() const { return m_ulTimestampInterval10ms * 100 / 1000; }
};

}  // namespace audio_jitter_buffer
