// The application's sinks: registry and reference counts, device-status jobs
// on the idle thread, error messages, engine events and QoS items.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coreaudio/SimHal.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTrace.h"
#include "playback/PlatformCommon.h"

namespace {

struct Recorded {
    std::string what;
    int sinkId;
    const void* device;
    std::string coreId;
    int event;
    unsigned tick;
};

class CountingSink : public IQixAudioEngineSink {
public:
    CountingSink(int id, std::vector<Recorded>& log, std::mutex& lock) : m_id(id), m_log(log), m_lock(lock) {}
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override { return --m_refs; }
    void OnEngineErrorMessage(int code, const char*, int, const QixAEdeviceID*, int, int) override {
        Push({"error", m_id, nullptr, "", code, 0});
        if (onError) onError();
    }
    void OnEngineMetricsNotification(const QixAEDeviceStatusRecord* record, long, long code, long, int) override {
        Push({"metrics", m_id, record, "", static_cast<int>(code), 0});
    }
    void OnEngineEvent(QIXAEEventType type, const void* data, unsigned int length) override {
        Push({"event", m_id, data, std::string(static_cast<const char*>(data), length), static_cast<int>(type), 0});
    }
    void QueryEngineConfigData(QIXAEEventType, void*, unsigned int&, uint64_t) override {}
    void OnDeviceStatus(const QixAEdeviceID* device, tav::TavMediaEngineEventType event, int, unsigned tick) override {
        Push({"status", m_id, device, device != nullptr ? device->sCoreID : "", static_cast<int>(event), tick});
    }
    int Refs() const { return m_refs.load(); }
    std::function<void()> onError;

private:
    void Push(Recorded r) {
        std::lock_guard<std::mutex> g(m_lock);
        m_log.push_back(std::move(r));
    }
    int m_id;
    std::atomic<int> m_refs{0};
    std::vector<Recorded>& m_log;
    std::mutex& m_lock;
};

class FacadeSinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::Reset();
        engine.CreateDispatcher();
    }
    void TearDown() override {
        engine.DestroyDispatcher();
        qixsim::Reset();
    }
    // Jobs of one queue run in order: a send after posted jobs returns once they ran.
    void DrainIdle() { engine.Invoke(new CMrInvokeEvent<>([] { return 0; }), false, 0); }
    std::vector<Recorded> Log() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }

    CQixAudioEngineImpl engine{48000, false, 3};
    std::vector<Recorded> log;
    std::mutex lock;
};

TEST_F(FacadeSinksTest, RegistryCountsAndReferences) {
    CountingSink a(1, log, lock), b(2, log, lock);
    EXPECT_EQ(engine.AddAudioEngineSink(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(engine.RemoveAudioEngineSink(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(engine.AddAudioEngineSink(&a), 1u);
    EXPECT_EQ(engine.AddAudioEngineSink(&a), 1u);
    EXPECT_EQ(a.Refs(), 1);
    EXPECT_EQ(engine.RemoveAudioEngineSink(&b), 1u);  // never added
    EXPECT_EQ(b.Refs(), 0);
    EXPECT_EQ(engine.AddAudioEngineSink(&b), 2u);
    EXPECT_EQ(engine.RemoveAudioEngineSink(&a), 1u);
    EXPECT_EQ(a.Refs(), 0);
    CMrScopedTraceCapture capture(2);
    EXPECT_EQ(engine.CleanAudioEngineSinkList(), 0);
    EXPECT_EQ(b.Refs(), 0);
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::CleanAudioEngineSinkList, list size = 0"));
}

TEST(FacadeSinksLifetime, DestroyingAnEngineGivesBackEveryReference) {
    qixsim::Reset();
    std::vector<Recorded> log;
    std::mutex lock;
    CountingSink a(1, log, lock);
    {
        CQixAudioEngineImpl engine(16000, false, 5);  // never initialised
        engine.AddAudioEngineSink(&a);
        EXPECT_EQ(a.Refs(), 1);
    }
    EXPECT_EQ(a.Refs(), 0);
}

TEST_F(FacadeSinksTest, DeviceStatusReachesSinksInOrderWithOwnCopiesAndOneTick) {
    CountingSink a(1, log, lock), b(2, log, lock), c(3, log, lock);
    engine.AddAudioEngineSink(&a);
    engine.AddAudioEngineSink(&b);
    engine.AddAudioEngineSink(&c);
    QixAEdeviceID device;
    std::strcpy(device.sCoreID, "mic-1");
    device.nCoreIDLen = 5;
    // Hold the idle thread until every job is posted: a job frees its copy
    // once it ran, so only copies alive together can be told apart by address.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    engine.Invoke(new CMrInvokeEvent<>([opened] {
                      opened.wait();
                      return 0;
                  }),
                  true, 0);
    EXPECT_EQ(engine.NotifyDeviceStatus(&device, tav::TavMediaEngineEvent_CaptureStarted, 0), 0);
    std::strcpy(device.sCoreID, "changed");  // the jobs carry copies
    gate.set_value();
    DrainIdle();
    const auto got = Log();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].sinkId, i + 1);
        EXPECT_EQ(got[i].coreId, "mic-1");
        EXPECT_NE(got[i].device, static_cast<const void*>(&device));
        EXPECT_EQ(got[i].event, 1000);
        EXPECT_EQ(got[i].tick, got[0].tick);
    }
    EXPECT_NE(got[0].device, got[1].device);
    EXPECT_EQ(a.Refs(), 1);  // the job's reference is back
    engine.CleanAudioEngineSinkList();
}

