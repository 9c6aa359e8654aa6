/*
 * Records what the engine does to its surroundings and lets a test read it back in order. Audio
 * arrives in RecordingReceiver, metrics in FullMetricsSink and error reports in
 * RecordingErrorSink, while ScriptedPlatform stands in for the layer beneath the engine and
 * answers with preset results. ScriptedPlatformHook brings that platform in through the factory,
 * so it has to exist before the engine asks for one. The vectors have no lock: read them when no
 * callback is running, as between steps of a simulated device.
 */
#pragma once
// Doubles of the capture engine's neighbours: a receiver that keeps every
// chunk, a metrics sink that keeps whole records, an error-message sink, and
// a scripted capture platform handed out through the factory's hook. Storage
// is reserved up front, so the doubles may run inside the audio-thread
// harness.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "capture/CaptureMetricsRecords.h"
#include "capture/CapturePlatformFactory.h"
#include "capture/IQixAeAudioDataSink.h"
#include "channel/ICaptureReceiver.h"
#include "foundation/IQixAudioMetricsDataSink.h"

namespace capture_test {

// Keeps the samples of every chunk (as floats or shorts) and the chunk sizes.
class RecordingReceiver final : public ICaptureReceiver {
public:
    // floats says how OnCaptureData() reads the samples and must match the engine's output. The
    // default capacity of 1 << 20 is 1048576 samples, nearly 22 s of 48 kHz mono. What comes after
    // that is dropped without a sign, so longer runs need a larger capacity.
    explicit RecordingReceiver(bool floats, size_t capacity = 1 << 20) : m_floats(floats) {
        m_f.reserve(capacity);
        m_s.reserve(capacity);
        m_chunks.reserve(65536);
        m_events.reserve(65536);
    }
    int OnCaptureData(CQixAeMediaBlock*) override { return 0; }
    int OnCaptureData(short* pcm, int samples, unsigned rate) override {
        m_rate = rate;
        if (m_chunks.size() < m_chunks.capacity()) m_chunks.push_back(samples);
        if (m_events.size() < m_events.capacity()) m_events.push_back('d');
        for (int i = 0; i < samples; ++i) {
            if (m_floats) {
                // Float audio comes through the short pointer. samples counts samples, not shorts,
                // so the index steps over 4 bytes at a time here.
                if (m_f.size() < m_f.capacity()) m_f.push_back(reinterpret_cast<float*>(pcm)[i]);
            } else if (m_s.size() < m_s.capacity()) {
                m_s.push_back(pcm[i]);
            }
        }
        // Runs last, so the callback already finds this chunk in the accessors.
        if (onData) onData();
        return 0;
    }
    void OnCaptureRestarted() override {
        // Restarts share one list with the data marks, so a test can check where a restart fell
        // between chunks, as in d, d, r, d.
        if (m_events.size() < m_events.capacity()) m_events.push_back('r');
    }
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0; }

    const std::vector<float>& Floats() const { return m_f; }
    const std::vector<short>& Shorts() const { return m_s; }
    const std::vector<int>& Chunks() const { return m_chunks; }
    const std::vector<char>& Events() const { return m_events; }
    unsigned Rate() const { return m_rate; }
    std::function<void()> onData;  // runs inside OnCaptureData (set before streaming)

private:
    bool m_floats;
    std::vector<float> m_f;
    std::vector<short> m_s;
    std::vector<int> m_chunks;
    std::vector<char> m_events;
    unsigned m_rate = 0;
};

// Keeps whole records (up to the device status record's size).
class FullMetricsSink : public IQixAudioMetricsDataSink {
public:
    struct Item {
        int32_t type;
        int size;
        std::vector<uint8_t> bytes;
        // T must be plain data. The copy takes the shorter of the two sizes over a zeroed value,
        // so a 36-byte record read as an 80-byte type has zeros in its last 44 bytes.
        template <class T>
        T As() const {
            T v;
            std::memset(static_cast<void*>(&v), 0, sizeof v);
            std::memcpy(static_cast<void*>(&v), bytes.data(), bytes.size() < sizeof v ? bytes.size() : sizeof v);
            return v;
        }
    };
    // The items exist from the start, each with room for the largest record. With status records
    // of 5712 bytes the default 8192 items take about 47 MB, but storing a record then allocates
    // nothing.
    explicit FullMetricsSink(size_t capacity = 8192) : m_items(capacity) {
        for (auto& i : m_items) i.bytes.reserve(sizeof(tagQIXAEDeviceStatusNotification));
    }
    int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) override {
        // The slot is filled before the count goes up, so a reader does not see a half-written
        // item. Calls must not overlap, as both would pick the same slot. Records beyond the last
        // slot are dropped.
        const size_t n = m_count.load();
        if (n >= m_items.size()) return 0;
        Item& it = m_items[n];
        it.type = type;
        it.size = size;
        // A record larger than the reserve is cut to fit instead of growing the buffer; size still
        // tells how long it was when sent.
        const size_t keep = static_cast<size_t>(size) < it.bytes.capacity() ? static_cast<size_t>(size) : it.bytes.capacity();
        it.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + keep);
        m_count.store(n + 1);
        return 0;
    }
    std::vector<Item> All() const { return std::vector<Item>(m_items.begin(), m_items.begin() + m_count.load()); }
    std::vector<tagQIXAECaptureEngineMetrics> CaptureKind(uint32_t kind) const {
        std::vector<tagQIXAECaptureEngineMetrics> out;
        for (const Item& i : All()) {
            if (i.type != kQixAeMetricsCaptureEngine) continue;
            auto r = i.As<tagQIXAECaptureEngineMetrics>();
            if (r.kind == kind) out.push_back(r);
        }
        return out;
    }
    // Codes of the status records (type 0, error kind 0), in order.
    std::vector<int64_t> Statuses() const {
        std::vector<int64_t> out;
        for (const Item& i : All()) {
            if (i.type != kQixAeMetricsDeviceStatus) continue;
            auto r = i.As<tagQIXAEDeviceStatusNotification>();
            if (r.errorKind == 0) out.push_back(r.code);
        }
        return out;
    }
    // Rewinds the count and leaves the items with their buffers, so later records overwrite them
    // without allocating.
    void Clear() { m_count.store(0); }

