/*
 * Drives an AudioBusNotifier from the test thread, which acts as the audio producer, and checks
 * what its registered processors receive on their own threads. BusFixture writes numbered frames
 * into the record and playback rings; when a ring counter reaches a new period, the bus hands a
 * snapshot to the processors, whose OnCall copies the readable timestamps under a mutex and
 * signals a condition variable. The tests wait on that signal before they compare, so results do
 * not depend on sleeps. The order the bus needs is Initialize, channel set-up, Register, Start,
 * updates, then ShutDown.
 */
#include "channel/AudioBusNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "channel/AudioModuleStateBase.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "moru/MrEvent.h"
#include "moru/MrSystem.h"
#include "moru/TaskThread.h"
#include "support/AudioThreadHarness.h"

using namespace ulmarin;

namespace {

// Waits on real events only; the bound fails the test instead of hanging it.
constexpr auto kEventBound = std::chrono::seconds(20);

// Records what it sees: per call, the record-ring timestamps it could read.
class RecordingProcessor : public IUnRTProcessor {
public:
    // Runs on the processor's thread, so the thread name is taken here and compared later by the
    // test. The service pointer is kept to show that the one given to Register arrives unchanged.
    uint32_t OnStart(AudioBusService* s) override {
        std::lock_guard<std::mutex> g(m);
        service = s;
        starts++;
        threadName = CurrentThreadName();
        cv.notify_all();
        return 0;
    }
    uint32_t OnShutDown() override {
        std::lock_guard<std::mutex> g(m);
        shutdowns++;
        cv.notify_all();
        return 0;
    }
    uint32_t OnReset() override {
        std::lock_guard<std::mutex> g(m);
        resets++;
        cv.notify_all();
        return 0;
    }
    uint32_t OnCall(AudioDataBlockAccessorArray a) override {
        std::vector<uint32_t> ts;
        uint32_t skipped = 0;
        // The third-party view of the ring may have moved on since the hand-over: blocks that can
        // no longer be read are not passed to the lambda but counted in skipped.
        a.record.ForEach(
            [&](const AudioDataShare& s) {
                BeforeBlock(s);
                ts.push_back(s.time_domain.timestamp);
            },
            &skipped);
        std::vector<uint32_t> pb;
        a.playback.ForEach([&](const AudioDataShare& s) { pb.push_back(s.time_domain.timestamp); });
        // The mutex is taken only after both rings are read. BeforeBlock may wait for a long time,
        // and holding m meanwhile would block a test thread in WaitFor.
        std::lock_guard<std::mutex> g(m);
        calls.push_back(ts);
        playback.insert(playback.end(), pb.begin(), pb.end());
        lost += skipped;
        cv.notify_all();
        return 0;
    }
    // Hook called on the processor's thread for each readable record block, before its timestamp
    // is copied. A subclass that waits here keeps that block held.
    virtual void BeforeBlock(const AudioDataShare&) {}

    // Returns the predicate's last value, so false means the bound ran out. The predicate runs
    // with m held: it may read the fields directly but must not lock m again, as std::mutex is not
    // recursive.
    template <class P>
    bool WaitFor(P pred) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, kEventBound, [&] { return pred(); });
    }
    static std::string CurrentThreadName() {
        // Zero-filled, so a failed name query gives an empty string instead of stray bytes.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return name;
    }

    std::mutex m;
    std::condition_variable cv;
    AudioBusService* service = nullptr;
    int starts = 0, shutdowns = 0, resets = 0;
    std::string threadName;
    // One inner vector per OnCall, even when nothing was readable, so calls.size() is the number
    // of calls. The playback timestamps below are joined into one run instead.
    std::vector<std::vector<uint32_t>> calls;
    std::vector<uint32_t> playback;
    uint32_t lost = 0;
};

