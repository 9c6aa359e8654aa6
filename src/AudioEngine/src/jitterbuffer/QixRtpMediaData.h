#pragma once
// One RTP audio packet as the engine and its caller exchange it: the header
// fields as numbers, a payload pointer that the record does not own, and the
// side information of both roads. The RTP header bytes are never part of it.
// Plain records: whoever fills one owns it and its payload; receivers copy
// what they keep (the jitter buffer copies the payload in InputPacket).
#include <cstdint>
#include <memory>

#ifndef QIX_COLLOCATED_SOURCES_SYNC_INFO_DEFINED
#define QIX_COLLOCATED_SOURCES_SYNC_INFO_DEFINED
// Multi-microphone synchronisation of the send road: eight one-byte fields.
struct CollocatedSourcesSyncInfo {
    uint8_t byValid;
    uint8_t byGroupId;
    uint8_t byDeviceIndex;
    uint8_t byDeviceCount;
    uint8_t bySnrLevel;
    uint8_t byEnergyLevel;
    uint8_t byLeader;
    uint8_t byReserved;
};
#endif

struct QIX_RtpMediaData {
    uint32_t dwReserved0;
    uint32_t dwCaptureTick;   // sender's tick (ms) when the frame was encoded
    uint32_t dwTimestamp;     // RTP timestamp
    int8_t cMarker;           // RTP marker bit
    uint32_t dwPayloadLen;    // bytes
    uint8_t* pPayload;        // not owned
    uint32_t dwDurationMs;    // receive road only
    uint8_t byPayloadType;
    uint64_t qwReserved1;
    uint16_t wSequence;
    uint32_t dwReserved2;
    uint32_t dwSSRC;
    int64_t llClockDelta;     // sender capture time -> local tick, ms; 0 = unknown
    uint64_t ullCaptureTimeMs;  // sender clock, ms; 0 = unknown
    uint32_t dwAudioCsi;
    uint8_t bRetransmitted;
    uint8_t bVoiceActivity;
    uint8_t byAudioLevel : 7;  // -dBov, 127 = silence
    uint8_t byAudioLevelReserved : 1;
    uint8_t byPayloadVersion;
    CollocatedSourcesSyncInfo syncInfo;
    uint64_t qwReserved3;
    std::shared_ptr<void> pDredData;  // Opus deep-redundancy data, owned by the codec library
    int32_t nDredOffset;
    bool bLBRR;
    uint8_t bEncodeStateOk;  // send road only
};

#ifndef QIXAE_NETWORK_STAT_DEFINED
#define QIXAE_NETWORK_STAT_DEFINED
// Network figures the caller hands in with a received packet (20 bytes).
struct QIXAENetworkStat {
    float txH2HLoss;      // send-side host-to-host loss, 0.0 .. 1.0
    float rxH2HLoss;      // receive-side host-to-host loss
    uint8_t byFlag;
    uint8_t byRtxEnable;
    int32_t rttMs;
    uint32_t reportTimeMs;
};
static_assert(sizeof(QIXAENetworkStat) == 20, "network report is 20 bytes");
#endif
