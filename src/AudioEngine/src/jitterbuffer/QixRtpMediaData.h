#pragma once
// One RTP audio packet as the engine and its caller exchange it: the header
// fields as numbers, a payload pointer that the record does not own, and the
// side information of both roads. The RTP header bytes are never part of it.
// Plain records: whoever fills one owns it and its payload; receivers copy
// what they keep (the jitter buffer copies the payload in InputPacket).
// Send road: each send channel owns one record and refills it for every
// packet it hands its transports (the fields marked "send" below); the
// others stay zero there. Receive road: the caller fills one per packet.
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
    uint32_t dwCaptureTick;   // sender's tick (ms) when the frame was encoded; send
    uint32_t dwTimestamp;     // RTP timestamp; send
    int8_t cMarker;           // RTP marker bit, 0 or 1; send: first speech packet after silence
    uint32_t dwPayloadLen;    // bytes; send
    uint8_t* pPayload;        // not owned; send: the channel's encode output
    uint32_t dwDurationMs;    // receive road only
    uint8_t byPayloadType;    // RTP payload type 0..127 (13 comfort noise); send
    uint64_t qwReserved1;
    uint16_t wSequence;       // send: advances only for packets sent
    uint32_t dwReserved2;
    uint32_t dwSSRC;          // send
    int64_t llClockDelta;     // sender capture time -> local tick, ms; 0 = unknown
    uint64_t ullCaptureTimeMs;  // sender clock, ms; 0 = unknown
    uint32_t dwAudioCsi;
    uint8_t bRetransmitted;
    uint8_t bVoiceActivity;   // 1 for speech; send
    uint8_t byAudioLevel : 7;  // -dBov, 127 = silence; send
    uint8_t byAudioLevelReserved : 1;
    uint8_t byPayloadVersion;  // codec variant with the payload type; send
    CollocatedSourcesSyncInfo syncInfo;  // send: cleared, filled in multi-microphone mode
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
