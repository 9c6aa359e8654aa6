// libFuzzer driver: device buffers as a microphone delivers them (any float
// bit pattern, NaN and infinities included, or 16-bit samples; any callback
// size, odd byte counts too; any channel count and rate) through the capture
// engine's data path (sample boundary, taps, down-mix, digital volume,
// chunking) into the record channel (stream adapter, record chain) and on to
// its send channel, which encodes on its own thread. Between callbacks the
// program changes the digital volume (any float, any level), restarts
// capture and raises the chain's settings mark.
//
// Input: [send rate][device rate][channels][bits] then one-byte operations,
// each followed by its arguments.
// Checks beyond the sanitizers: every chunk a receiver gets from a float
// device is finite and within full scale; after the program, a clean signal
// leaves the record chain with a finite output level (a non-finite sample
// kept in a filter state would stay there for the rest of the call).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "capture/QixAeAudioExternalCapture.h"
#include "channel/AudioBusService.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/ICaptureReceiver.h"
#include "codecchannel/IQixAeTransport.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "foundation/QixWaveFormat.h"
#include "foundation/Varod.h"
#include "support/FixedCapturePlatform.h"

namespace {

constexpr size_t kMaxOps = 200;
constexpr uint32_t kMaxCallbackFrames = 6144;  // the platforms' largest callback
// Device audio per input, in tenths of a second: the chain's cost grows with
// the audio (about 1 ms per 10 ms frame in the coverage build), so an input
// stays half a second of call.
constexpr uint32_t kAudioTenths = 5;

// A receiver beside the record channel that checks what the boundary lets
// through.
class BoundaryCheck : public ICaptureReceiver {
public:
    bool floats = false;
    int OnCaptureData(CQixAeMediaBlock*) override { return 0; }
    int OnCaptureData(short* pcm, int samples, unsigned) override {
        if (!floats || pcm == nullptr) return 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pcm);
        for (int i = 0; i < samples; ++i) {
            float v;
            std::memcpy(&v, p + static_cast<size_t>(i) * sizeof v, sizeof v);
            QIX_FUZZ_CHECK(std::isfinite(v) && v >= -1.0f && v <= 1.0f);
        }
        return 0;
    }
    void OnCaptureRestarted() override {}
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0; }
};

class NullTransport : public IQixAeTransport {
public:
    int SendRtpPacket(int, QIX_RtpMediaData*) override { return 0; }
};

uint32_t DeviceRate(qix_fuzz::ByteReader& in) {
    static const uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 0};
    const uint32_t r = kRates[in.Below(sizeof kRates / sizeof kRates[0])];
    return r != 0 ? r : 1 + in.U32() % 200000;  // any rate, odd ones too
}

