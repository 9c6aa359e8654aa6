// The per-call wrapper and its registry under concurrency: the engine
// pointer read while another thread replaces it, and the registry used from
// an engine's idle thread while that engine is being torn down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "EngineTestFixture.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineImpl.h"
#include "engine/QixAudioEngineWrapper.h"
#include "engine/QixAudioEngineWrapperManager.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTrace.h"

namespace {

// A one-shot event; Wait gives up after a bound so a deadlock shows as a
// failure instead of a hung test run.
class OneShot {
public:
    void Set() {
        std::lock_guard<std::mutex> g(m_lock);
        m_set = true;
        m_cv.notify_all();
    }
    bool Wait(std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, bound, [this] { return m_set; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set = false;
};

// Sets an event when a trace line containing the needle is written.
class TraceTrigger : public IMrTraceSink {
public:
    TraceTrigger(std::string needle, OneShot& event) : m_needle(std::move(needle)), m_event(event) {
        m_previousMask = get_external_trace_mask();
        set_external_trace_mask(2);
        m_previous = mr_set_trace_sink(this);
    }
    ~TraceTrigger() override {
        mr_trace_flush();
        mr_set_trace_sink(m_previous);
        set_external_trace_mask(m_previousMask);
    }
    void OnTrace(int, const char*, const char* text, int length) override {
        if (text != nullptr && std::string(text, static_cast<size_t>(length)).find(m_needle) != std::string::npos)
            m_event.Set();
    }

private:
    std::string m_needle;
    OneShot& m_event;
    IMrTraceSink* m_previous = nullptr;
    int m_previousMask = 0;
};

class FixesWrapperTest : public enginetest::SimPlatformTest {
protected:
    void TearDown() override {
        CQixAudioEngineWrapperManager::DestroyInstance();
        SimPlatformTest::TearDown();
    }

    CMrScopedTraceCapture quiet{2};  // keeps the engines' lines off standard error
};

// Meant for ThreadSanitizer: the instance query copies the engine pointer
// that Initialize and Cleanup replace on another thread.
TEST_F(FixesWrapperTest, InstanceQueryDoesNotRaceInitializeAndCleanup) {
    CQixAudioEngineWrapper wrapper(77);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::shared_ptr<IQixAudioEngine> e = wrapper.GetAudioEngineInstance().lock();
            if (e) seen.fetch_add(1);
        }
    });
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(wrapper.Initialize(48000, false, false, false, nullptr), 0);
        wrapper.Cleanup();
    }
    stop = true;
    reader.join();
    EXPECT_TRUE(wrapper.GetAudioEngineInstance().expired());
}

// A sink on "a-engine-onidle" queries the registry while DestroyInstance
// tears down that very engine (Terminate joins "a-engine-onidle"): the query
// must not wait for the tear-down.
TEST_F(FixesWrapperTest, IdleThreadQueryDuringDestroyInstanceDoesNotDeadlock) {
    constexpr unsigned kCall = 61;
    auto wrapper = CQixAudioEngineWrapperManager::CreateInstance(kCall);
    ASSERT_TRUE(wrapper);
    ASSERT_EQ(wrapper->Initialize(48000, true, false, false, nullptr), 0);
    auto* engine = dynamic_cast<CQixAudioEngineImpl*>(wrapper->GetAudioEngineInstance().lock().get());
    ASSERT_NE(engine, nullptr);

    OneShot jobRunning, tearDownBegun, jobDone, destroyed;
    std::atomic<int> queryResult{0};
    ASSERT_EQ(engine->Invoke(new CMrInvokeEvent<>([&] {
                                 jobRunning.Set();
                                 tearDownBegun.Wait();
                                 QixAESoundCardMetricsInfo* none = nullptr;
                                 queryResult = CQixAudioEngineWrapperManager::QueryAudioDriverInfo(nullptr, none);
                                 jobDone.Set();
                                 return 0;
                             }),
                             true, 0),
              0);
    ASSERT_TRUE(jobRunning.Wait());
    wrapper.reset();  // the registry is the last holder now

    TraceTrigger trigger("DeleteAudioEngineWrapper Call ID =" + std::to_string(kCall), tearDownBegun);
    std::thread destroyer([&] {
        CQixAudioEngineWrapperManager::DestroyInstance();
        destroyed.Set();
    });
    if (!destroyed.Wait()) {
        // The threads are stuck for good; end the run rather than hang it.
        std::fprintf(stderr, "DestroyInstance deadlocked against a registry query on the engine's idle thread\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    destroyer.join();
    EXPECT_TRUE(jobDone.Wait(std::chrono::seconds(0)));
    EXPECT_EQ(queryResult.load(), static_cast<int>(TAV_E_FAIL));
    EXPECT_EQ(CQixAudioEngineWrapperManager::WrapperCount(), 0u);
}

// A wrapper dropped by a later registry call is torn down after the
// registry's locks are released: its engine's idle thread may use the
// registry meanwhile.
TEST_F(FixesWrapperTest, ExpiredWrapperIsTornDownOutsideTheRegistryLocks) {
    constexpr unsigned kCall = 62;
    auto wrapper = CQixAudioEngineWrapperManager::CreateInstance(kCall);
    ASSERT_TRUE(wrapper);
    ASSERT_EQ(wrapper->Initialize(48000, true, false, false, nullptr), 0);
    auto* engine = dynamic_cast<CQixAudioEngineImpl*>(wrapper->GetAudioEngineInstance().lock().get());
    ASSERT_NE(engine, nullptr);

    OneShot jobRunning, tearDownBegun, released;
    std::atomic<bool> lookedUp{false};
    ASSERT_EQ(engine->Invoke(new CMrInvokeEvent<>([&] {
                                 jobRunning.Set();
                                 tearDownBegun.Wait();
                                 auto other = CQixAudioEngineWrapperManager::CreateInstance(kCall + 1);
                                 lookedUp = static_cast<bool>(other);
                                 return 0;
                             }),
                             true, 0),
              0);
    ASSERT_TRUE(jobRunning.Wait());
    wrapper.reset();

    TraceTrigger trigger("DeleteAudioEngineWrapper Call ID =" + std::to_string(kCall), tearDownBegun);
    std::thread releaser([&] {
        CQixAudioEngineWrapperManager::ReleaseInstance(kCall);  // drops the expired wrapper
        released.Set();
    });
    if (!released.Wait()) {
        std::fprintf(stderr, "ReleaseInstance deadlocked against a registry lookup on the engine's idle thread\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    releaser.join();
    EXPECT_TRUE(lookedUp.load());
}

}  // namespace
