// The type-12 intake (samples before noise removal, one report per 10 ms on
// the encoder thread) keeps one job in flight: behind a blocked idle thread a
// report neither allocates, locks nor queues; it is dropped and counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "devices_fixture.h"
#include "moru/TaskThread.h"

namespace devtest {
namespace {

TEST_F(DeviceEngineTest, BeforeNoiseRemovalReportsKeepOneJobInFlight) {
    std::vector<int16_t> samples(480, 100);
    const int size = static_cast<int>(samples.size() * sizeof(int16_t));
    // A report that reaches the idle thread is accepted, nothing dropped.
    ASSERT_EQ(engine->OnMetricsDataChanged(kQixAeMetricsBeforeBnrSamples, samples.data(), size), 0);
    Flush();
    EXPECT_EQ(engine->BeforeBnrReportsDropped(), 0u);

    std::atomic<bool> release{false};
    engine->Invoke(new CMrInvokeEvent<>([&] {
                       while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       return 0;
                   }),
                   true, 0);
    // This one waits behind the blocked idle thread (it takes the queue lock).
    ASSERT_EQ(engine->OnMetricsDataChanged(kQixAeMetricsBeforeBnrSamples, samples.data(), size), 0);
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope scope("type 12 behind a blocked idle thread");
        for (int i = 0; i < 500; ++i)
            engine->OnMetricsDataChanged(kQixAeMetricsBeforeBnrSamples, samples.data(), size);
        counts = scope.Counts();
    }
    const size_t pending = engine->IdleDispatcher()->GetEventQueue()->GetPendingCount();
    release = true;
    Flush();
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_LE(pending, 2u) << "the blocker and one report at most";
    EXPECT_EQ(engine->BeforeBnrReportsDropped(), 500u);
    // Once the job ran, the next report is taken again.
    ASSERT_EQ(engine->OnMetricsDataChanged(kQixAeMetricsBeforeBnrSamples, samples.data(), size), 0);
    Flush();
    EXPECT_EQ(engine->BeforeBnrReportsDropped(), 500u);
}

TEST_F(DeviceEngineTest, BeforeNoiseRemovalReportChecks) {
    std::vector<int16_t> big(CQixAudioEngineImpl::kBeforeBnrMaxSamples + 1, 1);
    const int16_t one = 1;
    EXPECT_EQ(engine->OnMetricsDataChanged(kQixAeMetricsBeforeBnrSamples, nullptr, 2), static_cast<int>(TAV_E_INVALIDARG));
    EXPECT_EQ(engine->OnMetricsDataChanged(kQixAeMetricsBeforeBnrSamples, &one, 0), static_cast<int>(TAV_E_INVALIDARG));
    EXPECT_EQ(engine->OnMetricsDataChanged(kQixAeMetricsBeforeBnrSamples, big.data(),
                                           static_cast<int>(big.size() * sizeof(int16_t))),
              static_cast<int>(TAV_E_INVALIDARG));
    Flush();
    EXPECT_EQ(engine->BeforeBnrReportsDropped(), 0u);
}

}  // namespace
}  // namespace devtest
