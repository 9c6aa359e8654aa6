#pragma once
// The starting point of the engine facade tests: a fresh simulated HAL with a
// stepped microphone and speaker, and, for the tests that drive an engine, an
// engine object initialised on it.
#include <gtest/gtest.h>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "coreaudio/SimHal.h"
#include "engine/QixAudioEngineImpl.h"
#include "moru/MrTimer.h"

namespace enginetest {

// Waits until the bus processors' threads have run what Init posted to them
// (the volume auto-adjuster's start reads the microphone volume there, before
// any device is selected, and publishes it into the settings record).
inline void SyncBusProcessors(CQixAudioEngineImpl& engine) {
    if (engine.m_pAudioBusService != nullptr && engine.m_pAudioBusService->bus != nullptr)
        engine.m_pAudioBusService->bus->SyncProcessors();
}

// One microphone ("Mic", 1 channel) and one speaker ("Speaker", 2 channels)
// at 48 kHz, clocked by hand; the HAL is reset before and after each test.
// Timers are manual too: a slow run (sanitizers, a loaded machine) must not
// see the 1 s device watchdog declare the stepped devices silent mid-test.
class SimPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manualTimers = CMrTimerService::IsManualMode();
        CMrTimerService::SetManualMode(true);
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
        qixsim::AddDevice(qixsim::InputDeviceConfig("Mic", 1, 48000.0));
        qixsim::AddDevice(qixsim::OutputDeviceConfig("Speaker", 2, 48000.0));
    }
    void TearDown() override {
        qixsim::Reset();
        CMrTimerService::SetManualMode(m_manualTimers);
    }

private:
    bool m_manualTimers = false;
};

// A 48 kHz engine with the test's call id, initialised on that platform in
// SetUp and terminated in TearDown (the object itself goes with the test).
class InitedEngineTest : public SimPlatformTest {
protected:
    explicit InitedEngineTest(unsigned callId) : engine(48000, false, callId) {}
    void SetUp() override {
        SimPlatformTest::SetUp();
        ASSERT_EQ(engine.Init(), 0);
        SyncBusProcessors(engine);
    }
    void TearDown() override {
        engine.Terminate();
        SimPlatformTest::TearDown();
    }

    CQixAudioEngineImpl engine;
};

}  // namespace enginetest