// Fills `bytes` of the callback: raw bit patterns from the input, or a
// harmonic signal with bad samples dropped in at chosen places.
void Fill(qix_fuzz::ByteReader& in, std::vector<unsigned char>& buf, size_t bytes, bool isFloat, uint32_t& phase) {
    buf.assign(bytes, 0);
    const uint8_t mode = in.U8();
    if ((mode & 1) == 0) {
        size_t got = 0;
        const uint8_t* p = in.Bytes(bytes, got);
        if (got > 0) std::memcpy(buf.data(), p, got);
        return;
    }
    const size_t width = isFloat ? 4 : 2;
    const size_t n = bytes / width;
    const float amp = static_cast<float>(mode >> 1) / 127.0f * 1.5f;  // up to 3.5 dB past full scale
    for (size_t i = 0; i < n; ++i, ++phase) {
        const float t = static_cast<float>(phase % 48000) / 48000.0f;
        const float x = amp * (0.6f * std::sin(2.0f * 3.14159265f * 220.0f * t) +
                               0.3f * std::sin(2.0f * 3.14159265f * 1330.0f * t));
        if (isFloat) {
            std::memcpy(buf.data() + i * 4, &x, 4);
        } else {
            const float s = std::fmax(-32768.0f, std::fmin(32767.0f, x * 32767.0f));
            const int16_t v = static_cast<int16_t>(s);
            std::memcpy(buf.data() + i * 2, &v, 2);
        }
    }
    // Bad samples at chosen places (float devices only).
    const uint8_t bad = isFloat ? in.U8() % 8 : 0;
    for (uint8_t k = 0; k < bad && n > 0; ++k) {
        const float v = in.RawFloat();
        std::memcpy(buf.data() + (in.U16() % n) * 4, &v, 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        qix_fuzz::QuietTraces(2);
        return true;
    }();
    (void)once;
    qix_fuzz::ByteReader in(data, size);
    static const uint32_t kSendRates[] = {16000, 32000, 48000};
    const uint32_t sendRate = kSendRates[in.Below(3)];
    const uint32_t rate = DeviceRate(in);
    const uint16_t channels = static_cast<uint16_t>(1 + in.Below(8));
    const uint16_t bits = in.Bool() ? 32 : 16;
    // The application's platform: it reports the format; the driver plays
    // the device through the engine's sink itself.
    qix_test::FixedCapturePlatform platform(MakeQixWaveFormat(rate, channels, bits), true);
    const bool isFloat = bits == 32;
    const size_t frameBytes = static_cast<size_t>(channels) * bits / 8;

    auto varod = std::make_unique<ulmarin::Varod>(41u);
    varod->m_captureFormat.Store(platform.format);  // as the microphone engine publishes it
    ulmarin::AudioBusService bus{nullptr, varod.get()};
    NullTransport transport;
    BoundaryCheck check;
    check.floats = isFloat;
    {
        ulmarin::AudioRecordChannelImpl rec(sendRate, &bus, varod.get());
        if (rec.Init() != 0) return 0;
        CQixAeRecordChannel* send = rec.CreatQixAeRecordChannel(ulmarin::AudioRecordChannelImpl::kCodecChannelId, 0x51);
        if (send != nullptr) {
            send->AddTransport(&transport);
            send->Start();
        }
        rec.Start();
        ulmarin::CQixAeAudioExternalCapture cap(varod.get());
        cap.Init();
        cap.SetExternalCapturePlatform(&platform);
        cap.AddCaptureReceiver(&check);
        cap.AddCaptureReceiver(&rec);
        cap.Open(ulmarin::kAudioDeviceOpenEngine);

        std::vector<unsigned char> buf;
        uint32_t phase = 0;
        uint64_t bytesLeft = static_cast<uint64_t>(rate) * kAudioTenths / 10 * frameBytes;
        for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
            switch (in.U8() % 8) {
                case 0:
                case 1:
                case 2:
                case 3: {  // a device callback of any size, whole frames or not
                    const size_t bytes = in.Bool() ? (1 + in.U16() % kMaxCallbackFrames) * frameBytes
                                                   : 1 + in.U16() % (kMaxCallbackFrames * frameBytes);
                    if (bytes > bytesLeft) break;
                    bytesLeft -= bytes;
                    Fill(in, buf, bytes, isFloat, phase);
                    cap.OnData(buf.data(), static_cast<int>(buf.size()));
                    break;
                }
                case 4:
                    cap.SetDigitalVolume(in.RawFloat());
                    break;
                case 5:
                    cap.SetDigitalVolume(in.Bool() ? 0xFFFFFFFFu : in.U32() % 70000);
                    break;
                case 6:
                    cap.Close(ulmarin::kAudioDeviceOpenEngine);
                    cap.Open(ulmarin::kAudioDeviceOpenEngine);
                    break;
                case 7:
                    rec.RaiseConfigChange();
                    break;
            }
        }

        // A clean signal at unit volume for 100 ms: the chain's output
        // level must be a number again.
        cap.SetDigitalVolume(1.0f);
        cap.SetDigitalVolume(0xFFFFFFFFu);
        if (!cap.IsStarted()) cap.Open(ulmarin::kAudioDeviceOpenEngine);
        const size_t tenMs = rate >= 100 ? rate / 100 : 1;
        const size_t chunks = tenMs > kMaxCallbackFrames ? 1 : 10;
        for (size_t c = 0; c < chunks; ++c) {
            const size_t n = std::min<size_t>(tenMs, kMaxCallbackFrames) * channels;
            buf.assign(n * (bits / 8), 0);
            for (size_t i = 0; i < n; ++i, ++phase) {
                const float x = 0.3f * std::sin(2.0f * 3.14159265f * 300.0f * static_cast<float>(phase % 48000) / 48000.0f);
                if (isFloat) {
                    std::memcpy(buf.data() + i * 4, &x, 4);
                } else {
                    const int16_t v = static_cast<int16_t>(x * 32767.0f);
                    std::memcpy(buf.data() + i * 2, &v, 2);
                }
            }
            cap.OnData(buf.data(), static_cast<int>(buf.size()));
        }
        QIX_FUZZ_CHECK(std::isfinite(rec.Share().time_domain.out_level));

        cap.Close(ulmarin::kAudioDeviceOpenEngine);
        cap.RemoveCaptureReceiver(&rec);
        cap.RemoveCaptureReceiver(&check);
        cap.UnInit();
        if (send != nullptr) send->Stop();
        rec.UnInit();
    }
    return 0;
}