// A bus with four channels set up and one reusable share. With the default length of 20 the period
// is 10. The members are built before the constructor body runs, so share can be used there
// although it is declared last.
struct BusFixture {
    explicit BusFixture(uint32_t n = 20) : bus(nullptr) {
        ZeroShare(*share);
        service = {&bus, nullptr};
        // The checks are EXPECT, not ASSERT, because a fatal gtest assertion returns from the
        // function and cannot be used in a constructor. Initialize must come first, since channel
        // set-up is refused without it.
        EXPECT_EQ(bus.Initialize(n), 0u);
        EXPECT_EQ(bus.InitRecordChannel(AudioBusBlockSize(*share)), 0u);
        EXPECT_EQ(bus.InitPlaybackChannel(AudioBusBlockSize(*share)), 0u);
        EXPECT_EQ(bus.InitAudioContentChannel(AudioBusBlockSize(*share)), 0u);
        EXPECT_EQ(bus.InitStreamAdapterUpStream(AudioBusBlockSize(*share)), 0u);
    }
    // Changes only the timestamp, which serves as the frame's identity in the later comparisons.
    // Record and Playback write to the same share, so both belong on one producer thread.
    void Record(uint32_t ts) {
        share->time_domain.timestamp = ts;
        bus.UpdateRecordChannel(*share);
    }
    void Playback(uint32_t ts) {
        share->time_domain.timestamp = ts;
        bus.UpdatePlaybackChannel(*share);
    }
    AudioBusNotifier bus;
    AudioBusService service{};
    std::unique_ptr<AudioDataShare> share = std::make_unique<AudioDataShare>();
};

}  // namespace

// A length of 0 becomes 20 and lengths above 32 are cut to 32. The period is half the length
// rounded down, so 25 gives 12.
TEST(AudioBusNotifier, InitializeClampsRingLength) {
    struct Case {
        uint32_t n, length, period;
    } cases[] = {{0, 20, 10}, {20, 20, 10}, {25, 25, 12}, {32, 32, 16}, {100, 32, 16}};
    for (const Case& c : cases) {
        AudioBusNotifier bus(nullptr);
        EXPECT_EQ(bus.Initialize(c.n), 0u) << c.n;
        EXPECT_EQ(bus.RingLength(), c.length) << c.n;
        EXPECT_EQ(bus.Period(), c.period) << c.n;
        EXPECT_EQ(bus.GetRing(AudioBusNotifier::kRecord)->Capacity(), c.length);
        EXPECT_EQ(bus.Initialize(c.n), TAV_E_WRONG_STATE) << "second Initialize";
    }
}

TEST(AudioBusNotifier, ControlOperationsNeedInitialize) {
    AudioBusNotifier bus(nullptr);
    RecordingProcessor p;
    AudioBusService svc{&bus, nullptr};
    EXPECT_EQ(bus.InitRecordChannel(100), TAV_E_WRONG_STATE);
    EXPECT_EQ(bus.InitStreamAdapterDownStream(100), TAV_E_WRONG_STATE);
    EXPECT_EQ(bus.Register(&p, &svc), TAV_E_WRONG_STATE);
    EXPECT_EQ(bus.Start(), TAV_E_WRONG_STATE);
    EXPECT_EQ(bus.Reset(), TAV_E_WRONG_STATE);
    EXPECT_EQ(bus.ShutDown(), TAV_E_WRONG_STATE);
    // The update has no result to check, so an unchanged counter of 0 is the evidence that nothing
    // was written.
    AudioDataShare s{};
    bus.UpdateRecordChannel(s);  // does nothing
    EXPECT_EQ(bus.Counter(AudioBusNotifier::kRecord), 0u);
}

