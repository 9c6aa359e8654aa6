/*
 * Checks a ring of audio frames with a fixed capacity through its public calls: state changes,
 * order across the wrap, dropping of the oldest frames, silent answers on an empty ring, and use
 * from several threads. MakeFrame stamps one id into the timestamp and the samples, so FrameIs can
 * tell a whole frame from a mixed one, and PopAll reduces what is stored to a list of ids. Running
 * hands out a buffer that has passed Init and then Start, since pushes are refused before Start.
 * The threaded tests gather errors in atomics and check them after the joins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "processing/AECReferencBuf.h"
#include "support/AudioThreadHarness.h"

namespace {

using ulmarin::AECReferencBuf;
using ulmarin::AudioFrame;

// 480 samples at the 48000 Hz set in MakeFrame are 10 ms of audio.
constexpr uint32_t kFrame = 480;

// A frame whose id is its timestamp and every sample.
void MakeFrame(AudioFrame& f, uint32_t id, uint32_t samples = kFrame) {
    f.timestamp = id;
    f.samples_per_channel = samples;
    f.channels = 1;
    f.sample_rate = 48000;
    // The id survives the cast to float exactly: the largest one used here is 1005000, well below
    // 2^24, where float stops holding every integer. FrameIs depends on this for its exact
    // comparison.
    for (uint32_t i = 0; i < samples; ++i) f.samples[i] = static_cast<float>(id);
}

// A frame put together from two writes fails here, because part of its samples would carry another
// id than the timestamp. Channels and sample rate are not compared.
bool FrameIs(const AudioFrame& f, uint32_t id, uint32_t samples = kFrame) {
    if (f.timestamp != id || f.samples_per_channel != samples) return false;
    for (uint32_t i = 0; i < samples; ++i)
        if (f.samples[i] != static_cast<float>(id)) return false;
    return true;
}

std::unique_ptr<AECReferencBuf> Running(uint32_t capacity, uint32_t frameSize = kFrame) {
    auto b = std::make_unique<AECReferencBuf>(capacity, frameSize);
    // EXPECT is used instead of ASSERT because the ASSERT macros need a function that returns
    // void, and this one returns the buffer.
    EXPECT_EQ(b->Init(), 0u);
    EXPECT_EQ(b->Start(), 0u);
    return b;
}

// Pushes frames with the given ids one call at a time.
void PushIds(AECReferencBuf& b, std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) {
        AudioFrame f;
        MakeFrame(f, id);
        // The result must be 1 even when the ring is full, since dropping the oldest frame makes
        // room for the new one.
        EXPECT_EQ(b.SaveOneFrame(&f), 1);
    }
}

// Reads until the first result other than 1. On a running buffer that last read finds the ring
// empty, so each call also adds one to the underflow count.
std::vector<uint32_t> PopAll(AECReferencBuf& b) {
    std::vector<uint32_t> ids;
    AudioFrame f;
    while (b.GetOneFrame(&f) == 1) ids.push_back(f.timestamp);
    return ids;
}

// Names the calls as data, so a table row can hold a whole path of them.
enum Op { kInit, kStart, kStop, kUnInit, kReset };

uint32_t Apply(AECReferencBuf& b, Op op) {
    switch (op) {
        case kInit: return b.Init();
        case kStart: return b.Start();
        case kStop: return b.Stop();
        case kUnInit: return b.UnInit();
        case kReset: return b.Reset();
    }
    // Each enumerator returns inside the switch; this line gives the function a value for the path
    // the compiler can't rule out.
    return 0;
}

// Each row drives a fresh buffer to a state, then tries one operation.
TEST(AECReferencBuf, LifeCycleAcceptsOnlyTheListedStates) {
    const uint32_t W = TAV_E_WRONG_STATE;
    // The states seen in the rows are 1 after construction, 2 after Init, 3 after Start, 4 after
    // Stop and 5 after UnInit. State 4 can go back to 3 through Start, but from 5 Start, Reset and
    // Init are all refused. A refused call leaves the state as it was.
    struct Case {
        std::vector<Op> path;
        Op op;
        uint32_t result;
        uint32_t stateAfter;
        // The rows for Stop give just the beginning of the line, so they don't pin down the rest
        // of its wording.
        const char* line;  // refusal text, or null
    } cases[] = {
        {{}, kStart, W, 1, "AECReferencBuf::Start(), error : wrong state, state_ = 1"},
        {{}, kStop, W, 1, "AECReferencBuf::Stop()"},
        {{}, kUnInit, W, 1, "AECReferencBuf::UnInit(), error : wrong state, state_ = 1"},
        {{}, kReset, W, 1, "AECReferencBuf::Reset(), error : wrong state, state_ = 1"},
        {{}, kInit, 0, 2, nullptr},
        {{kInit}, kInit, W, 2, "AECReferencBuf::Init(), error : wrong state, state_ = 2"},
        {{kInit}, kStop, W, 2, "AECReferencBuf::Stop()"},
        {{kInit}, kReset, 0, 2, nullptr},
        {{kInit}, kUnInit, 0, 5, nullptr},
        {{kInit}, kStart, 0, 3, nullptr},
        {{kInit, kStart}, kStart, W, 3, "AECReferencBuf::Start(), error : wrong state, state_ = 3"},
        {{kInit, kStart}, kUnInit, W, 3, "AECReferencBuf::UnInit(), error : wrong state, state_ = 3"},
        {{kInit, kStart}, kReset, 0, 3, nullptr},
        {{kInit, kStart}, kStop, 0, 4, nullptr},
        {{kInit, kStart, kStop}, kStop, W, 4, "AECReferencBuf::Stop()"},
        {{kInit, kStart, kStop}, kStart, 0, 3, nullptr},
        {{kInit, kStart, kStop}, kUnInit, 0, 5, nullptr},
        {{kInit, kUnInit}, kStart, W, 5, "AECReferencBuf::Start(), error : wrong state, state_ = 5"},
        {{kInit, kUnInit}, kReset, W, 5, "AECReferencBuf::Reset(), error : wrong state, state_ = 5"},
        {{kInit, kUnInit}, kInit, W, 5, "AECReferencBuf::Init(), error : wrong state, state_ = 5"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        AECReferencBuf b(3, kFrame);
        // A failed step ends the test, because the operation would otherwise be tried from a
        // different state than the row names.
        for (Op op : c.path) ASSERT_EQ(Apply(b, op), 0u);
        // Opened after the path has run, so that a line traced on the way can't pass for the
        // refusal under test.
        CMrScopedTraceCapture cap(4);
        EXPECT_EQ(Apply(b, c.op), c.result);
        EXPECT_EQ(b.GetState(), c.stateAfter);
        if (c.line != nullptr) {
            EXPECT_TRUE(cap.Sink().Contains(c.line)) << c.line;
            for (const auto& l : cap.Sink().Lines()) {
                // The level is compared on refusal lines alone; other captured lines may have any
                // level.
                if (l.text.find("wrong state") != std::string::npos) {
                    EXPECT_EQ(l.level, 1);
                }
            }
        }
    }
}

TEST(AECReferencBuf, FramesComeOutInOrderAcrossTheEndOfTheRing) {
    auto b = Running(3);
    // Interleaved pushes and pops walk both indices around the ring twice.
    PushIds(*b, {1, 2});
    AudioFrame f;
    ASSERT_EQ(b->GetOneFrame(&f), 1);
    EXPECT_TRUE(FrameIs(f, 1));
    PushIds(*b, {3, 4});  // write index wraps
    // Four frames have gone in and one has come out, so 2, 3 and 4 fill the capacity of 3 exactly
    // and nothing is dropped.
    EXPECT_EQ(b->Fill(), 3u);
    EXPECT_EQ(PopAll(*b), (std::vector<uint32_t>{2, 3, 4}));  // read index wraps
    EXPECT_EQ(b->Fill(), 0u);
    PushIds(*b, {5, 6, 7});
    EXPECT_EQ(b->Fill(), 3u);
    AudioFrame out[3];
    // The result is the number of frames written to the array, oldest first.
    ASSERT_EQ(b->PopFrame(out, 3), 3);
    EXPECT_TRUE(FrameIs(out[0], 5));
    EXPECT_TRUE(FrameIs(out[1], 6));
    EXPECT_TRUE(FrameIs(out[2], 7));
}

TEST(AECReferencBuf, FullRingDropsTheOldestFrames) {
    auto b = Running(3);
    // Five frames at once: cut to the newest three before anything drops.
    AudioFrame in[5];
    // The ids are 10 to 14; the first two entries, 10 and 11, are pushed again further down.
    for (uint32_t i = 0; i < 5; ++i) MakeFrame(in[i], 10 + i);
    {
        CMrScopedTraceCapture cap(4);
        // The result counts the frames stored, 3, and not the 5 offered.
        EXPECT_EQ(b->PushFrame(in, 5), 3);
        EXPECT_FALSE(cap.Sink().Contains("will drop oldest frames"));
    }
    EXPECT_EQ(PopAll(*b), (std::vector<uint32_t>{12, 13, 14}));

    // Two stored, two more pushed: one oldest frame goes.
    PushIds(*b, {1, 2});
    {
        // A second capture in its own block keeps this push's trace apart from the first one,
        // which must not mention a drop.
        CMrScopedTraceCapture cap(4);
        // Two stored plus two new make 4 for a capacity of 3, so id 1 goes. The result is still 2,
        // because both new frames were stored.
        EXPECT_EQ(b->PushFrame(in, 2), 2);
        EXPECT_TRUE(cap.Sink().Contains("AECReferencBuf::PushFrame() will drop oldest frames! droped num =1"));
    }
    EXPECT_EQ(b->Fill(), 3u);
    EXPECT_EQ(PopAll(*b), (std::vector<uint32_t>{2, 10, 11}));

    // A writer that never stops keeps the newest frames in order.
    for (uint32_t id = 100; id < 110; ++id) PushIds(*b, {id});
    EXPECT_EQ(PopAll(*b), (std::vector<uint32_t>{107, 108, 109}));
}

TEST(AECReferencBuf, EmptyOrIdleBufferAnswersWithTheSilentFrame) {
    struct Case {
        const char* name;
        // Decides two things: a push returns -1 before Start, and a read before Start gives
        // silence without counting an underflow.
        bool started;
        uint32_t frameSize;
        uint32_t underflows;
    } cases[] = {
        {"running, empty", true, 480, 1},
        {"inited only", false, 480, 0},
        {"frame larger than the zeroed part", true, 2880, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AECReferencBuf b(3, c.frameSize);
        ASSERT_EQ(b.Init(), 0u);
        if (c.started) {
            ASSERT_EQ(b.Start(), 0u);
        }
        AudioFrame in;
        MakeFrame(in, 9);
        EXPECT_EQ(b.SaveOneFrame(&in), c.started ? 1 : -1);
        // The running cases store and read back a frame of nines first, so the ring's memory is
        // not fresh when the empty read follows. That successful read must not count as an
        // underflow, which is why the rows expect 1.
        if (c.started) {
            ASSERT_EQ(b.GetOneFrame(&in), 1);
        }

        AudioFrame out;
        // The output is filled with 77 over its full capacity and given two channels, so a sample
        // or field that the silent answer fails to write shows up below.
        MakeFrame(out, 77, ulmarin::kAudioFrameCapacity);
        out.channels = 2;
        EXPECT_EQ(b.GetOneFrame(&out), 0);
        EXPECT_EQ(out.samples_per_channel, c.frameSize);
        EXPECT_EQ(out.channels, 1u);
        uint32_t nonZero = 0;
        // Each comparison adds 0 or 1, which gives one expectation for the whole frame instead of
        // one for each of up to 2880 samples.
        for (uint32_t i = 0; i < c.frameSize; ++i) nonZero += out.samples[i] != 0.0f;
        EXPECT_EQ(nonZero, 0u);
        EXPECT_EQ(b.UnderflowCount(), c.underflows);
    }
}

TEST(AECReferencBuf, PartialPopNullArgumentsAndStopStart) {
    auto b = Running(3);
    PushIds(*b, {1, 2});
    AudioFrame out[3];
    EXPECT_EQ(b->PopFrame(out, 3), 2);  // only what is stored
    EXPECT_TRUE(FrameIs(out[1], 2));
    // Null pointers give -1, while a count of 0 with a valid pointer gives 0, so a caller can tell
    // a bad argument from nothing to do.
    EXPECT_EQ(b->PushFrame(nullptr, 1), -1);
    EXPECT_EQ(b->PopFrame(nullptr, 1), -1);
    EXPECT_EQ(b->SaveOneFrame(nullptr), -1);
    EXPECT_EQ(b->PushFrame(out, 0), 0);

    // Stopped: no pushes, reads get silence, frames stay; Start empties.
    PushIds(*b, {5});
    ASSERT_EQ(b->Stop(), 0u);
    AudioFrame f;
    MakeFrame(f, 6);
    EXPECT_EQ(b->SaveOneFrame(&f), -1);
    // The frame held sixes from the refused push, so a zero sample proves that the read overwrote
    // it.
    EXPECT_EQ(b->GetOneFrame(&f), 0);
    EXPECT_EQ(f.samples[0], 0.0f);
    // Frame 5 is still stored: neither the refused push nor the silent read touched the ring. It
    // is Start, not Stop, that discards it.
    EXPECT_EQ(b->Fill(), 1u);
    ASSERT_EQ(b->Start(), 0u);
    EXPECT_EQ(b->Fill(), 0u);
    EXPECT_TRUE(PopAll(*b).empty());
}

TEST(AECReferencBuf, ZeroCapacityNeverHoldsAFrame) {
    auto b = Running(0);
    AudioFrame f;
    MakeFrame(f, 1);
    // Storing nothing in a ring of capacity 0 is reported as 0 frames and not as the error -1. The
    // read still answers with a silent frame of the configured size.
    EXPECT_EQ(b->SaveOneFrame(&f), 0);
    EXPECT_EQ(b->GetOneFrame(&f), 0);
    EXPECT_EQ(f.samples_per_channel, kFrame);
    EXPECT_EQ(b->Fill(), 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros; Clang is asked through __has_feature below.
#define QIX_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test for __has_feature and its use stand in separate directives, because a preprocessor that
// lacks it can't parse the call, even behind a failed defined() in the same expression.
#define QIX_SANITIZED_ALLOCATOR 1
#endif
#endif

TEST(AECReferencBuf, FailedRingAllocationLeavesAUsableBuffer) {
#ifdef QIX_SANITIZED_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator aborts on an impossible allocation";
#else
    // Must exist before the buffer, since the constructor traces the failed allocation.
    CMrScopedTraceCapture cap(4);
    AECReferencBuf b(0xFFFFFFFFu, kFrame);  // about 50 TB of frames
    EXPECT_FALSE(b.HasRing());
    EXPECT_TRUE(cap.Sink().Contains("Failed to allocate memory for AudioFrame! Exception["));
    ASSERT_EQ(b.Init(), 0u);
    ASSERT_EQ(b.Start(), 0u);
    AudioFrame f;
    MakeFrame(f, 3);
    // Init and Start succeed without a ring, so the state is running, and the push itself has to
    // report the missing memory with -1. Compare capacity 0, where it returns 0.
    EXPECT_EQ(b.SaveOneFrame(&f), -1);
    EXPECT_EQ(b.GetOneFrame(&f), 0);  // empty: the silent frame
    EXPECT_EQ(f.samples[0], 0.0f);
#endif
}

// Save and Get (stored, dropped and underflow paths) allocate nothing and
// take no lock.
TEST(AECReferencBuf, SaveAndGetNeitherAllocateNorLock) {
    auto b = Running(3);
    AudioFrame in, out;
    MakeFrame(in, 1);
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope scope("reference save/get");
        for (uint32_t i = 0; i < 100; ++i) {
            in.timestamp = i;
            b->SaveOneFrame(&in);
            // In rounds 10 to 14 the fill ends at 1, 2, 2, 2, 2, with a drop in each round from 12
            // on. Rounds 15 and 16 bring it to 1 and 0, and the second read of rounds 17 to 19
            // underflows.
            if (i % 10 < 5) b->SaveOneFrame(&in);  // some full-ring drops
            b->GetOneFrame(&out);
            if (i % 10 >= 5) b->GetOneFrame(&out);  // and some underflows
            if (i % 25 == 0) b->Reset();
        }
        // Taken inside the scope and compared after it, so the work of the EXPECT macros is not
        // part of the figures.
        counts = scope.Counts();
        scope.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_GT(b->UnderflowCount(), 0u);
}

// A writer thread and a reader thread that reads as fast as it can but now
// and then lets the writer lap the full ring: every frame the reader gets is
// whole, newer than the one before, and not older than the oldest frame the
// drop-oldest rule kept when the read began (capacity frames behind the
// frames already written then); frames only go missing by being dropped.
TEST(AECReferencBuf, LappedReaderSkipsToTheOldestFrameStillStored) {
    constexpr uint32_t kCapacity = 3;
    constexpr uint32_t kFrames = 20000;
    auto b = Running(kCapacity);
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> torn{0}, outOfOrder{0}, stale{0}, received{0};
    qix_test::AudioThreadWatch watch("reference threads, full ring");

    std::thread writer([&] {
        qix_test::AudioThreadMark mark;
        AudioFrame f;
        for (uint32_t id = 1; id <= kFrames; ++id) {
            MakeFrame(f, id);
            b->SaveOneFrame(&f);
            // Published after the save has returned. A reader that sees this id therefore knows
            // that the frame has already been through the ring, and the stale check relies on
            // that.
            written.store(id, std::memory_order_release);
        }
    });
    std::thread reader([&] {
        qix_test::AudioThreadMark mark;
        AudioFrame f;
        uint32_t last = 0;
        for (;;) {
            const uint32_t before = written.load(std::memory_order_acquire);
            // The written count is read before the fill. Once all frames are written, an empty
            // ring stays empty; in the opposite order the last frames could arrive between the two
            // checks.
            if (before == kFrames && b->Fill() == 0) break;
            if (b->GetOneFrame(&f) != 1) continue;
            if (!FrameIs(f, f.timestamp)) torn.fetch_add(1);
            // Ids start at 1 and last at 0, so the first frame passes. Equality counts as an error
            // too, which catches a frame delivered twice.
            if (f.timestamp <= last) outOfOrder.fetch_add(1);
            // With 10 frames written before the read, the ring may give 8 or newer: 7 + 3 <= 10 is
            // stale, 8 + 3 is not.
            if (f.timestamp + kCapacity <= before) stale.fetch_add(1);
            last = f.timestamp;
            received.fetch_add(1);
            // Let the writer lap the ring now and then.
            const uint32_t until = std::min(kFrames, written.load(std::memory_order_acquire) + 2 * kCapacity);
            // The target lies 6 frames ahead, twice the capacity, so the writer has to drop frames
            // during the wait. Capping it at kFrames lets the wait end near the last frame.
            if (last % 7 == 0) {
                while (written.load(std::memory_order_acquire) < until) std::this_thread::yield();
            }
        }
    });
    writer.join();
    reader.join();
    const qix_test::RtCounts counts = watch.Counts();
    watch.Dismiss();

    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(outOfOrder.load(), 0u);
    EXPECT_EQ(stale.load(), 0u);
    EXPECT_GT(received.load(), 0u);
    EXPECT_LT(received.load(), kFrames);  // the laps dropped frames
    // Frames are missing at this point, yet the count is 0, so LostCount does not include those
    // dropped from a full ring.
    EXPECT_EQ(b->LostCount(), 0u);
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
}

// Two writers (a sharing-mode change hands the record channel's reference
// from one thread to another), a reader and a thread that resets and
// restarts: frames stay whole and each writer's frames come out in its
// order.
TEST(AECReferencBuf, SecondWriterAndResetsBesideThePairKeepFramesWhole) {
    constexpr uint32_t kFrames = 5000;
    auto b = Running(3);
    std::atomic<uint32_t> writersDone{0};
    std::atomic<uint32_t> torn{0}, outOfOrder{0};
    auto write = [&](uint32_t tag) {
        qix_test::AudioThreadMark mark;
        AudioFrame f;
        for (uint32_t id = 1; id <= kFrames; ++id) {
            MakeFrame(f, tag + id);
            b->SaveOneFrame(&f);
        }
        writersDone.fetch_add(1);
    };
    // The tags give ids 1 to 5000 and 1000001 to 1005000, so the reader can tell the writer from
    // the id alone.
    std::thread a(write, 0u), c(write, 1000000u);
    std::thread resetter([&] {
        while (writersDone.load() < 2) {
            b->Reset();
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        qix_test::AudioThreadMark mark;
        AudioFrame f;
        uint32_t last[2] = {0, 0};
        // The writers are checked first and the fill second, so no push can follow the moment the
        // ring is seen empty.
        while (writersDone.load() < 2 || b->Fill() != 0) {
            if (b->GetOneFrame(&f) != 1) continue;
            if (!FrameIs(f, f.timestamp)) torn.fetch_add(1);
            const uint32_t w = f.timestamp >= 1000000u ? 1 : 0;
            // Order is compared per writer, because frames of the two may interleave in any way.
            if (f.timestamp <= last[w]) outOfOrder.fetch_add(1);
            last[w] = f.timestamp;
        }
    });
    a.join();
    c.join();
    resetter.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(outOfOrder.load(), 0u);
    EXPECT_EQ(b->LostCount(), 0u);
    EXPECT_LE(b->Fill(), 3u);
}

}  // namespace
