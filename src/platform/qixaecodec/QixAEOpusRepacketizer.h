#pragma once
// Splits an Opus RTP payload (TOC codes 0 to 3) into single-frame packets,
// one callback each. Frame numbering (see README): with k frames in the
// packet of RTP sequence s, frame i gets sequence s*k + i (mod 2^16) and
// timestamp ts + i * frame samples. When the first frame carries in-band FEC
// data and the frame before the packet has not come (lost or late), one more
// callback rebuilds that frame (sequence s*k - 1, LBRR flag set). The jitter
// buffer keeps the later of two frames with one timestamp, so a record for a
// frame it already holds would replace the real frame with its FEC copy.
// "Has not come" means it is not among the last 512 frame numbers handed on,
// counted in hand-on order (a far jump in numbering forgets nothing recent).
// Internal: made by CreateQixAERepacketizerInstance; used from one thread at a
// time (the network thread); Repacketize and ClassifyPayload allocate nothing.
#include <cstdint>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAEFrameNumbering.h"

class CQixAEOpusRepacketizer : public IQixAERepacketizer {
public:
    CQixAEOpusRepacketizer(int payloadType, uint8_t version);

    int Initialize(tagQixAERepacketizerConfig config) override;
    int Repacketize(uint32_t csi, uint32_t ssrc, uint16_t sequence, uint32_t timestamp,
                    uint32_t len, const uint8_t* payload, uint64_t arrivalMs,
                    const QixAERepacketizeCallback& callback) override;
    int SetPayloadType(int payloadType) override;
    int GetPayloadType(int* payloadType) override;
    int SetInputOption(int option, const void* value, uint32_t size) override;
    int ClassifyPayload(const uint8_t* payload, uint32_t len) override;
    int GetVersion(uint8_t* version) override;

    // Input options.
    static constexpr int kOptionDredAllowed = 1;  // u8; stored, inert (no DRED here)
    static constexpr int kOptionLbrrFrames = 2;   // u8; the extra LBRR callback, on by default

private:
    int m_nPayloadType;
    uint8_t m_byVersion;
    tagQixAERepacketizerConfig m_config{5000, 48000, 20, 120, 1};
    bool m_bInitialized = false;
    uint8_t m_bDredAllowed = 0;
    uint8_t m_bLbrrFrames = 1;
    CQixAEFrameNumbering m_numbering;
    uint8_t m_frame[1 + 1275];  // one single-frame packet
};
