#pragma once
// A second, unprocessed capture stream: the capture engine hands 16-bit PCM
// chunks to this channel, which cuts them into 10 ms frames, meters their
// level (a trace line every 500 frames) and hands each frame as a pooled
// 16-bit media block to its codec record channel (channel id 2, "stream").
// No echo cancellation, no gain control, no bus snapshot.
//
// Threads:
//  1. Construction, Init, UnInit, Start, Stop, the setters and InitTavConfig:
//     the engine's control thread.
//  2. OnCaptureData: the capture I/O thread; no allocation beyond pooled
//     blocks, no lock; settings arrive through the channel base's marks.
//
// The codec record channel (CQixAeRecordChannel, id 2, "stream") is made in
// Init, started and stopped with this channel and deleted in UnInit; mute,
// volume and the SSRC reach it.
//
// Ownership: the bus service stays the caller's; the channel owns its stream
// adapter.
//
//   ulmarin::AudioStreamEncodeChannelImpl ch(48000, &bus, varod);
//   ch.Init(); ch.Start();
//   // capture thread: ch.OnCaptureData(pcm, 480, 48000);
#include <cstdint>
#include <memory>

#include "channel/AudioChannelImpl.h"
#include "channel/AudioLevelUpdate.h"
#include "channel/ICaptureReceiver.h"
#include "foundation/AeTrace.h"
#include "stovara/TavConfigHelper.h"

class CQixAeRecordChannel;

namespace ulmarin {

struct AudioBusService;
class AudioStreamAdapter;
class Varod;

class AudioStreamEncodeChannelImpl : public AudioChannelImpl, public ICaptureReceiver {
public:
    static constexpr int kCodecChannelId = 2;

    // sampleRate: Hz; frame_size as the record channel's (rate / 100 for the
    // supported rates, else 0: no frames).
    AudioStreamEncodeChannelImpl(uint32_t sampleRate, AudioBusService* service, Varod* varod);
    ~AudioStreamEncodeChannelImpl() override;

    uint32_t Init() override;
    uint32_t UnInit() override;
    uint32_t Start() override;
    uint32_t Stop() override;
    uint32_t ConfigProcessing() override;
    uint32_t CheckDumpSetting() override { return 0; }

    uint32_t Mute();
    uint32_t UnMute();
    uint32_t SetVolume(unsigned v);  // 0..65535
    uint32_t GetVolume(unsigned& v);

    // ICaptureReceiver (capture I/O thread).
    int OnCaptureData(CQixAeMediaBlock*) override { return 0; }
    int OnCaptureData(short* pcm, int samples, unsigned rate) override;  // always 0
    void OnCaptureRestarted() override {}
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0.0f; }

    // The codec record channel while Inited, Running or Stopped, else null.
    CQixAeRecordChannel* CreatQixAeRecordChannel(unsigned ssrc);
    // sessionType: 0 or 3 (else TAV_E_UNSUPPORTED_VALUE).
    uint32_t InitTavConfig(unsigned callId, int sessionType, int direction);

    const AudioLevelUpdate& LevelMeter() const { return m_levelMeter; }
    AudioStreamAdapter* StreamAdapter() const { return m_streamAdapter.get(); }
    int32_t CallId() const { return m_callId; }

private:
    void MeterAndSend();

    std::unique_ptr<AudioStreamAdapter> m_streamAdapter;
    CQixAeRecordChannel* m_codecChannel = nullptr;
    AudioBusService* m_busService;
    QixAeHotPathCounter m_configTraceCount;
    QixAeHotPathCounter m_beginTraceCount;
    QixAeHotPathCounter m_endTraceCount;
    AudioLevelUpdate m_levelMeter;
    Varod* m_varod;
    int32_t m_callId = -1;
    tavStore::TavConfigHelper m_configAudio{-1};
    tavStore::TavConfigHelper m_configSession3{-1};
};

}  // namespace ulmarin