TEST_F(FacadeSinksTest, NothingReachesSinksOnceTerminated) {
    CountingSink a(1, log, lock);
    engine.AddAudioEngineSink(&a);
    engine.SetTerminatedFlag(true);
    QixAEdeviceID device;
    EXPECT_EQ(engine.NotifyDeviceStatus(&device, tav::TavMediaEngineEvent_PlaybackStarted, 0), 0);
    const char text[] = "x";
    EXPECT_EQ(engine.OnEvent4ConfigChange(kQixAeEventFirstSpeechRecord, text, 1), 0);
    EXPECT_EQ(a.Refs(), 1);
    engine.SetTerminatedFlag(false);
    DrainIdle();
    EXPECT_TRUE(Log().empty());
    engine.CleanAudioEngineSinkList();
}

// Which event types go on, with which sizes: one byte for types 3..7, at most
// 1023 bytes of type 1, nothing else; type 7 also switches receive enhancement off.
TEST_F(FacadeSinksTest, EngineEventTypesAndSizesFollowTheirRules) {
    CountingSink a(1, log, lock);
    engine.AddAudioEngineSink(&a);
    const uint8_t two[2] = {1, 1};
    struct Case {
        int type;
        unsigned size;
        int result;
    } cases[] = {{3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0},
                 {3, 2, static_cast<int>(TAV_E_UNSUPPORTED_VALUE)}, {7, 2, static_cast<int>(TAV_E_UNSUPPORTED_VALUE)},
                 {0, 1, static_cast<int>(TAV_E_NOTIMPL)}, {2, 1, static_cast<int>(TAV_E_NOTIMPL)},
                 {8, 1, static_cast<int>(TAV_E_NOTIMPL)}};
    for (const Case& c : cases)
        EXPECT_EQ(engine.OnAudioEngineEvent(static_cast<QIXAEEventType>(c.type), two, c.size), c.result) << c.type;
    bool rx = true;  // with a playback channel, type 7 has switched it off
    if (engine.GetRxSpeechEnhancementsStatus(rx) == 0) {
        EXPECT_FALSE(rx);
    }
    std::vector<char> longText(2000, 'a');
    EXPECT_EQ(engine.OnAudioEngineEvent(kQixAeEventOptimalAgcParam, longText.data(), 2000), 0);
    DrainIdle();
    const auto got = Log();
    ASSERT_EQ(got.size(), 6u);  // types 3..7 once each, then the text
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].event, static_cast<int>(i) + 3);
    EXPECT_EQ(got[5].coreId.size(), 1023u);
    engine.CleanAudioEngineSinkList();
}

TEST_F(FacadeSinksTest, EngineEventsAreCopiedAndDeliveredOnTheIdleThread) {
    CountingSink a(1, log, lock);
    engine.AddAudioEngineSink(&a);
    char payload[] = "agc";
    EXPECT_EQ(engine.OnAudioEngineEvent(kQixAeEventOptimalAgcParam, payload, 3), 0);
    payload[0] = 'Z';  // the caller may reuse its buffer at once
    EXPECT_EQ(engine.OnAudioEngineEvent(kQixAeEventOptimalAgcParam, nullptr, 3), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(engine.OnEvent4ConfigChange(kQixAeEventOptimalAgcParam, nullptr, 0), static_cast<int>(TAV_E_POINTER));
    DrainIdle();
    const auto got = Log();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, "event");
    EXPECT_EQ(got[0].coreId, "agc");
    engine.CleanAudioEngineSinkList();
}