TEST(AudioBusNotifier, HandOverSchedule) {
    BusFixture f;
    EXPECT_EQ(f.bus.Counter(AudioBusNotifier::kRecord), 1u) << "ring set-up sets the counter to 1";
    uint32_t ts = 0;
    // Produces frames until the counter equals count. As the counter starts at 1, recordUntil(9)
    // from a new bus takes 8 frames.
    auto recordUntil = [&](uint32_t count) {
        while (f.bus.Counter(AudioBusNotifier::kRecord) < count) f.Record(++ts);
    };
    auto playbackUntil = [&](uint32_t count) {
        while (f.bus.Counter(AudioBusNotifier::kPlayback) < count) f.Playback(++ts);
    };
    recordUntil(9);
    EXPECT_EQ(f.bus.HandOvers(), 0u);
    // The ninth frame moves the counter from 9 to 10, the first multiple of the period.
    recordUntil(10);
    EXPECT_EQ(f.bus.HandOvers(), 1u);
    EXPECT_EQ(f.bus.LastHandOver(), 10u);
    playbackUntil(10);
    EXPECT_EQ(f.bus.HandOvers(), 1u) << "the same period from the other producer";
    recordUntil(20);
    EXPECT_EQ(f.bus.HandOvers(), 2u);
    // Passes 30 and 40, which brings the total to four. Playback then climbs to 35 below the
    // record counter and adds none.
    recordUntil(40);
    playbackUntil(35);
    EXPECT_EQ(f.bus.HandOvers(), 4u);
    EXPECT_EQ(f.bus.LastHandOver(), 40u) << "the larger counter decides";
    // At 45 playback is ahead of record's 40 but has reached no new multiple of 10. At 50 it has,
    // so playback triggers the fifth hand-over.
    playbackUntil(45);
    EXPECT_EQ(f.bus.HandOvers(), 4u);
    playbackUntil(50);
    EXPECT_EQ(f.bus.HandOvers(), 5u);

    AudioDataShare s{};
    for (int i = 0; i < 100; ++i) f.bus.UpdateAudioContentChannel(s);
    EXPECT_EQ(f.bus.HandOvers(), 5u) << "audio-content updates alone never hand over";
}

TEST(AudioBusNotifier, EveryProcessorGetsEverySnapshotWhenItKeepsUp) {
    BusFixture f;
    RecordingProcessor a, b;
    ASSERT_EQ(f.bus.Register(&a, &f.service), 0u);
    ASSERT_EQ(f.bus.Register(&b, &f.service), 0u);
    ASSERT_EQ(f.bus.Start(), 0u);
    // OnStart runs on the processor's thread after Start has been called, so the count has to be
    // waited for.
    ASSERT_TRUE(a.WaitFor([&] { return a.starts == 1; }));
    ASSERT_TRUE(b.WaitFor([&] { return b.starts == 1; }));
    EXPECT_EQ(a.service, &f.service);
    EXPECT_EQ(a.threadName, "urt-proc");

    // Frames 1..99: hand-overs at counters 10, 20, ... 100. Wait for both
    // processors after each one before producing more.
    uint32_t ts = 0;
    for (size_t period = 1; period <= 10; ++period) {
        while (f.bus.HandOvers() < period) {
            f.Record(++ts);
            f.Playback(ts);
        }
        ASSERT_TRUE(a.WaitFor([&] { return a.calls.size() == period; })) << period;
        ASSERT_TRUE(b.WaitFor([&] { return b.calls.size() == period; })) << period;
    }
    // Both processors have reported the last hand-over and no further one is pending, so calls is
    // read here without the mutex.
    std::vector<uint32_t> seenA, seenB;
    for (auto& c : a.calls) seenA.insert(seenA.end(), c.begin(), c.end());
    for (auto& c : b.calls) seenB.insert(seenB.end(), c.begin(), c.end());
    std::vector<uint32_t> expected;
    for (uint32_t t = 1; t <= ts; ++t) expected.push_back(t);
    EXPECT_EQ(seenA, expected) << "nothing lost, nothing twice";
    EXPECT_EQ(seenB, expected);
    // The hand-over runs inside the record update, before that frame's
    // playback update: the last playback frame waits for the next period.
    expected.pop_back();
    EXPECT_EQ(a.playback, expected);
    EXPECT_EQ(a.lost, 0u);
    EXPECT_EQ(f.bus.GetRing(AudioBusNotifier::kRecord)->DroppedWrites(), 0u);

    ASSERT_EQ(f.bus.Reset(), 0u);
    ASSERT_TRUE(a.WaitFor([&] { return a.resets == 1; }));
    ASSERT_EQ(f.bus.ShutDown(), 0u);
    // Unlike the reset count above, this is read without waiting: ShutDown is expected to return
    // only after OnShutDown has run.
    EXPECT_EQ(a.shutdowns, 1);
    EXPECT_EQ(b.shutdowns, 1);
    EXPECT_EQ(f.bus.ProcessorCount(), 0u);
    EXPECT_EQ(f.bus.State(), AudioBusNotifier::kStateInitialized) << "the bus state stays 1";
    EXPECT_EQ(f.bus.GetRing(AudioBusNotifier::kRecord)->Status(), kAudioModuleStateUnInited);
    // The bus still reports its initialized state while its rings do not, so the unmoved write
    // position is what shows that a late update is ignored.
    uint32_t rearBefore = f.bus.GetRing(AudioBusNotifier::kRecord)->Rear();
    f.Record(++ts);
    EXPECT_EQ(f.bus.GetRing(AudioBusNotifier::kRecord)->Rear(), rearBefore) << "rings write nothing after ShutDown";
}

