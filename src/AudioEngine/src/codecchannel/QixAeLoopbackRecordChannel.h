#pragma once
// The loopback send channel (CQixAeLoopbackRecordChannel): a send channel
// of type 3 that encodes shared content audio as its own stream. It differs
// from CQixAeRecordChannel only in its type, which the encoding pass asks
// for: the encoder follows the channel count of the blocks, no noise-removal
// dumps, and the "audiosharing-encoderdata" dump name. It is also the share
// channel's codec channel (ulmarin::IQixAeLoopbackRecordChannel).
//
// Threads: as CQixAeRecordChannel (the share channel's capture thread calls
// OnCaptureData; SetSendCodec, Start, Stop, SetDumpEnable and UpdateSSRC
// come from control threads and the share channel's ConfigProcessing).
//
// Ownership: the share channel owns the object its factory makes.
//
//   auto* ch = new CQixAeLoopbackRecordChannel(22, MakeQixWaveFormat(48000, 2, 16), 0, callId, "share");
//   ch->SetSendCodec(opus, false);
//   ch->Start();
#include "channel/IQixAeLoopbackRecordChannel.h"
#include "codecchannel/QixAeRecordChannel.h"

class CQixAeLoopbackRecordChannel : public CQixAeRecordChannel, public ulmarin::IQixAeLoopbackRecordChannel {
public:
    CQixAeLoopbackRecordChannel(int channelId, const QixWaveFormat& format, unsigned ssrc, unsigned callId,
                                const char* threadSuffix)
        : CQixAeRecordChannel(channelId, format, ssrc, callId, threadSuffix) {}
    // The encoder thread asks GetType: it ends before this class's part goes.
    ~CQixAeLoopbackRecordChannel() override { DestroyEncodeThread(); }

    uint32_t GetType() override { return kQixAeCodecChannelLoopbackRecord; }

    // ulmarin::IQixAeLoopbackRecordChannel.
    int SetSendCodec(const tagQixAECodecInst& codec, bool immediately) override {
        return CQixAeRecordChannel::SetSendCodec(codec, immediately);
    }
    int Start() override { return CQixAeRecordChannel::Start(); }
    int Stop() override { return CQixAeRecordChannel::Stop(); }
    int GetStatus() override { return CQixAeRecordChannel::GetStatus(); }
    using CQixAeRecordChannel::OnCaptureData;
    int OnCaptureData(int index, CQixAeMediaBlock* block) override {
        return CQixAeRecordChannel::OnCaptureData(index, block);
    }
    using CQixAeRecordChannel::SetDumpEnable;
    void SetDumpEnable(bool enable) override { CQixAeRecordChannel::SetDumpEnable(enable ? 1u : 0u); }
    void UpdateSSRC(uint32_t ssrc) override { CQixAeRecordChannel::UpdateSSRC(ssrc); }
};

// The share channel's factory: makes a loopback send channel.
ulmarin::IQixAeLoopbackRecordChannel* QixAeMakeLoopbackRecordChannel(int id, const QixWaveFormat& format, int flag,
                                                                    uint32_t callId, const char* name);
