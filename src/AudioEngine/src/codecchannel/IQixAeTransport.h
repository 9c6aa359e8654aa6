#pragma once
// A send transport the caller registers on a send channel (the engine's
// AddSendTransport): it receives every RTP packet the channel produces as a
// QIX_RtpMediaData record and turns it into whatever goes on the wire.
//
// Rules:
//  1. SendRtpPacket is called on the send channel's encoder thread
//     ("a-enc-..."), synchronously, under the channel's transport lock, once
//     per packet and transport in the order the transports were added.
//  2. The record and its payload stay the channel's and are reused for the
//     next packet: a transport copies what it keeps before it returns.
//  3. A transport must not add or remove transports of the same channel from
//     inside SendRtpPacket. The result is ignored.
//  4. byPayloadType is the RTP payload type (0..127); dwTimestamp,
//     wSequence, dwSSRC and cMarker are the RTP header fields.
//
//   struct Udp : IQixAeTransport {
//       int SendRtpPacket(int, QIX_RtpMediaData* p) override { send(p); return 0; }
//   };
//   channel->AddTransport(&udp);
#include "jitterbuffer/QixRtpMediaData.h"

class IQixAeTransport {
public:
    virtual ~IQixAeTransport() = default;
    // channelId: the send channel's id (20 record, 2 stream, 22 share).
    virtual int SendRtpPacket(int channelId, QIX_RtpMediaData* packet) = 0;
};