private:
    std::vector<Item> m_items;
    std::atomic<size_t> m_count{0};
};

class RecordingErrorSink : public AudioErrorMessageInterface {
public:
    int OnErrorMessage(QIXAEErrorMessageType type, const QixAEdeviceID* device) override {
        (void)device;
        // The type is stored before the count goes up, so a thread that sees the new count also
        // finds the type belonging to it.
        last = type;
        ++count;
        if (onError) onError(type);
        return 0;
    }
    std::atomic<int> count{0};
    std::atomic<int> last{0};
    std::function<void(QIXAEErrorMessageType)> onError;
};

// A capture platform whose results the test scripts; it records the calls.
class ScriptedPlatform : public IQixAeAudioCapturePlatform {
public:
    int defaultFormatResult = 0, openResult = 0, closeResult = 0, startResult = 0, stopResult = 0, setDeviceResult = 0;
    bool formatSupported = false;
    QixWaveFormat defaultFormat = MakeQixWaveFormat(48000, 1, 32);
    IQixAeAudioDataSink* sink = nullptr;
    AudioErrorMessageInterface* errorSink = nullptr;
    IQixAudioMetricsDataSink* metricsSink = nullptr;
    std::vector<std::string> calls;
    std::function<void(const char*)> onCall;  // runs inside each logged call, on the caller's thread

    bool IsFormatSupport(const QixWaveFormat&) override { return formatSupported; }
    int GetDefaultFormat(QixWaveFormat* f) override {
        calls.push_back("GetDefaultFormat");
        // Written on success only; a scripted failure leaves the caller's format as it was. This
        // call is listed in calls but does not run onCall.
        if (defaultFormatResult == 0) *f = defaultFormat;
        return defaultFormatResult;
    }
    int OpenDevice(QixWaveFormat*) override { return Log("OpenDevice", openResult); }
    int CloseDevice() override { return Log("CloseDevice", closeResult); }
    int StartCapture() override { return Log("StartCapture", startResult); }
    int StopCapture() override { return Log("StopCapture", stopResult); }
    int SetDevice(const QixAEdeviceID*) override { return Log("SetDevice", setDeviceResult); }
    bool IsDeviceSet(const QixAEdeviceID*) override { return false; }
    int SetSink(IQixAeAudioDataSink* s) override {
        sink = s;
        return 0;
    }
    void SetMetricsDataSink(IQixAudioMetricsDataSink* s) override { metricsSink = s; }
    int SetErrorMessageSink(AudioErrorMessageInterface* s) override {
        errorSink = s;
        return 0;
    }
    void SetVarodSink(ulmarin::Varod*) override {}
    size_t Count(const std::string& c) const {
        size_t n = 0;
        for (const auto& s : calls) n += s == c;
        return n;
    }

private:
    // The result is passed by value before onCall runs. A callback that changes openResult, for
    // example, therefore affects the next OpenDevice() and not the one in progress.
    int Log(const char* name, int r) {
        calls.push_back(name);
        if (onCall) onCall(name);
        return r;
    }
};

// Hands out scripted platforms through the factory's hook for its lifetime.
class ScriptedPlatformHook {
public:
    ScriptedPlatformHook();
    ~ScriptedPlatformHook();
    std::vector<ScriptedPlatform*> created;  // owned until destroyed by the factory
    int createResult = 0;                    // non-zero fails Create
    int destroyed = 0;

private:
    // The hook found at construction, put back by the destructor. Instances must therefore end in
    // the reverse order of their creation.
    std::function<int32_t(IQixHookAudioCapturePlatformInterface*&)> m_previous;
};

}  // namespace capture_test
