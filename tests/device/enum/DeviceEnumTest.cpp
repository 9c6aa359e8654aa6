// The enumerator core: dispatch, own thread, references, sinks and factory.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "EnumTestSupport.h"
#include "device/DeviceEnumeratorBase.h"
#include "device/DeviceEnumeratorFactory.h"
#include "moru/MrEvent.h"
#include "moru/MrTrace.h"

using devenum_test::LogSink;
using devenum_test::SteppedDispatch;

namespace {

class TestEnumerator : public ulmarin::DeviceEnumeratorBase {
public:
    explicit TestEnumerator(bool* destroyed = nullptr) : DeviceEnumeratorBase(7), m_destroyed(destroyed) {}
    ~TestEnumerator() override {
        if (m_destroyed != nullptr) *m_destroyed = true;
    }

private:
    bool* m_destroyed;
};

template <class F>
ICmEvent* Job(F f) {
    return new CMrInvokeEvent<F>(std::move(f));
}

struct EnumFixture : ::testing::Test {
    void SetUp() override { e->AddRef(); }
    void TearDown() override { e->Release(); }
    TestEnumerator* e = new TestEnumerator();
    SteppedDispatch d1, d2;
    std::vector<std::string> log;
};

}  // namespace

TEST_F(EnumFixture, MainDispatcherFollowsListAndOwnThread) {
    EXPECT_EQ(e->GetMainDispatcher(), nullptr);
    EXPECT_EQ(e->AddDispatcher(&d1), 0);
    EXPECT_EQ(e->AddDispatcher(&d2), 0);
    EXPECT_EQ(e->AddDispatcher(&d1), 0);  // kept once
    EXPECT_EQ(e->GetMainDispatcher(), &d1);
    EXPECT_EQ(e->RemoveDispatcher(&d1), 0);
    EXPECT_EQ(e->GetMainDispatcher(), &d2);  // so the duplicate was not kept
    SteppedDispatch other;
    EXPECT_EQ(e->RemoveDispatcher(&other), 0);
    EXPECT_EQ(e->GetMainDispatcher(), &d2);
    e->EnableOwnThread(true);
    EXPECT_EQ(e->GetMainDispatcher(), static_cast<IQixAeDispatch*>(e));
    EXPECT_FALSE(e->IsInMainThread());
    EXPECT_FALSE(e->IsTerminated());
    EXPECT_EQ(e->AddDispatcher(nullptr), static_cast<int>(TAV_E_POINTER));
}

TEST_F(EnumFixture, InvokeOnOwnThread) {
    ASSERT_TRUE(e->HasOwnThread());
    EXPECT_EQ(e->Invoke(nullptr, false, 0), static_cast<int>(TAV_E_POINTER));

    // Synchronous from another thread: returns the job's result after it ran.
    std::thread::id ran;
    EXPECT_EQ(e->Invoke(Job([&] { ran = std::this_thread::get_id(); return 42; }), false, -1), 42);
    EXPECT_NE(ran, std::this_thread::get_id());

    // Asynchronous: returns before the job may run (the job waits for us).
    std::promise<void> go;
    std::shared_future<void> goF = go.get_future().share();
    std::promise<int> done;
    EXPECT_EQ(e->Invoke(Job([goF, &done] { goF.wait(); done.set_value(1); return 0; }), true, 0), 0);
    go.set_value();
    EXPECT_EQ(done.get_future().get(), 1);

    // Synchronous from inside a job on the own thread: runs inline.
    int inner = 0;
    EXPECT_EQ(e->Invoke(Job([&] { return e->Invoke(Job([&] { inner = 5; return 3; }), false, 0); }), false, 0), 3);
    EXPECT_EQ(inner, 5);
}

