#pragma once
// Doubles shared by the playback tests: a scripted platform installed through
// the factory hook, a recording receiver, and metrics sinks.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "channel/IPlaybackReceiver.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/Varod.h"
#include "playback/IQixAeAudioPlayPlatform.h"
#include "playback/PlaybackEngineMetrics.h"
#include "playback/PlaybackPlatformFactory.h"

namespace pbtest {

// A speaker's device record (flow 1) naming simulated device `wave` by `uid`
// (shorter than the record's text field); the other fields are not set.
inline QixAEdeviceID SpeakerRecord(uint32_t wave, const char* uid) {
    QixAEdeviceID id;
    id.flow = 1;
    id.dwWaveID = wave;
    std::strcpy(id.sCoreID, uid);
    id.nCoreIDLen = static_cast<uint32_t>(std::strlen(uid));
    return id;
}

class ScriptedPlatform : public IQixAeAudioPlayPlatform {
public:
    int setDeviceResult = 0, openResult = 0, startResult = 0, stopResult = 0, closeResult = 0, defaultResult = 0;
    bool formatSupported = true;
    QixWaveFormat defaultFormat = MakeQixWaveFormat(48000, 2, 16);
    std::vector<std::string> calls;
    IQixAeAudioPlaybackDataSink* sink = nullptr;
    IQixAudioMetricsDataSink* metrics = nullptr;
    ulmarin::Varod* varod = nullptr;

    bool IsFormatSupport(const QixWaveFormat&) override { return formatSupported; }
    int GetDefaultFormat(QixWaveFormat* f) override {
        calls.push_back("GetDefaultFormat");
        if (defaultResult == 0 && f != nullptr) *f = defaultFormat;
        return defaultResult;
    }
    int OpenDevice(QixWaveFormat*) override { return Log("OpenDevice", openResult); }
    int CloseDevice() override { return Log("CloseDevice", closeResult); }
    int StartPlayback() override { return Log("StartPlayback", startResult); }
    int StopPlayback() override { return Log("StopPlayback", stopResult); }
    int SetDevice(const QixAEdeviceID*) override { return Log("SetDevice", setDeviceResult); }
    bool IsDeviceSet(const QixAEdeviceID*) override { return true; }
    int SetSink(IQixAeAudioPlaybackDataSink* s) override {
        sink = s;
        return 0;
    }
    void AddCaptureTimer(IUnifiedTimer*) override {}
    void RmvCaptureTimer(IUnifiedTimer*) override {}
    void SetMetricsDataSink(IQixAudioMetricsDataSink* m) override { metrics = m; }
    int SetErrorMessageSink(AudioErrorMessageInterface*) override { return 0; }
    void SetVarodSink(ulmarin::Varod* v) override { varod = v; }

private:
    int Log(const char* name, int r) {
        calls.push_back(name);
        return r;
    }
};

// Installs a creator that hands out ScriptedPlatform objects; restores the
// default hook at the end of the scope.
class ScriptedPlatformHook {
public:
    ScriptedPlatformHook();
    ~ScriptedPlatformHook();
    std::vector<ScriptedPlatform*> created;
    int createResult = 0;
    int destroyed = 0;
};

// Renders a ramp over the whole 16-bit range: sample k of channel c is
// (k * 7 + c * 1000) wrapped to 16 bits (negative values included).
class RampReceiver : public IPlaybackReceiver {
public:
    explicit RampReceiver(ulmarin::Varod* v) : m_varod(v) { produced.reserve(1 << 20); }
    int OnPlaybackData(CQixAeMediaBlock*) override { return 0; }
    int OnPlaybackData(short*, int, unsigned) override { return 0; }
    int OnPlaybackData(short* out, int samples, unsigned, unsigned short channels, short* outChannels) override {
        const unsigned short ch = channels >= 2 ? 2 : 1;
        for (unsigned short c = 0; c < ch; ++c)
            for (int i = 0; i < samples; ++i)
                out[c * samples + i] = static_cast<short>(static_cast<uint16_t>((next + i) * 7 + c * 1000));
        if (recording) {
            for (int i = 0; i < samples; ++i)
                for (unsigned short c = 0; c < ch; ++c) produced.push_back(out[c * samples + i]);
        }
        next += samples;
        if (outChannels != nullptr) *outChannels = static_cast<short>(ch);
        if (m_varod != nullptr) m_varod->m_bPlaybackStereo.Store(ch == 2 ? 1 : 0);
        ++pulls;
        return samples;
    }
    int ReceiverSlot3() override { return 0; }
    int SetRingtoneDataProvider(IPlaybackProviderInterface* p) override {
        provider = p;
        return 0;
    }
    std::vector<short> produced;  // interleaved, as the device plays it
    bool recording = true;
    int next = 0;
    int pulls = 0;
    IPlaybackProviderInterface* provider = nullptr;

private:
    ulmarin::Varod* m_varod;
};

// Counts records by type and keeps copies of the type-0 codes and the type-2
// records (bounded; no allocation after construction).
class RecordingSink : public IQixAudioMetricsDataSink {
public:
    int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) override {
        std::lock_guard<std::mutex> g(m);
        if (type == kQixAeMetricsPlaybackEngine && size == sizeof(tagQIXAEPlaybackEngineMetrics)) {
            tagQIXAEPlaybackEngineMetrics r;
            std::memcpy(static_cast<void*>(&r), data, sizeof r);
            if (r.kind < kinds.size()) {
                if (kinds[r.kind]++ == 0) firstOfKind[r.kind] = r;
            }
            if (n2 < records.size()) records[n2++] = r;
        } else if (type == kQixAeMetricsDeviceStatus && size == sizeof(tagQIXAEDeviceStatusNotification)) {
            const auto* r = static_cast<const tagQIXAEDeviceStatusNotification*>(data);
            if (n0 < statuses.size()) statuses[n0++] = r->code;
        } else {
            ++badSize;
        }
        return 0;
    }
    std::vector<int64_t> Statuses() {
        std::lock_guard<std::mutex> g(m);
        return std::vector<int64_t>(statuses.begin(), statuses.begin() + n0);
    }
    std::mutex m;
    std::array<int, 16> kinds{};
    std::array<tagQIXAEPlaybackEngineMetrics, 16> firstOfKind{};
    std::array<tagQIXAEPlaybackEngineMetrics, 64> records{};
    size_t n2 = 0;
    std::array<int64_t, 32> statuses{};
    size_t n0 = 0;
    int badSize = 0;
};

// Lock-free counting sink for the audio-thread harness.
class CountingSink : public IQixAudioMetricsDataSink {
public:
    int OnMetricsDataChanged(QIXAEMetricsType, const void*, const int&) override {
        count.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::atomic<int> count{0};
};

}  // namespace pbtest
