/*
 * Turns one Opus payload into single-frame packets and hands each to the caller's callback in
 * stream order. Repacketize parses the payload, checks its total length against the configured
 * limit, then numbers the frames through the shared m_numbering state, which also decides whether
 * a copy of the preceding frame is worth sending. Initialize sets the clock rate that timestamps
 * are counted in and restarts the numbering. ClassifyPayload parses in the same way but leaves the
 * numbering alone.
 */
#include "qixaecodec/QixAEOpusRepacketizer.h"

#include <opus/opus.h>

#include <cstring>

#include "qixaecodec/QixAECodecTrace.h"
#include "qixaecodec/QixAEOpusPacket.h"

CQixAEOpusRepacketizer::CQixAEOpusRepacketizer(int payloadType, uint8_t version)
    : m_nPayloadType(payloadType), m_byVersion(version) {}

int CQixAEOpusRepacketizer::Initialize(tagQixAERepacketizerConfig config) {
    // The shortest Opus frame lasts 2.5 ms, 1/400 s, so a multiple of 400 keeps frame samples
    // whole: 48000 gives 120, 8000 gives 20.
    if (config.nClockRate == 0 || config.nClockRate % 400 != 0 || config.nMaxPacketMs == 0)
        return AUDIOCODEC_ERROR_INVALIDARG;
    m_config = config;
    m_bInitialized = true;
    m_numbering.Reset();
    return AUDIOCODEC_OK;
}

int CQixAEOpusRepacketizer::Repacketize(uint32_t /*csi*/, uint32_t ssrc, uint16_t sequence,
                                        uint32_t timestamp, uint32_t len, const uint8_t* payload,
                                        uint64_t /*arrivalMs*/,
                                        const QixAERepacketizeCallback& callback) {
    if (!payload || len == 0 || !callback) return AUDIOCODEC_ERROR_INVALIDARG;
    if (len > 0x7FFF) return AUDIOCODEC_ERROR_BAD_PACKET;
    unsigned char toc = 0;
    // An Opus packet holds at most 120 ms, so 48 frames of 2.5 ms is the most the parser can
    // return.
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    int n = opus_packet_parse(payload, static_cast<opus_int32>(len), &toc, frames, sizes, nullptr);
    if (n <= 0) return AUDIOCODEC_ERROR_BAD_PACKET;
    const int spf = qixae_opus_toc_frame_samples(toc, static_cast<int>(m_config.nClockRate));
    // Whole packet length checked in 48 kHz samples (2.5 ms frames are not whole ms).
    if (static_cast<uint64_t>(n) * qixae_opus_toc_frame_samples(toc, 48000) >
        static_cast<uint64_t>(m_config.nMaxPacketMs) * 48)
        return AUDIOCODEC_ERROR_BAD_PACKET;
    // Reached after the parse and length checks, so a refused packet leaves the numbering
    // untouched.
    m_numbering.Observe(ssrc);
    const uint16_t first = m_numbering.FirstSequence(sequence, n);
    // Clearing the two low bits removes the frame-count code and keeps config and stereo bit: 0x7B
    // becomes 0x78.
    const uint8_t singleToc = static_cast<uint8_t>(toc & 0xFC);  // code 0: one frame

    // Only for a missing frame of a running stream: nothing stands before the
    // first packet, and a frame already handed on must not be replaced.
    const uint16_t before = static_cast<uint16_t>(first - 1);
    if (m_bLbrrFrames && m_numbering.AnyHandedOn() && !m_numbering.HandedOnRecently(before) &&
        qixae_opus_frame_has_lbrr(toc, frames[0], sizes[0]) == 1) {
        tagQixAEOpusFrameExtra extra;
        extra.bLBRR = 1;
        m_frame[0] = singleToc;
        // The parser refuses frames above 1275 bytes, so TOC plus frame fits m_frame.
        std::memcpy(m_frame + 1, frames[0], sizes[0]);
        // The callback gets the whole first frame under the earlier number and timestamp, told
        // apart by bLBRR. This number is not marked as handed on.
        callback(m_frame, 1u + sizes[0], before,
                 timestamp - static_cast<uint32_t>(spf), m_byVersion, &extra);
    }
    for (int i = 0; i < n; ++i) {
        tagQixAEOpusFrameExtra extra;
        m_frame[0] = singleToc;
        std::memcpy(m_frame + 1, frames[i], sizes[i]);
        const uint16_t seq = static_cast<uint16_t>(first + i);
        m_numbering.MarkHandedOn(seq);
        // Each round overwrites m_frame, so the callback must use or copy the bytes before it
        // returns. With three frames in sequence 100 the numbers are 300, 301 and 302.
        callback(m_frame, 1u + sizes[i], seq, timestamp + static_cast<uint32_t>(spf) * i,
                 m_byVersion, &extra);
    }
    return AUDIOCODEC_OK;
}

int CQixAEOpusRepacketizer::SetPayloadType(int payloadType) {
    m_nPayloadType = payloadType;
    return AUDIOCODEC_OK;
}

int CQixAEOpusRepacketizer::GetPayloadType(int* payloadType) {
    if (!payloadType) return AUDIOCODEC_ERROR_POINTER;
    *payloadType = m_nPayloadType;
    return AUDIOCODEC_OK;
}

int CQixAEOpusRepacketizer::SetInputOption(int option, const void* value, uint32_t size) {
    if (!value || size < 1) return AUDIOCODEC_ERROR_INVALIDARG;
    // One byte is read whatever the size, and any nonzero value counts as 1.
    const uint8_t v = *static_cast<const uint8_t*>(value) ? 1 : 0;
    switch (option) {
        case kOptionDredAllowed: m_bDredAllowed = v; return AUDIOCODEC_OK;
        case kOptionLbrrFrames: m_bLbrrFrames = v; return AUDIOCODEC_OK;
        default: return AUDIOCODEC_ERROR_NOTIMPL;
    }
}

int CQixAEOpusRepacketizer::ClassifyPayload(const uint8_t* payload, uint32_t len) {
    // 1: the packet carries in-band FEC for the frame before it; 0: not.
    if (!payload || len == 0 || len > 0x7FFF) return AUDIOCODEC_ERROR_INVALIDARG;
    unsigned char toc = 0;
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    int n = opus_packet_parse(payload, static_cast<opus_int32>(len), &toc, frames, sizes, nullptr);
    if (n <= 0) return AUDIOCODEC_ERROR_BAD_PACKET;
    // In-band FEC describes the frame before its carrier, so the packet's first frame is the one
    // to ask.
    return qixae_opus_frame_has_lbrr(toc, frames[0], sizes[0]) == 1 ? 1 : 0;
}

int CQixAEOpusRepacketizer::GetVersion(uint8_t* version) {
    if (!version) return AUDIOCODEC_ERROR_POINTER;
    *version = m_byVersion;
    return AUDIOCODEC_OK;
}