namespace {
// Holds the first block of its first call until the gate opens.
class StuckProcessor : public RecordingProcessor {
public:
    // Signals that a block is held, then waits for the test to open the gate. The flag limits this
    // to one time, because a second set_value or get_future on the same promise throws. It is
    // touched only on the processor's thread.
    void BeforeBlock(const AudioDataShare&) override {
        if (!stuckOnce) {
            stuckOnce = true;
            entered.set_value();
            gate.get_future().wait();
        }
    }
    bool stuckOnce = false;
    std::promise<void> entered;
    std::promise<void> gate;
};
}  // namespace

TEST(AudioBusNotifier, SlowProcessorLosesOldSnapshotsAndNeverBlocksTheProducer) {
    BusFixture f;
    StuckProcessor slow;
    RecordingProcessor quick;
    ASSERT_EQ(f.bus.Register(&slow, &f.service), 0u);
    ASSERT_EQ(f.bus.Register(&quick, &f.service), 0u);
    ASSERT_EQ(f.bus.Start(), 0u);

    uint32_t ts = 0;
    while (f.bus.HandOvers() < 1) f.Record(++ts);  // frames 1..9
    // The producer may go on only once block 0 is really held; otherwise the number of dropped
    // writes checked below would depend on timing.
    ASSERT_EQ(slow.entered.get_future().wait_for(kEventBound), std::future_status::ready);
    ASSERT_TRUE(quick.WaitFor([&] { return quick.calls.size() == 1; }));

    // The slow one holds block 0 of the record ring. Five more periods run on
    // the producer without waiting for it; between periods the test waits for
    // the other processor only, so it never reads while the producer writes.
    for (size_t period = 2; period <= 6; ++period) {
        {
            // The scope covers the producer's updates alone. It closes before WaitFor, which locks
            // a mutex and may block.
            qix_test::AudioThreadScope rt("producer while a processor lags");
            while (f.bus.HandOvers() < period) f.Record(++ts);
        }
        ASSERT_TRUE(quick.WaitFor([&] { return quick.calls.size() == period; })) << period;
    }
    const UnLockBigBuffer* ring = f.bus.GetRing(AudioBusNotifier::kRecord);
    // Only the frames that land on the held block are lost (sequence 20 and
    // 40 of a 20-block ring); the write position moves on with every frame.
    EXPECT_EQ(ring->DroppedWrites(), 2u) << "the held block is left alone";
    // Six periods end at counter 60, which is 59 frames, so the write position is 59 % 20 = 19.
    // Dropped frames count towards it too.
    EXPECT_EQ(ring->Rear(), ts % ring->Capacity());

    slow.gate.set_value();
    ASSERT_TRUE(slow.WaitFor([&] { return slow.calls.size() == 2; }));
    // No backlog: the slow processor gets only the latest snapshot.
    const UnRTProcessorImpl* w = f.bus.Wrapper(0);
    // Five snapshots were handed over while the processor was held and only the last is delivered,
    // so the earlier ones were replaced. The check asks for at least three.
    EXPECT_GE(w->ReplacedCount(), 3u);
    EXPECT_EQ(w->CallCount(), 2u);
    // The first snapshot covered frames 1 to 9. Frame 1 stayed in the held block, while the blocks
    // of frames 2 to 9 were rewritten by frames 22 to 29 and again by 42 to 49.
    EXPECT_TRUE(slow.calls[0].size() == 1 && slow.calls[0][0] == 1u)
        << "the rest of the first snapshot was overwritten while it lagged";
    ASSERT_FALSE(slow.calls[1].empty());
    EXPECT_EQ(slow.calls[1].back(), ts) << "the latest snapshot reaches the newest frame";

    // The other processor was not held up: it saw every period, losing only
    // the frames that landed on the held block.
    EXPECT_EQ(quick.calls.back().back(), ts);
    // These are frames 21 and 41, the ones with sequence 20 and 40 that fell on block 0.
    EXPECT_EQ(quick.lost, 2u);
    EXPECT_EQ(f.bus.ShutDown(), 0u);
}