TEST(DeviceEnumRefs, LastReleaseDestroys) {
    bool destroyed = false;
    auto* e = new TestEnumerator(&destroyed);
    EXPECT_EQ(e->AddRef(), 1u);
    EXPECT_EQ(e->AddRef(), 2u);
    EXPECT_EQ(e->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(e->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

// Threads of this process with the given name (from /proc).
static size_t ThreadsNamed(const std::string& name) {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* ent = readdir(dir)) {
            if (ent->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + ent->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) ++n;
        }
        closedir(dir);
    }
    return n;
}

// The last reference given back inside a job on "a-deviceEnum" runs the
// destructor on that thread: the thread cannot be joined there, so it is
// detached and ends itself, neither left running unjoined nor leaked.
TEST(DeviceEnumRefs, LastReleaseInsideAnOwnThreadJobEndsTheThread) {
    CMrScopedTraceCapture cap(4);
    const size_t threadsBefore = ThreadsNamed("a-deviceEnum");
    std::promise<void> gone;
    class SignallingEnumerator : public ulmarin::DeviceEnumeratorBase {
    public:
        explicit SignallingEnumerator(std::promise<void>* p) : DeviceEnumeratorBase(7), m_p(p) {}
        ~SignallingEnumerator() override { m_p->set_value(); }

    private:
        std::promise<void>* m_p;
    };
    auto* e = new SignallingEnumerator(&gone);
    e->AddRef();
    e->EnableOwnThread(true);
    std::promise<void> entered, release;
    struct BlockingSink : LogSink {
        using LogSink::LogSink;
        void OnDefaultDeviceChange() override {
            entered->set_value();
            gate.wait();
        }
        std::promise<void>* entered = nullptr;
        std::shared_future<void> gate;
    } sink("S", nullptr);
    sink.entered = &entered;
    sink.gate = release.get_future().share();
    ASSERT_EQ(e->RegisterNotification(&sink), 0);   // sent: registered on return
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypePlayback);  // the job holds a reference
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    e->Release();  // the caller lets go while the job runs
    release.set_value();
    ASSERT_EQ(gone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The base destructor runs after ours, still on that thread: wait for the
    // thread to end (bounded), then look at what the destructor said.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadsNamed("a-deviceEnum") > threadsBefore && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(ThreadsNamed("a-deviceEnum"), threadsBefore);
    EXPECT_FALSE(cap.Sink().Contains("->Join() fail"));
}

// A record whose every byte is text (no NUL anywhere, as a corrupt record
// from outside may be): names are read no further than their field when
// masked for a trace. On the heap, so the address sanitizer sees a read past
// the record.
TEST(DeviceEnumTraces, NamesAreReadNoFurtherThanTheirField) {
    auto dev = std::make_unique<QixAEdeviceID>();
    std::memset(static_cast<void*>(dev.get()), 'x', sizeof *dev);
    EXPECT_EQ(ulmarin::DeviceEnumeratorBase::MaskedFriendlyName(*dev).size(), sizeof dev->sFriendlyName);
    struct Case {
        const char* name;
        const char* needle;
        std::function<void(TestEnumerator&)> run;
    } const cases[] = {
        {"device change", "Removed device name is ",
         [&](TestEnumerator& t) { t.NotifyDeviceChange(*dev, kQixAEDeviceRemoved, false); }},
        {"volume-control erase", "friendlyName = ", [&](TestEnumerator& t) { t.EraseVolumeControl(*dev); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMrScopedTraceCapture cap(4);
        auto* t = new TestEnumerator();
        t->AddRef();
        c.run(*t);
        t->Release();
        EXPECT_TRUE(cap.Sink().Contains(c.needle));
    }
}

TEST_F(EnumFixture, SinksNotifiedInRegistrationOrderOnce) {
    e->AddDispatcher(&d1);
    LogSink a("A", &log), b("B", &log), c("C", &log);
    EXPECT_EQ(e->RegisterNotification(&a), 0);
    EXPECT_EQ(e->RegisterNotification(&b), 0);
    EXPECT_EQ(e->RegisterNotification(&a), 0);  // duplicate: the first registration stands
    EXPECT_EQ(e->RegisterNotification(&c), 0);
    EXPECT_EQ(e->RegisterNotification(nullptr), static_cast<int>(TAV_E_OPERATION_FAILED));
    EXPECT_EQ(d1.Pending(), 4u);  // asynchronous registration
    d1.RunPending();

    e->NotifyDefaultDeviceChange(kQixAEDeviceTypePlayback);
    QixAEdeviceID dev;
    std::snprintf(dev.sFriendlyName, sizeof dev.sFriendlyName, "%s", "USB Mic");
    dev.nFriendlyNameLen = 7;  // the copy goes by the length field
    e->NotifyDeviceChange(dev, kQixAEDeviceRemoved, false);
    e->NotifyDefaultDeviceChange(static_cast<QixAEDeviceType>(7));  // unknown type: still posted
    EXPECT_TRUE(log.empty());  // posted, not run
    d1.RunPending();
    EXPECT_EQ(log, (std::vector<std::string>{"A:default", "B:default", "C:default", "A:removed:USB Mic:0",
                                             "B:removed:USB Mic:0", "C:removed:USB Mic:0", "A:default",
                                             "B:default", "C:default"}));
    // One shared copy per notification, not the caller's record.
    EXPECT_EQ(a.lastRecord, b.lastRecord);
    EXPECT_NE(a.lastRecord, &dev);
    for (int t : d1.Targets()) EXPECT_EQ(t, 0);
}

TEST_F(EnumFixture, RemovedSinkStillGetsEarlierNotifications) {
    e->AddDispatcher(&d1);
    LogSink a("A", &log), b("B", &log);
    e->RegisterNotification(&a);
    e->RegisterNotification(&b);
    d1.RunPending();
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
    EXPECT_EQ(e->UnregisterNotification(&a, false), 0);
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
    d1.RunPending();
    EXPECT_EQ(log, (std::vector<std::string>{"A:default", "B:default", "B:default"}));
    EXPECT_EQ(e->UnregisterNotification(&a, false), 0);  // not registered: no change
    EXPECT_EQ(e->UnregisterNotification(nullptr, false), static_cast<int>(TAV_E_OPERATION_FAILED));
}

// The route event reaches every sink once, in registration order, on the
// main dispatcher, as (2, route) whatever event was given; without a
// dispatcher it is dropped.
TEST_F(EnumFixture, RouteEventIsPostedToEverySinkWithTheConstantFirstArgument) {
    LogSink a("A", &log), b("B", &log);
    {
        CMrScopedTraceCapture traces(0);
        e->NotifyMacIOSEvent(static_cast<QIX_MACIOS_EVENT>(5), static_cast<MACIOS_RouteType>(3));
        EXPECT_TRUE(traces.Sink().Contains(
            "AudioDeviceEnumerator::NotifyMacIOSEvent(), failed to post to OnIdle thread! (dispathcer == nullptr)"));
    }
    e->AddDispatcher(&d1);
    e->RegisterNotification(&a);
    e->RegisterNotification(&b);
    d1.RunPending();
    EXPECT_EQ(e->RefCount(), 1u);
    e->NotifyMacIOSEvent(static_cast<QIX_MACIOS_EVENT>(9), static_cast<MACIOS_RouteType>(4));
    EXPECT_TRUE(log.empty());  // posted, not run
    EXPECT_EQ(e->RefCount(), 2u);  // the queued job holds the enumerator
    d1.RunPending();
    EXPECT_EQ(log, (std::vector<std::string>{"A:route:2:4", "B:route:2:4"}));
    EXPECT_EQ(e->RefCount(), 1u);
    for (int t : d1.Targets()) EXPECT_EQ(t, 0);
}

TEST_F(EnumFixture, RegistrationModes) {
    LogSink a("A", &log);
    // No dispatcher: registration inline, notification dropped.
    EXPECT_EQ(e->RegisterNotification(&a), 0);
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
    e->AddDispatcher(&d1);
    d1.RunPending();
    EXPECT_TRUE(log.empty());
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
    d1.RunPending();
    EXPECT_EQ(log, std::vector<std::string>{"A:default"});  // the inline registration held

    // Synchronous registration: done when the call returns.
    e->EnableRegisterSinkSync(true);
    LogSink b("B", &log);
    e->RegisterNotification(&b);
    EXPECT_EQ(d1.Pending(), 0u);

    // A refused registration runs on the calling thread.
    d1.refuse = true;
    LogSink c("C", &log);
    e->RegisterNotification(&c);
    d1.refuse = false;
    log.clear();
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
    d1.RunPending();
    EXPECT_EQ(log, (std::vector<std::string>{"A:default", "B:default", "C:default"}));

    // A refused notification reaches nobody and gives back its reference.
    uint32_t before = e->RefCount();
    d1.refuse = true;
    log.clear();
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
    d1.refuse = false;
    d1.RunPending();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(e->RefCount(), before);
}

TEST_F(EnumFixture, OwnThreadRunsSinkJobs) {
    e->AddDispatcher(&d1);
    e->EnableOwnThread(true);
    struct ThreadSink : IQIXDeviceEnumeratorInternalSink {
        std::promise<std::thread::id> where;
        void OnDefaultDeviceChange() override { where.set_value(std::this_thread::get_id()); }
        void OnDeviceChange(const QixAEdeviceID*, QIXAEDeviceChangeType, bool) override {}
    } s;
    e->RegisterNotification(&s);  // synchronous on the own thread
    e->NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
    std::thread::id id = s.where.get_future().get();
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(d1.Targets().size(), 0u);
    e->UnregisterNotification(&s, false);
}

TEST(DeviceEnumFactory, DefaultAndInjectedCreators) {
    IQIXDeviceEnumerator* out = nullptr;
    ASSERT_EQ(CreateDeviceEnumerator(&out, false, nullptr), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->AddRef(), 2u);  // created with one reference
    out->Release();
    out->Release();

    auto failing = [](IQixHookAudioDeviceEnumInterface*& hook) -> int32_t {
        hook = nullptr;
        return -1;
    };
    auto previous = setInjectHook(failing);
    EXPECT_FALSE(previous);
    IQIXDeviceEnumerator* untouched = reinterpret_cast<IQIXDeviceEnumerator*>(0x1);
    EXPECT_EQ(CreateDeviceEnumerator(&untouched, false, nullptr), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_EQ(untouched, reinterpret_cast<IQIXDeviceEnumerator*>(0x1));
    EXPECT_TRUE(static_cast<bool>(setInjectHook(nullptr)));  // hands back the failing creator

    void* prop = nullptr;
    EXPECT_EQ(QixAeCreateSoundCardProperty(&prop), static_cast<int>(TAV_E_NOTIMPL));
    EXPECT_EQ(QixAeDestroySoundCardProperty(prop), static_cast<int>(TAV_E_NOTIMPL));
}
