#pragma once
// The face of the loopback codec record channel (the send channel that
// encodes shared content audio as its own stream) as the share channel uses
// it. The codec channel of the network subsystem will implement it; until it
// lands the engine installs no factory, the share channel holds no codec
// channel and its frames are metered and dropped ("no encoder").
//
// Threads:
//  1. SetSendCodec, Start, Stop, SetDumpEnable, UpdateSSRC and destruction:
//     the engine's control thread (Start and SetDumpEnable also from the
//     sharing capture thread inside the share channel's ConfigProcessing).
//  2. GetStatus and OnCaptureData: the sharing capture I/O thread, once per
//     10 ms frame; an implementation must not allocate beyond pooled blocks
//     or wait on a lock there.
//
// Ownership: the share channel owns the object the factory makes and deletes
// it in UnInit. OnCaptureData takes a reference of its own on the block; the
// caller keeps and later drops its reference.
//
//   channel.SetLoopbackRecordChannelFactory(
//       [](int id, const QixWaveFormat& f, int flag, uint32_t cid, const char* name) {
//           return new MyLoopbackSender(id, f, flag, cid, name); },
//       ulmarin::QixAeCodecEnumeration{QixAEGetSupportedCodecNum, EnumerateQixAECodec});
#include <cstdint>
#include <functional>

#include "foundation/QixWaveFormat.h"
#include "qixaecodec/QixAECodec.h"

class CQixAeMediaBlock;

namespace ulmarin {

class IQixAeLoopbackRecordChannel {
public:
    static constexpr int kStatusStarted = 1;

    virtual ~IQixAeLoopbackRecordChannel() = default;

    // The codec descriptor to encode with (copied); the flag is the
    // channel's "apply at once" switch (the share channel passes false).
    virtual int SetSendCodec(const tagQixAECodecInst& codec, bool immediately) = 0;
    // Starting a started channel is harmless (0 or its own refusal).
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // kStatusStarted (1) while started.
    virtual int GetStatus() = 0;
    // Queues one 10 ms block of 16-bit PCM for encoding; `index` 0.
    virtual int OnCaptureData(int index, CQixAeMediaBlock* block) = 0;
    virtual void SetDumpEnable(bool enable) = 0;
    virtual void UpdateSSRC(uint32_t ssrc) = 0;
};

// Makes the codec channel: (channel id, PCM format handed in, flag, call id,
// name). Null when it cannot.
using LoopbackRecordChannelFactory =
    std::function<IQixAeLoopbackRecordChannel*(int id, const QixWaveFormat& format, int flag, uint32_t callId,
                                               const char* name)>;

// The codec library's enumeration, handed in by the engine with the factory
// (the channel library does not link the codec library).
struct QixAeCodecEnumeration {
    int (*count)(int* count) = nullptr;
    int (*enumerate)(tagQixAECodecInst* out, int index) = nullptr;
};

}  // namespace ulmarin
