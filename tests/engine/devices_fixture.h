#pragma once
// An initialised engine on the simulated HAL for the device-part tests: one
// or two microphones and a speaker, stepped device clocks, timers in manual
// mode on the mock clock, and a sink that records what reaches the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "EngineTestFixture.h"
#include "coreaudio/SimAudioPorts.h"
#include "coreaudio/SimHal.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "moru/MrTrace.h"
#include "stovara/TavConfigHelper.h"

namespace devtest {

// Records error messages and device statuses; lives on the test's stack and
// outlives the engine, so its reference count only counts.
class RecordingEngineSink : public IQixAudioEngineSink {
public:
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override { return --m_refs; }
    void OnEngineErrorMessage(int code, const char* text, int, const QixAEdeviceID*, int subCode, int) override {
        std::lock_guard<std::mutex> g(m_lock);
        errors.push_back({code, subCode, text != nullptr ? text : ""});
    }
    void OnEngineMetricsNotification(const QixAEDeviceStatusRecord*, long kind, long code, long, int) override {
        std::lock_guard<std::mutex> g(m_lock);
        metrics.push_back({kind, code});
    }
    void OnEngineEvent(QIXAEEventType, const void*, unsigned int) override {}
    void QueryEngineConfigData(QIXAEEventType, void*, unsigned int& size, uint64_t) override { size = 0; }
    void OnDeviceStatus(const QixAEdeviceID*, tav::TavMediaEngineEventType event, int, unsigned int) override {
        std::lock_guard<std::mutex> g(m_lock);
        statuses.push_back(static_cast<int>(event));
    }

    struct Error {
        int code;
        int subCode;
        std::string text;
    };
    int ErrorCount(int code) {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(std::count_if(errors.begin(), errors.end(), [&](const Error& e) { return e.code == code; }));
    }
    int StatusCount(int event) {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), event));
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> g(m_lock);
        return statuses;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        errors.clear();
        statuses.clear();
        metrics.clear();
    }

    std::vector<Error> errors;
    std::vector<int> statuses;
    std::vector<std::pair<long, long>> metrics;

private:
    std::mutex m_lock;
    std::atomic<uint32_t> m_refs{0};
};

class DeviceEngineTest : public ::testing::Test {
protected:
    static constexpr unsigned kCallId = 4242;
    static constexpr int kAsyncToggle = 213;      // asynchronous engine mode
    static constexpr int kTxRestartToggle = 313;  // restart a capture device that never delivers

    virtual bool AsyncMode() const { return false; }
    virtual bool TxRestartOnNoData() const { return false; }

    void SetUp() override {
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
        qixsim::DeviceConfig mic = qixsim::InputDeviceConfig("Desk Mic");
        mic.uid = "sim-mic-1";
        mic.inputControls.mainVolume = true;
        mic.bufferFrameSize = 480;
        m_mic = qixsim::AddDevice(mic);
        qixsim::DeviceConfig mic2 = qixsim::InputDeviceConfig("Headset Mic");
        mic2.uid = "sim-mic-2";
        mic2.inputControls.mainVolume = true;
        mic2.bufferFrameSize = 480;
        m_mic2 = qixsim::AddDevice(mic2);
        qixsim::DeviceConfig spk = qixsim::OutputDeviceConfig("Desk Speaker");
        spk.uid = "sim-spk-1";
        spk.outputControls.mainVolume = true;
        spk.bufferFrameSize = 480;
        m_spk = qixsim::AddDevice(spk);
        qixsim::SetInputSource(m_mic, qixsim::MakeToneSource(440.0, 0.3f));
        qixsim::SetInputSource(m_mic2, qixsim::MakeToneSource(660.0, 0.3f));
        CMrTimerService::SetManualMode(true);
        set_mock_time(1000000);
        // Synchronous mode unless a test asks otherwise: starts and stops
        // complete inside their job.
        tavStore::TavConfigStore::SetFeatureToggle(kAsyncToggle, AsyncMode());
        tavStore::TavConfigStore::SetFeatureToggle(kTxRestartToggle, TxRestartOnNoData());
        engine = new CQixAudioEngineImpl(48000, false, kCallId);
        ASSERT_EQ(engine->Init(), 0);
        enginetest::SyncBusProcessors(*engine);
        engine->AddAudioEngineSink(&sink);
        engine->GetDeviceEnumeratorInst(m_enumerator);
    }

    void TearDown() override {
        if (m_enumerator != nullptr) m_enumerator->Release();
        if (engine != nullptr) {
            engine->Terminate();
            delete engine;
        }
        CMrTimerService::SetManualMode(false);
        clear_mock_time();
        tavStore::TavConfigStore::ClearFeatureToggle(kAsyncToggle);
        tavStore::TavConfigStore::ClearFeatureToggle(kTxRestartToggle);
        qixsim::Reset();
    }

    // Runs body on "a-engine" and waits.
    int OnEngine(std::function<int()> body) { return engine->Invoke(new CMrInvokeEvent<>(std::move(body)), false, -1); }

    // Lets every job queued so far on both dispatchers run.
    void Flush() {
        OnEngine([] { return 0; });
        engine->Invoke(new CMrInvokeEvent<>([] { return 0; }), false, 0);
        OnEngine([] { return 0; });
    }

    // n watchdog seconds on the mock clock, each followed by the posted ticks.
    void Seconds(int n) {
        for (int i = 0; i < n; ++i) {
            advance_mock_time(1000000);
            CMrTimerService::FireDue();
            Flush();
        }
    }

    QIXDeviceEnumeratorMac* Enumerator() { return dynamic_cast<QIXDeviceEnumeratorMac*>(m_enumerator); }

    // The enumerator's record of a simulated device (flow 0 or 1).
    QixAEdeviceID DeviceRecord(const char* uid, bool microphone) {
        QixAEdeviceID out;
        QIXDeviceEnumeratorMac* e = Enumerator();
        if (e == nullptr) return out;
        const int n = microphone ? e->GetNumOfMicrophones() : e->GetNumOfSpeakers();
        for (int i = 0; i < n; ++i) {
            QixAEdeviceID r;
            const int got = microphone ? e->GetMicrophoneByIndex(i, r) : e->GetSpeakerByIndex(i, r);
            if (got == 0 && std::strcmp(r.sCoreID, uid) == 0) return r;
        }
        ADD_FAILURE() << "no device " << uid;
        return out;
    }

    AudioDeviceID m_mic = 0;
    AudioDeviceID m_mic2 = 0;
    AudioDeviceID m_spk = 0;
    // The processing record channel runs (as the send road starts it), so
    // captured chunks count as frames.
    void StartRecordChannel() {
        OnEngine([this] { return static_cast<int>(RecordChannel()->Start()); });
    }

    ulmarin::AudioRecordChannelImpl* RecordChannel() { return engine->ulmarin::AudioChannelManagerImpl::m_pRecordChannel; }

    // Lines of level 2 and below are kept (and kept off standard error).
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl* engine = nullptr;
    IQIXDeviceEnumerator* m_enumerator = nullptr;
    RecordingEngineSink sink;
};

}  // namespace devtest
