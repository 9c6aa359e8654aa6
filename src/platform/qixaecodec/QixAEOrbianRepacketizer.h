#pragma once
// Splits a neural-codec RTP payload (QixAEOrbianPacket.h) into its frame
// records, one callback each, in time order: the copies first (oldest
// first), then the primaries. Numbering as for Opus (QixAEFrameNumbering.h):
// primary i of the packet (s, ts) with K primaries gets s*K + i and
// ts + i * F, copy j (the frame j before the first primary) s*K - j and
// ts - j * F, F being 20 ms at the RTP clock. A copy is handed on only when
// its frame has not been handed on in this stream (the jitter buffer keeps the
// later of two frames with one timestamp, so it would replace the frame), and
// never from a stream's first packet; a primary is always handed on, so one
// that comes after its copy replaces it. The callback's extra pointer is null.
// Internal: made by CreateQixAERepacketizerInstance (105, 106) while the
// neural codec's entry points are registered; used from one thread at a time
// (the network thread); Repacketize and ClassifyPayload allocate nothing.
#include <cstdint>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAEFrameNumbering.h"

class CQixAEOrbianRepacketizer : public IQixAERepacketizer {
public:
    CQixAEOrbianRepacketizer(int payloadType, uint8_t version);

    int Initialize(tagQixAERepacketizerConfig config) override;
    int Repacketize(uint32_t csi, uint32_t ssrc, uint16_t sequence, uint32_t timestamp,
                    uint32_t len, const uint8_t* payload, uint64_t arrivalMs,
                    const QixAERepacketizeCallback& callback) override;
    int SetPayloadType(int payloadType) override;
    int GetPayloadType(int* payloadType) override;
    int SetInputOption(int option, const void* value, uint32_t size) override;
    // 1 for a packet with copies, 0 without, AUDIOCODEC_ERROR_* when malformed.
    int ClassifyPayload(const uint8_t* payload, uint32_t len) override;
    int GetVersion(uint8_t* version) override;

    // Input options (u8).
    static constexpr int kOptionDredAllowed = 1;  // stored, inert
    static constexpr int kOptionCopies = 2;       // hand on copies; on by default

private:
    int m_nPayloadType;
    uint8_t m_byVersion;
    tagQixAERepacketizerConfig m_config{5000, 48000, 20, 120, 1};
    uint8_t m_bDredAllowed = 0;
    uint8_t m_bCopies = 1;
    CQixAEFrameNumbering m_numbering;
};