TEST_F(FacadeSinksTest, DeviceStatusMetricsRecordGoesToEverySink) {
    CountingSink a(1, log, lock), b(2, log, lock);
    engine.AddAudioEngineSink(&a);
    engine.AddAudioEngineSink(&b);
    // An error report (non-zero error kind) is forwarded; a plain status
    // outside the device-status range is not, nor is a record of the wrong size.
    tagQIXAEDeviceStatusNotification record{};
    record.errorKind = 1;
    record.code = 77;
    const int size = static_cast<int>(sizeof record);
    EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &record, size), 0);
    const int wrong = size - 1;
    EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &record, wrong),
              static_cast<int>(TAV_E_POINTER));
    tagQIXAEDeviceStatusNotification plain{};
    plain.code = 77;
    EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &plain, size), 0);
    DrainIdle();
    const auto got = Log();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, 77);
    EXPECT_NE(got[0].device, static_cast<const void*>(&record));
    engine.CleanAudioEngineSinkList();
}

// Device engines report their asynchronous start through the metrics sink;
// the engine must take it as its device status (else its watchdog sees a
// start that never ends and sums no concealment).
TEST_F(FacadeSinksTest, DeviceStartedStatusFromTheMetricsSinkMovesTheEngine) {
    CountingSink a(1, log, lock);
    engine.AddAudioEngineSink(&a);
    tagQIXAEDeviceStatusNotification started{};
    started.code = TAV_S_PLAYBACK_STARTED;
    const int size = static_cast<int>(sizeof started);
    EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &started, size), 0);
    started.code = TAV_S_CAPTURE_STARTED;
    EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &started, size), 0);
    DrainIdle();
    std::vector<int> events;
    for (const Recorded& r : Log()) {
        if (r.what == "status") events.push_back(r.event);
    }
    EXPECT_EQ(events, (std::vector<int>{1004, 1000})) << "playback started, then capture started";
    engine.CleanAudioEngineSinkList();
}

// A sink called for an error may call back into the engine, also with a job
// that waits for "a-engine", while "a-engine" itself raises an error: the
// sink lock is not held across the sink calls.
TEST_F(FacadeSinksTest, ErrorSinkMayCallBackIntoTheEngineWithoutDeadlock) {
    CountingSink a(1, log, lock);
    engine.AddAudioEngineSink(&a);
    std::atomic<int> nested{0};
    a.onError = [&] {
        if (nested.fetch_add(1) == 0)
            engine.Invoke(new CMrInvokeEvent<>([&] {
                              engine.SetErrorMessage(2, "", -1, nullptr, -1, 0);
                              return 0;
                          }),
                          false, -1);
    };
    std::thread caller([&] { engine.SetErrorMessage(1, "", -1, nullptr, -1, 0); });
    caller.join();
    EXPECT_EQ(engine.GetLastError(), 2);
    const auto got = Log();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, 1);
    EXPECT_EQ(got[1].event, 2);
    EXPECT_EQ(a.Refs(), 1);
    engine.CleanAudioEngineSinkList();
}

TEST_F(FacadeSinksTest, QosItemsGoToTheQosSinkOnly) {
    struct Qos : IQixAeQosSink {
        void OnQosInfo(QIXAE_QosType type, void*, int size) override {
            lastType = type;
            lastSize = size;
        }
        int lastType = -5;
        int lastSize = 0;
    } qos;
    EXPECT_EQ(engine.SetQosInfo(QIXAE_QOS_NETWORK_PARAM_TYPE, nullptr), 0);  // no sink yet
    EXPECT_EQ(engine.SetQosSink(&qos), 0);
    EXPECT_EQ(engine.SetQosInfo(QIXAE_QOS_NETWORK_PARAM_TYPE, nullptr), 0);
    EXPECT_EQ(qos.lastType, 1);
    EXPECT_EQ(qos.lastSize, -1);
    engine.SetQosSink(nullptr);
}

}  // namespace