TEST(AudioBusNotifier, ProducerPathTakesNoLockAndAllocatesNothing) {
    BusFixture f;
    RecordingProcessor p;
    ASSERT_EQ(f.bus.Register(&p, &f.service), 0u);
    ASSERT_EQ(f.bus.Start(), 0u);
    uint32_t ts = 0;
    // Takes the record counter to 21, so two hand-overs have already happened before the checked
    // scope begins.
    for (int i = 0; i < 20; ++i) f.Record(++ts);  // warm-up
    {
        qix_test::AudioThreadScope rt("bus updates with hand-overs");
        for (int i = 0; i < 200; ++i) {
            f.Record(++ts);
            f.Playback(ts);
            f.bus.UpdateStreamAdapterUpStream(*f.share);
        }
    }
    // The record counter ends at 1 + 20 + 200 = 221, past 22 multiples of 10, which leaves some
    // room above the bound.
    EXPECT_GE(f.bus.HandOvers(), 20u);
    EXPECT_EQ(f.bus.ShutDown(), 0u);
}

namespace {
// Its OnCall waits for a synchronous job on the control thread, as the
// system-volume processor does through the engine.
class SyncJobProcessor : public RecordingProcessor {
public:
    explicit SyncJobProcessor(ACmThread* control) : m_control(control) {}
    // inCall is set before SendEvent, so the stopping job starts while this call is under way. The
    // promise can be set only once, so a test may cause just one OnCall per object.
    uint32_t OnCall(AudioDataBlockAccessorArray a) override {
        inCall.set_value();
        int r = m_control->GetEventQueue()->SendEvent(new CMrInvokeEvent<std::function<int()>>([] { return 7; }));
        jobResult = r;
        return RecordingProcessor::OnCall(a);
    }
    ACmThread* m_control;
    std::promise<void> inCall;
    int jobResult = 0;
};
}  // namespace

