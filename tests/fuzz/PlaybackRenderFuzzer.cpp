// libFuzzer driver: the speaker engine's device callback (OnNeedData) as an
// output device calls it, with hostile buffer sizes (0, odd, tiny, larger
// than any device gives) and hostile formats (any rate, channel count and
// sample width the platform settles on OpenDevice). Behind the callback: the
// engine's real playback channel (stream mixing, playback chain, down-stream
// resampling into the device's rate and channels) with one receive channel
// fed G.711 packets; or a receiver that answers any count and channel
// number; or, with no receiver, a ringtone provider that claims any byte
// count. Between callbacks: packets, device changes to a new format,
// restarts, digital volumes of any value, a local data tap on and off, and
// the push path with blocks of any claimed layout.
// Input: [engine rate][receiver kind][format] then one-byte operations,
// each followed by its arguments.
// Checks: every callback buffer is a heap block of exactly the bytes offered
// (ASan sees any write past it); the callback answers 0..bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/IPlaybackProviderInterface.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/QixWaveFormat.h"
#include "foundation/Varod.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "playback/QixAeAudioPlayback.h"

namespace {

constexpr size_t kMaxOps = 300;
constexpr int kMaxCallbackBytes = 80000;  // past the engine's 38400-byte scratch
// Rendered audio per input (in device bytes, whatever the format): keeps an
// input below a few hundred ms of the chain's work.
constexpr uint64_t kMaxRenderedBytes = 600000;

QixWaveFormat HostileFormat(qix_fuzz::ByteReader& in) {
    static const uint32_t kRates[] = {48000, 44100, 16000, 8000, 96000, 32000, 22050, 192000, 0};
    static const uint16_t kChannels[] = {1, 2, 1, 2, 6, 8, 0, 3};
    static const uint16_t kBits[] = {16, 16, 32, 24, 8, 0};
    uint32_t rate = kRates[in.Below(9)];
    if (rate == 0) rate = in.U32();
    uint16_t channels = kChannels[in.Below(8)];
    if (in.Below(16) == 0) channels = in.U16();
    uint16_t bits = kBits[in.Below(6)];
    if (in.Below(16) == 0) bits = in.U16();
    // Field by field: a device's record need not be consistent.
    QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
    f.nSamplesPerSec = rate;
    f.nChannels = channels;
    f.wBitsPerSample = bits;
    f.nBlockAlign = in.Below(8) == 0 ? in.U16() : static_cast<uint16_t>((uint32_t{channels} * bits / 8) & 0xffff);
    f.nAvgBytesPerSec = static_cast<uint32_t>(uint64_t{f.nBlockAlign} * rate);
    return f;
}

// The application's output: reports and settles on whatever format the
// input gave it; the driver plays the device through the sink itself.
class HostilePlatform : public IQixAeAudioPlayPlatform {
public:
    QixWaveFormat format{};
    bool supported = true;
    bool IsFormatSupport(const QixWaveFormat&) override { return supported; }
    int GetDefaultFormat(QixWaveFormat* f) override {
        if (f != nullptr) *f = format;
        return 0;
    }
    int OpenDevice(QixWaveFormat* f) override {
        if (f != nullptr) *f = format;
        return 0;
    }
    int CloseDevice() override { return 0; }
    int StartPlayback() override { return 0; }
    int StopPlayback() override { return 0; }
    int SetDevice(const QixAEdeviceID*) override { return 0; }
    bool IsDeviceSet(const QixAEdeviceID*) override { return true; }
    int SetSink(IQixAeAudioPlaybackDataSink*) override { return 0; }
    void AddCaptureTimer(IUnifiedTimer*) override {}
    void RmvCaptureTimer(IUnifiedTimer*) override {}
    void SetMetricsDataSink(IQixAudioMetricsDataSink*) override {}
    int SetErrorMessageSink(AudioErrorMessageInterface*) override { return 0; }
    void SetVarodSink(ulmarin::Varod*) override {}
};

// A receiver that keeps to the room it is given (samples x min(channels, 2)
// planes) but answers any count and any channel number.
class HostileReceiver : public IPlaybackReceiver {
public:
    int answer = 0;
    short channelsOut = 1;
    int OnPlaybackData(CQixAeMediaBlock*) override { return 0; }
    int OnPlaybackData(short*, int, unsigned) override { return answer; }
    int OnPlaybackData(short* out, int samples, unsigned, unsigned short channels, short* outChannels) override {
        const int planes = channels >= 2 ? 2 : 1;
        for (int i = 0; i < samples * planes; ++i) out[i] = static_cast<short>(i * 97);
        if (outChannels != nullptr) *outChannels = channelsOut;
        return answer;
    }
    int ReceiverSlot3() override { return 0; }
    int SetRingtoneDataProvider(IPlaybackProviderInterface*) override { return 0; }
};

// A ringtone that fills the room offered and claims any byte count.
class HostileProvider : public IPlaybackProviderInterface {
public:
    unsigned claim = 0;
    int ProvideData(unsigned char*& data, unsigned& bytes, QixWaveFormat& format) override {
        for (unsigned i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 31);
        bytes = claim;
        format.nChannels = static_cast<uint16_t>(claim & 7);
        return 1;
    }
};

class Tap : public IQixAeAudioDataExternalTransport {
public:
    int OnAudioData(const unsigned char* d, unsigned len, const QixWaveFormat*, unsigned) override {
        volatile unsigned char sink = 0;
        for (unsigned i = 0; i < len; i += 61) sink = static_cast<unsigned char>(sink + d[i]);
        return 0;
    }
};

class NullMetrics : public IQixAudioMetricsDataSink {
public:
    int OnMetricsDataChanged(QIXAEMetricsType, const void*, const int&) override { return 0; }
};

void G711Packet(qix_fuzz::ByteReader& in, ulmarin::ICodecPlaybackSource* source, uint16_t& seq, uint32_t& ts) {
    auto* rx = dynamic_cast<CQixAePlaybackChannel*>(source);
    if (rx == nullptr) return;
    uint8_t payload[160];
    const uint8_t seed = in.U8();
    for (int i = 0; i < 160; ++i) payload[i] = static_cast<uint8_t>(seed + i * 37);
    QIX_RtpMediaData r{};
    r.byPayloadType = in.Bool() ? 8 : 0;
    r.wSequence = seq++;
    r.dwTimestamp = ts;
    ts += 160;
    r.dwSSRC = 0x77;
    r.pPayload = payload;
    r.dwPayloadLen = sizeof payload;
    rx->InputRtpData(&r, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        qix_fuzz::QuietTraces(2);
        CMrTimerService::SetManualMode(true);
        return true;
    }();
    (void)init;
    set_mock_time(1000000ull * 1000);
    qix_fuzz::ByteReader in(data, size);
    const uint32_t engineRate = in.Bool() ? 48000 : 16000;
    const uint32_t kind = in.Below(3);  // 0 playback channel, 1 hostile receiver, 2 ringtone only

    auto varod = std::make_unique<ulmarin::Varod>(5u);
    NullMetrics metrics;
    HostilePlatform platform;
    platform.format = HostileFormat(in);
    HostileReceiver hostile;
    HostileProvider provider;
    Tap tap;
    std::unique_ptr<ulmarin::AudioPlaybackChannelImpl> channel;
    ulmarin::ICodecPlaybackSource* source = nullptr;
    if (kind == 0) {
        channel = std::make_unique<ulmarin::AudioPlaybackChannelImpl>(engineRate, nullptr, varod.get());
        channel->SetCodecPlaybackSourceFactory(MakeQixAePlaybackChannelFactory());
        if (channel->Init() != 0) return 0;
        source = channel->CreatQixAePlaybackChannel(0, MakeQixWaveFormat(engineRate, 1, 16), false);
        if (auto* rx = dynamic_cast<CQixAePlaybackChannel*>(source)) rx->Start();
        channel->Start();
    }
    {
        ulmarin::CQixAeAudioPlayback pb(varod.get());
        pb.Init();
        pb.SetMetricsSink(&metrics);
        pb.SetExternalPlayPlatform(&platform);
        QixAEdeviceID dev;
        dev.flow = 1;
        QixWaveFormat want = platform.format;
        pb.SetDevice(&dev, &want);
        if (kind == 0) pb.AddPlaybackReceiver(channel.get());
        else if (kind == 1) pb.AddPlaybackReceiver(&hostile);
        pb.AddLocalProvider(&provider);
        pb.StartRender();

        uint16_t seq = 1;
        uint32_t ts = 0;
        uint64_t rendered = 0;
        bool tapOn = false;
        for (size_t op = 0; op < kMaxOps && !in.Empty() && rendered < kMaxRenderedBytes; ++op) {
            switch (in.Below(10)) {
                case 0:
                case 1:
                case 2:
                case 3: {  // a device callback
                    int bytes = 0;
                    switch (in.Below(4)) {
                        case 0: bytes = static_cast<int>(in.U16() % kMaxCallbackBytes); break;
                        case 1: bytes = static_cast<int>(in.Below(64)); break;
                        case 2: {  // 10 ms of the format, or a multiple
                            const QixWaveFormat f = platform.format;
                            const uint64_t ten = static_cast<uint64_t>(f.nSamplesPerSec / 100) * f.nChannels * 2;
                            bytes = static_cast<int>(std::min<uint64_t>(ten * (1 + in.Below(4)), kMaxCallbackBytes));
                            break;
                        }
                        default: bytes = static_cast<int>(in.U32() % (kMaxCallbackBytes + 1)); break;
                    }
                    hostile.answer = in.Bool() ? static_cast<int>(in.Below(10000)) : in.I32();
                    hostile.channelsOut = static_cast<short>(in.Below(4));
                    provider.claim = in.Bool() ? static_cast<unsigned>(bytes) : in.U32();
                    const bool flag = in.Below(4) == 0;
                    std::unique_ptr<unsigned char[]> buf(new unsigned char[bytes > 0 ? bytes : 1]);
                    const int got = pb.OnNeedData(bytes > 0 ? buf.get() : nullptr, bytes, flag);
                    QIX_FUZZ_CHECK(got >= 0 && got <= std::max(bytes, 0));
                    rendered += static_cast<uint64_t>(bytes);
                    advance_mock_time(10000);
                    break;
                }
                case 4:
                case 5: G711Packet(in, source, seq, ts); break;
                case 6:  // the device changes to another format
                    platform.format = HostileFormat(in);
                    platform.supported = in.Bool();
                    want = platform.format;
                    pb.SetDevice(&dev, &want);
                    pb.StartRender();
                    break;
                case 7:
                    if (in.Bool()) {
                        pb.StopRender();
                        pb.StartRender();
                    } else {
                        pb.SetDigitalVolume(in.Bool() ? in.U32() : in.Below(65536));
                    }
                    break;
                case 8:
                    tapOn = !tapOn;
                    if (tapOn) pb.AddLocalDataTransport(&tap, static_cast<ulmarin::DataExternalTransportType>(0));
                    else pb.RemoveLocalDataTransport(&tap, static_cast<ulmarin::DataExternalTransportType>(0));
                    break;
                default: {  // the push path: a block of any claimed layout
                    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
                    if (b == nullptr) break;
                    b->GetFormat() = HostileFormat(in);
                    std::vector<uint8_t> pcm(in.U16() % 4000);
                    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13);
                    if (!pcm.empty()) b->Append(pcm.data(), static_cast<unsigned>(pcm.size()));
                    pb.OnPlaybackData(b);
                    b->ReleaseReference();
                    break;
                }
            }
        }
        if (tapOn) pb.RemoveLocalDataTransport(&tap, static_cast<ulmarin::DataExternalTransportType>(0));
        pb.StopRender();
        pb.RemovePlaybackReceiver();
        pb.RemoveLocalProvider(&provider);
        pb.SetExternalPlayPlatform(nullptr);
        pb.UnInit();
    }
    if (channel) {
        channel->Stop();
        channel->UnInit();
    }
    return 0;
}
