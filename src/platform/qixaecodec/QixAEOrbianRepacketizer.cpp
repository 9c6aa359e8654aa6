/*
 * Splits a received packet into its 20 ms records and hands each to the callback as if it had
 * arrived alone, with its own sequence number and timestamp. Copies go first, and only where their
 * frame has not been handed on yet; primaries follow in time order. The numbering object carries
 * what was handed on from one packet to the next, and Initialize resets it.
 */
#include "qixaecodec/QixAEOrbianRepacketizer.h"

#include "qixaecodec/QixAEOrbianPacket.h"

CQixAEOrbianRepacketizer::CQixAEOrbianRepacketizer(int payloadType, uint8_t version)
    : m_nPayloadType(payloadType), m_byVersion(version) {}

int CQixAEOrbianRepacketizer::Initialize(tagQixAERepacketizerConfig config) {
    // A multiple of 50 makes 20 ms a whole number of ticks: 16000 gives 320. A refused config
    // leaves the old one and the numbering in place.
    if (config.nClockRate == 0 || config.nClockRate % 50 != 0 || config.nMaxPacketMs == 0)
        return AUDIOCODEC_ERROR_INVALIDARG;
    m_config = config;
    m_numbering.Reset();
    return AUDIOCODEC_OK;
}

int CQixAEOrbianRepacketizer::Repacketize(uint32_t /*csi*/, uint32_t ssrc, uint16_t sequence,
                                          uint32_t timestamp, uint32_t len, const uint8_t* payload,
                                          uint64_t /*arrivalMs*/,
                                          const QixAERepacketizeCallback& callback) {
    if (!payload || len == 0 || !callback) return AUDIOCODEC_ERROR_INVALIDARG;
    QixAEOrbianPacketView v;
    if (qixae_orbian_split(payload, len, &v) != AUDIOCODEC_OK) return AUDIOCODEC_ERROR_BAD_PACKET;
    // Only primaries count towards the limit: six of them are 120 ms, whatever copies come along.
    if (static_cast<uint32_t>(v.primaries) * kQixAEOrbianFrameMs > m_config.nMaxPacketMs)
        return AUDIOCODEC_ERROR_BAD_PACKET;
    m_numbering.Observe(ssrc);
    const uint32_t frameTicks = m_config.nClockRate / (1000 / kQixAEOrbianFrameMs);
    // Nothing stands before a stream's first packet.
    const bool copies = m_bCopies && m_numbering.AnyHandedOn();
    const uint16_t first = m_numbering.FirstSequence(sequence, v.primaries);
    for (int r = 0; r < v.copies; ++r) {
        const int j = v.copies - r;  // oldest first
        // With first = 100 and two copies, j runs 2, 1 and gives 98 and 99, at 640 and 320 ticks
        // before timestamp for a 16000 clock. The cast wraps below 0 to 65535.
        const uint16_t seq = static_cast<uint16_t>(first - j);
        if (!copies || m_numbering.HandedOnRecently(seq)) continue;
        m_numbering.MarkHandedOn(seq);
        // The record pointer lies inside payload, so it lives no longer than the caller's buffer.
        callback(v.records[r], v.bytes[r], seq, timestamp - frameTicks * static_cast<uint32_t>(j), m_byVersion,
                 nullptr);
    }
    for (int i = 0; i < v.primaries; ++i) {
        const uint16_t seq = static_cast<uint16_t>(first + i);
        m_numbering.MarkHandedOn(seq);
        callback(v.records[v.copies + i], v.bytes[v.copies + i], seq,
                 timestamp + frameTicks * static_cast<uint32_t>(i), m_byVersion, nullptr);
    }
    return AUDIOCODEC_OK;
}

int CQixAEOrbianRepacketizer::SetPayloadType(int payloadType) {
    m_nPayloadType = payloadType;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianRepacketizer::GetPayloadType(int* payloadType) {
    if (!payloadType) return AUDIOCODEC_ERROR_POINTER;
    *payloadType = m_nPayloadType;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianRepacketizer::SetInputOption(int option, const void* value, uint32_t size) {
    if (!value || size < 1) return AUDIOCODEC_ERROR_INVALIDARG;
    // Only the first byte of value is looked at, whatever size says; any nonzero byte counts as
    // on.
    const uint8_t v = *static_cast<const uint8_t*>(value) ? 1 : 0;
    switch (option) {
        case kOptionDredAllowed: m_bDredAllowed = v; return AUDIOCODEC_OK;
        case kOptionCopies: m_bCopies = v; return AUDIOCODEC_OK;
        default: return AUDIOCODEC_ERROR_NOTIMPL;
    }
}

// Gives 1 for a packet with copies and 0 for one without, and leaves the numbering untouched.
int CQixAEOrbianRepacketizer::ClassifyPayload(const uint8_t* payload, uint32_t len) {
    if (!payload || len == 0) return AUDIOCODEC_ERROR_INVALIDARG;
    QixAEOrbianPacketView v;
    if (qixae_orbian_split(payload, len, &v) != AUDIOCODEC_OK) return AUDIOCODEC_ERROR_BAD_PACKET;
    return v.copies > 0 ? 1 : 0;
}

int CQixAEOrbianRepacketizer::GetVersion(uint8_t* version) {
    if (!version) return AUDIOCODEC_ERROR_POINTER;
    *version = m_byVersion;
    return AUDIOCODEC_OK;
}