TEST(AudioBusNotifier, StoppingOnControlThreadDoesNotDeadlockWithASyncJob) {
    // ShutDown and Unregister both wait for a processor that may be inside
    // OnCall, waiting for a job of the very thread that stops it.
    for (bool viaShutDown : {true, false}) {
        ACmThread* control = nullptr;
        ASSERT_EQ(CreateUserTaskThread("test-ctrl", &control), MR_OK);
        BusFixture f;
        SyncJobProcessor p(control);
        CMrEventQueue* q = control->GetEventQueue();
        // The stop waits on the control thread, the only one that can run the processor's job. The
        // pump runs pending events from inside that wait; without it each side would wait for the
        // other.
        f.bus.SetShutDownPump([q] { q->ProcessPending(); });
        ASSERT_EQ(f.bus.Register(&p, &f.service), 0u);
        ASSERT_EQ(f.bus.Start(), 0u);

        std::promise<uint32_t> stopResult;
        std::future<void> inCall = p.inCall.get_future();
        // Runs on the control thread and holds it until the processor is inside OnCall, which
        // forces the overlap. The locals are captured by reference, so the test must wait for
        // stopResult before leaving the scope.
        q->PostEvent(new CMrInvokeEvent<std::function<void()>>([&] {
            inCall.wait();
            stopResult.set_value(viaShutDown ? f.bus.ShutDown() : f.bus.Unregister(&p));
        }));
        uint32_t ts = 0;
        while (f.bus.HandOvers() < 1) f.Record(++ts);
        auto fut = stopResult.get_future();
        ASSERT_EQ(fut.wait_for(kEventBound), std::future_status::ready)
            << (viaShutDown ? "ShutDown" : "Unregister") << " deadlocked";
        EXPECT_EQ(fut.get(), 0u);
        EXPECT_EQ(p.jobResult, 7) << "the processor's job ran";
        EXPECT_EQ(p.shutdowns, 1);
        control->Destory();
        // After the ShutDown round this is a repeated call, and after the Unregister round it is
        // the first. Both return 0, and the processor is not shut down again.
        EXPECT_EQ(f.bus.ShutDown(), 0u);
        EXPECT_EQ(p.shutdowns, 1);
    }
}

TEST(AudioBusNotifier, UnregisterShutsTheProcessorDownOnTheCaller) {
    BusFixture f;
    RecordingProcessor p;
    ASSERT_EQ(f.bus.Register(&p, &f.service), 0u);
    ASSERT_EQ(f.bus.Start(), 0u);
    ASSERT_TRUE(p.WaitFor([&] { return p.starts == 1; }));
    ASSERT_EQ(f.bus.Unregister(&p), 0u);
    EXPECT_EQ(p.shutdowns, 1);
    EXPECT_EQ(f.bus.Wrapper(0)->GetProcessor(), nullptr);
    EXPECT_EQ(f.bus.ProcessorCount(), 1u) << "the wrapper stays until ShutDown";
    // Nineteen frames give two hand-overs, at counters 10 and 20, with a wrapper that no longer
    // has a processor.
    uint32_t ts = 0;
    while (f.bus.HandOvers() < 2) f.Record(++ts);
    EXPECT_TRUE(p.calls.empty());
    EXPECT_EQ(f.bus.ShutDown(), 0u);
    EXPECT_EQ(p.shutdowns, 1) << "not shut down twice";
}

// With neither dispatcher nor processor, Start and Reset report TAV_E_AUDIO_FAIL while the other
// calls report TAV_E_POINTER. Callers can tell the two apart, so the codes must not be merged.
TEST(UnRTProcessorImpl, RefusalsWithoutDispatcherOrProcessor) {
    // Must be created before the calls below, since their trace messages are looked up in it
    // afterwards.
    CMrScopedTraceCapture cap(4);
    UnRTProcessorImpl w(nullptr);
    EXPECT_EQ(w.Start(), TAV_E_AUDIO_FAIL);
    EXPECT_EQ(w.Reset(), TAV_E_AUDIO_FAIL);
    EXPECT_EQ(w.ShutDown(), TAV_E_POINTER);
    EXPECT_EQ(w.DestroyDispatcher(), TAV_E_POINTER);
    EXPECT_EQ(w.OnStart(nullptr), TAV_E_POINTER);
    EXPECT_EQ(w.OnShutDown(), TAV_E_POINTER);
    EXPECT_EQ(w.OnReset(), TAV_E_POINTER);
    EXPECT_EQ(w.OnCall(AudioDataBlockAccessorArray{}), TAV_E_POINTER);
    EXPECT_TRUE(cap.Sink().Contains("UnRTProcessorImpl::OnCall(), processor_ == nullptr "));
    EXPECT_TRUE(cap.Sink().Contains("UnRTProcessorImpl::OnReset(), processor_ == nullptr "));
    EXPECT_EQ(w.CreateDispatcher(), 0u);
    EXPECT_EQ(w.CreateDispatcher(), TAV_E_POINTER) << "already exists";
    EXPECT_EQ(w.DestroyDispatcher(), 0u);
}
