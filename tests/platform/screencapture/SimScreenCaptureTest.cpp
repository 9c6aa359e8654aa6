/*
 * Drives the simulated ScreenCaptureKit stream, and the simulated dispatch queues and timers,
 * through their callbacks. The fixture resets the simulator's global state around each of its
 * tests and starts in manual delivery, so buffers flow when a test calls Deliver. MakeStream
 * builds a stream with the fixture's receiver on its screen and audio outputs, and Start and Stop
 * turn the asynchronous completion handlers into blocking calls. Callbacks run on the sample
 * queue's thread and store what they saw in the receiver, which the test body then checks. The
 * dispatch tests stand apart from the fixture and set any timer mode they need themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "screencapture/SimScreenCapture.h"
#include "support/AudioThreadHarness.h"

using namespace qixsim;

namespace {

// Collects what the capture path would see.
struct Receiver : SCStreamOutput, SCStreamDelegate {
    // Guards the fields below, which callbacks write on the queue's thread. Tests with manual
    // delivery read them without the lock once Deliver has returned, while the real-time test must
    // lock because buffers keep arriving.
    std::mutex m;
    std::vector<float> audio;  // planar halves, as delivered
    int audioBuffers = 0, screenBuffers = 0, invalid = 0, stops = 0;
    long stopCode = 0;
    std::string threadName;
    void stream_didOutputSampleBuffer_ofType(SCStream*, CMSampleBufferRef sb, int64_t type) override {
        std::lock_guard<std::mutex> lock(m);
        // Linux limits a thread name to 15 characters and a terminator, hence 16 bytes. The
        // 17-character label "tav.AudioCapturer" therefore reads back as "tav.AudioCaptur".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        // Validity is tested before the type, so a bad buffer counts here for either output and
        // its data is not touched.
        if (!CMSampleBufferIsValid(sb)) {
            ++invalid;
            return;
        }
        if (type == SCStreamOutputTypeScreen) {
            ++screenBuffers;
            return;
        }
        CMBlockBufferRef bb = CMSampleBufferGetDataBuffer(sb);
        size_t len = CMBlockBufferGetDataLength(bb), at = 0;
        char* p = nullptr;
        // The first length is the run of bytes readable at the offset, the second the total. The
        // pointer covers the first one, so that is what gets copied: 1024 stereo frames are 8192
        // bytes, or 2048 floats. A failed assertion returns from this callback alone, not from the
        // test.
        ASSERT_EQ(CMBlockBufferGetDataPointer(bb, 0, &at, &len, &p), noErr);
        const float* f = reinterpret_cast<const float*>(p);
        audio.insert(audio.end(), f, f + at / 4);
        ++audioBuffers;
    }
    void stream_didStopWithError(SCStream*, NSErrorPtr e) override {
        std::lock_guard<std::mutex> lock(m);
        ++stops;
        stopCode = e ? e->code() : 0;
    }
};

// Carries one value from a completion handler to the thread that waits for it. It lives on the
// waiter's stack and the handler holds it by reference, so Get has to be called before it goes out
// of scope.
template <typename T>
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    T value{};
    std::thread::id thread;
    void Set(T v) {
        std::lock_guard<std::mutex> lock(m);
        value = v;
        thread = std::this_thread::get_id();
        done = true;
        // Notifying with the lock still held keeps Get from returning, and the stack object from
        // ending, before the notification has been made.
        cv.notify_all();
    }
    T Get() {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers a handler that ran before the wait began; without it that
        // notification would be lost and Get would hang.
        cv.wait(lock, [&] { return done; });
        return value;
    }
};

class SimScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        sck::Reset();
        sck::SetDelivery(sck::Delivery::Manual);
        dispatch::SetTimerMode(dispatch::TimerMode::Virtual);
        queue_ = dispatch_queue_create("tav.AudioCapturer", DISPATCH_QUEUE_SERIAL);
        receiver_ = std::make_shared<Receiver>();
    }
    void TearDown() override {
        // The stream goes before the queue its outputs were registered with. The global simulator
        // settings are put back last, so that a test's OS version, buffer size or timer mode does
        // not leak into the next one.
        stream_.reset();
        dispatch_release(queue_);
        sck::Reset();
        dispatch::SetTimerMode(dispatch::TimerMode::RealTime);
    }

    // Content, filter on the main display, audio configuration, both outputs.
    SCStreamPtr MakeStream(NSErrorPtr* addError = nullptr) {
        Waiter<SCShareableContentPtr> content;
        SCShareableContent::getShareableContentExcludingDesktopWindows(
            false, true, [&](SCShareableContentPtr c, NSErrorPtr) { content.Set(c); });
        SCShareableContentPtr c = content.Get();
        // The answer has to come from another thread. Set recorded the thread id before it raised
        // done, so it can be read here without the lock.
        EXPECT_NE(content.thread, std::this_thread::get_id());
        if (!c) return nullptr;
        // Picks the main display by predicate. If none matches, the index is NSNotFound and must
        // not be used on displays(), so the filter gets a null display instead.
        size_t i = c->indexOfObjectPassingTest(
            [](const SCDisplayPtr& d, size_t, bool*) { return d->displayID() == CGMainDisplayID(); });
        auto filter = SCContentFilter::initWithDisplay(i == SCShareableContent::NSNotFound ? nullptr : c->displays()[i], {});
        auto config = SCStreamConfiguration::create();
        // The version decides at build time whether audio is requested, so a test that simulates
        // an older system must set it before calling MakeStream.
        if (QixOsVersionAtLeast(13, 0)) {
            config->setCapturesAudio(true);
            config->setExcludesCurrentProcessAudio(false);
            config->setChannelCount(2);
        }
        // One frame per tenth of a second at most. At 48 kHz that is 4800 audio frames, the figure
        // behind the screen buffer counts in the tests.
        config->setMinimumFrameInterval(CMTimeMake(1, 10));
        auto stream = SCStream::initWithFilter(filter, config, receiver_);
        NSErrorPtr e;
        // A failed screen output skips the audio one, so the error kept is that of the first
        // failure. The stream is returned in either case, and the caller learns of the failure
        // through addError alone.
        if (!stream->addStreamOutput(receiver_, SCStreamOutputTypeScreen, queue_, &e) ||
            !stream->addStreamOutput(receiver_, SCStreamOutputTypeAudio, queue_, &e)) {
            if (addError) *addError = e;
        }
        return stream;
    }
    NSErrorPtr Start(const SCStreamPtr& s) {
        Waiter<NSErrorPtr> w;
        s->startCaptureWithCompletionHandler([&](NSErrorPtr e) { w.Set(e); });
        return w.Get();
    }
    NSErrorPtr Stop(const SCStreamPtr& s) {
        Waiter<NSErrorPtr> w;
        s->stopCaptureWithCompletionHandler([&](NSErrorPtr e) { w.Set(e); });
        return w.Get();
    }

    dispatch_queue_t queue_ = nullptr;
    std::shared_ptr<Receiver> receiver_;
    SCStreamPtr stream_;
};

}  // namespace

TEST_F(SimScreenCaptureTest, DeliversPlanarStereoBuffersOnTheSampleQueue) {
    // Three buffers of 1024 interleaved stereo frames. The values rise steadily from 0 towards 1,
    // so a swapped channel or a shifted frame shows up as a mismatch.
    std::vector<float> src(2 * 1024 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i) / float(src.size());
    sck::SetAudioSource(std::make_shared<BufferSource>(src, 2, 48000, false));
    stream_ = MakeStream();
    ASSERT_TRUE(stream_);
    ASSERT_EQ(Start(stream_), nullptr);
    EXPECT_EQ(sck::Deliver(3), 3u);
    // Read without the lock: the handlers must have finished by the time Deliver returns.
    ASSERT_EQ(receiver_->audioBuffers, 3);
    EXPECT_EQ(receiver_->threadName, std::string("tav.AudioCapturer").substr(0, 15));
    ASSERT_EQ(receiver_->audio.size(), src.size());
    // Each buffer: channel 0's 1024 frames, then channel 1's.
    for (size_t b = 0; b < 3; ++b)
        for (size_t k = 0; k < 1024; ++k) {
            // For b = 1 and k = 2, left is audio[2050] against src[2052], and right is audio[3074]
            // against src[2053].
            EXPECT_EQ(receiver_->audio[b * 2048 + k], src[(b * 1024 + k) * 2]);
            EXPECT_EQ(receiver_->audio[b * 2048 + 1024 + k], src[(b * 1024 + k) * 2 + 1]);
        }
    EXPECT_EQ(receiver_->screenBuffers, 0);  // 3072 frames < 100 ms
    // Two more buffers make 5 * 1024 = 5120 frames, past the 4800 of one frame interval, so the
    // first screen buffer is due.
    sck::Deliver(2);
    EXPECT_EQ(receiver_->screenBuffers, 1);

    sck::DeliverInvalidBuffer();
    // One call counts twice because the same receiver is registered for both the screen and the
    // audio output.
    EXPECT_EQ(receiver_->invalid, 2);

    ASSERT_EQ(Stop(stream_), nullptr);
    EXPECT_EQ(sck::Deliver(3), 0u);
    EXPECT_EQ(receiver_->audioBuffers, 5);
    NSErrorPtr e;
    // Removing an output works after the stream has stopped. The second attempt fails because the
    // output is no longer registered.
    EXPECT_TRUE(stream_->removeStreamOutput(receiver_, SCStreamOutputTypeAudio, &e));
    EXPECT_FALSE(stream_->removeStreamOutput(receiver_, SCStreamOutputTypeAudio, &e));
}

// The capture handler reads each buffer with the CoreMedia calls on its
// sample queue, as the engine's audio intake does; those calls must be
// real-time safe.
TEST_F(SimScreenCaptureTest, ReadingASampleBufferIsRealTimeSafe) {
    struct Reader : SCStreamOutput {
        std::atomic<int> buffers{0};
        std::atomic<size_t> bytes{0};
        void stream_didOutputSampleBuffer_ofType(SCStream*, CMSampleBufferRef sb, int64_t type) override {
            {
                // The mark lasts until the inner block closes, so it covers the CoreMedia reads
                // and the byte count but not the buffer counter after it.
                qix_test::AudioThreadMark mark;
                size_t at = 0, len = 0;
                char* p = nullptr;
                if (type == SCStreamOutputTypeAudio && CMSampleBufferIsValid(sb)) {
                    CMBlockBufferRef bb = CMSampleBufferGetDataBuffer(sb);
                    if (CMBlockBufferGetDataLength(bb) && CMBlockBufferGetDataPointer(bb, 0, &at, &len, &p) == noErr && p)
                        bytes.fetch_add(at);
                }
            }
            buffers.fetch_add(1);
        }
    };
    sck::SetAudioSource(MakeToneSource(1000, 0.5f));
    sck::SetBufferFrames(480);
    stream_ = MakeStream();
    ASSERT_TRUE(stream_);
    auto reader = std::make_shared<Reader>();
    NSErrorPtr e;
    // Comes on top of the receiver that MakeStream added. That one locks a mutex and grows a
    // vector in its own callback, outside the reader's mark.
    ASSERT_TRUE(stream_->addStreamOutput(reader, SCStreamOutputTypeAudio, queue_, &e));
    ASSERT_EQ(Start(stream_), nullptr);
    {
        qix_test::AudioThreadWatch watch("sample-buffer handler");
        EXPECT_EQ(sck::Deliver(20), 20u);
    }
    EXPECT_EQ(reader->buffers.load(), 20);
    // 20 buffers of 480 frames, 2 channels and 4 bytes a sample make 76800 bytes. The reader is
    // registered for audio alone, so screen buffers do not disturb its count of 20.
    EXPECT_EQ(reader->bytes.load(), 20u * 480 * 2 * sizeof(float));
    ASSERT_EQ(Stop(stream_), nullptr);
}

TEST_F(SimScreenCaptureTest, BeforeMacOs13NoAudioIsCaptured) {
    sck::SetOsVersion(12, 6);
    stream_ = MakeStream();
    ASSERT_EQ(Start(stream_), nullptr);
    sck::Deliver(10);
    EXPECT_EQ(receiver_->audioBuffers, 0);
    // Ten buffers of 1024 frames are 10240, which spans two whole intervals of 4800. Screen
    // capture thus carries on while audio stays off.
    EXPECT_EQ(receiver_->screenBuffers, 2);
}

// Makes one answer fail per round and follows the stream as far as that step; rounds that fail
// earlier leave through continue. A failure is used up by the call it hits, which is why a later
// round or a repeated call succeeds.
TEST_F(SimScreenCaptureTest, EachAnswerCanFail) {
    struct Case {
        sck::Answer which;
        long code;
    } cases[] = {{sck::kAddScreenOutput, -3802}, {sck::kAddAudioOutput, -3803}, {sck::kStartCapture, -3804},
                 {sck::kStopCapture, -3808}, {sck::kRemoveScreenOutput, -3809}, {sck::kRemoveAudioOutput, -3810}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        sck::FailAnswer(c.which, c.code);
        NSErrorPtr addError, e;
        auto s = MakeStream(&addError);
        ASSERT_TRUE(s);
        if (c.which == sck::kAddScreenOutput || c.which == sck::kAddAudioOutput) {
            ASSERT_TRUE(addError);
            EXPECT_EQ(addError->code(), c.code);
            continue;
        }
        e = Start(s);
        if (c.which == sck::kStartCapture) {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->code(), c.code);
            EXPECT_EQ(sck::StartedStreams(), 0u);
            continue;
        }
        e = Stop(s);
        if (c.which == sck::kStopCapture) {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->code(), c.code);
            // The refused stop is asked for again, so that no started stream is carried into the
            // next round.
            Stop(s);
            continue;
        }
        auto type = c.which == sck::kRemoveScreenOutput ? SCStreamOutputTypeScreen : SCStreamOutputTypeAudio;
        EXPECT_FALSE(s->removeStreamOutput(receiver_, type, &e));
        EXPECT_EQ(e->code(), c.code);
        EXPECT_TRUE(s->removeStreamOutput(receiver_, type, &e));
    }
    // A declined permission answers the content query with -3801.
    sck::SetShareableContentError(SCStreamErrorUserDeclined);
    Waiter<long> w;
    // The error is read only when there is no content, since a successful answer need not carry
    // one.
    SCShareableContent::getShareableContentExcludingDesktopWindows(
        false, true, [&](SCShareableContentPtr c, NSErrorPtr err) { w.Set(c ? 0 : err->code()); });
    EXPECT_EQ(w.Get(), SCStreamErrorUserDeclined);
}

TEST_F(SimScreenCaptureTest, StopWithErrorReachesTheDelegate) {
    stream_ = MakeStream();
    ASSERT_EQ(Start(stream_), nullptr);
    sck::StopStreamsWithError(-3821);
    // The receiver was also passed as the delegate when the stream was created, so the error
    // arrives there without a separate registration. The stream then no longer counts as started,
    // although Stop was not called.
    EXPECT_EQ(receiver_->stops, 1);
    EXPECT_EQ(receiver_->stopCode, -3821);
    EXPECT_EQ(sck::StartedStreams(), 0u);
    // With the class absent, creation must give null rather than a stream that cannot run.
    sck::SetAvailable(false);
    EXPECT_FALSE(SCStreamClassAvailable());
    EXPECT_EQ(SCStream::initWithFilter(nullptr, nullptr, receiver_), nullptr);
}

TEST(SimDispatchTest, VirtualTimerFiresEvery5MsOnTheGlobalQueueUntilCancelled) {
    dispatch::SetTimerMode(dispatch::TimerMode::Virtual);
    std::atomic<int> fires{0};
    std::string name;
    dispatch_queue_t q = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    dispatch_source_t t = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, q);
    // A start of now with a 5 ms interval puts the first firing at 0 ms, not at 5. The source is
    // created suspended, so virtual time counts for it only after dispatch_resume.
    dispatch_source_set_timer(t, dispatch_walltime(nullptr, 0), 5 * NSEC_PER_MSEC, 0);
    dispatch_source_set_event_handler(t, [&] {
        fires++;
        char n[16] = {};
        pthread_getname_np(pthread_self(), n, sizeof n);
        name = n;
    });
    dispatch_resume(t);
    dispatch::AdvanceMs(25);
    EXPECT_EQ(fires.load(), 6);  // at 0, 5, 10, 15, 20 and 25 ms
    EXPECT_EQ(name, "qixsim-global");
    // This reaches 29 ms, just short of the next firing at 30 ms, which the single millisecond
    // after it brings about.
    dispatch::AdvanceMs(4);
    EXPECT_EQ(fires.load(), 6);
    dispatch::AdvanceMs(1);
    EXPECT_EQ(fires.load(), 7);
    dispatch_source_cancel(t);
    dispatch_release(t);
    dispatch::AdvanceMs(100);
    EXPECT_EQ(fires.load(), 7);
    // This test has no fixture to restore the timer mode, so it does so itself.
    dispatch::SetTimerMode(dispatch::TimerMode::RealTime);
}

TEST(SimDispatchTest, SerialQueueRunsInOrderAndSyncWaits) {
    dispatch_queue_t q = dispatch_queue_create("qixsim-test-q", DISPATCH_QUEUE_SERIAL);
    EXPECT_STREQ(dispatch_queue_get_label(q), "qixsim-test-q");
    std::vector<int> order;
    // The vector needs no lock: a serial queue runs one block at a time, and the closing
    // dispatch_sync returns after the blocks queued before it. The index is captured by value,
    // since the loop moves on before the block runs.
    for (int i = 0; i < 100; ++i) dispatch_async(q, [&order, i] { order.push_back(i); });
    dispatch_sync(q, [&] { order.push_back(100); });
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[size_t(i)], i);
    dispatch_release(q);
}

TEST(SimDispatchTest, ReleasedQueueFinishesItsBlocksAndDrainJoinsIt) {
    std::atomic<int> ran{0};
    // Taken as a baseline, because queues from elsewhere in the process may be alive too.
    const size_t before = dispatch::LiveQueues();
    dispatch_queue_t q = dispatch_queue_create("qixsim-release", DISPATCH_QUEUE_SERIAL);
    for (int i = 0; i < 50; ++i) dispatch_async(q, [&ran] { ++ran; });
    dispatch_release(q);  // blocks already queued still run
    // The last reference may also go from a block of the queue itself.
    dispatch_queue_t self = dispatch_queue_create("qixsim-self", DISPATCH_QUEUE_SERIAL);
    // Here the last release happens on the queue's own thread, which cannot join itself. Drain has
    // to do that, and the count adds up to 50 blocks plus this one.
    dispatch_async(self, [&ran, self] {
        ++ran;
        dispatch_release(self);
    });
    dispatch::Drain();
    EXPECT_EQ(ran.load(), 51);
    dispatch::Drain();  // the self-released queue's thread has ended by now and is joined
    EXPECT_EQ(dispatch::LiveQueues(), before);
}

TEST_F(SimScreenCaptureTest, RealTimeDeliveryStopsWithTheStream) {
    sck::SetDelivery(sck::Delivery::RealTime);
    sck::SetBufferFrames(48);  // 1 ms buffers keep the test short
    stream_ = MakeStream();
    ASSERT_EQ(Start(stream_), nullptr);
    for (;;) {
        {
            // Delivery runs on its own clock here, so the count is polled under the receiver's
            // lock, released between rounds to let callbacks in.
            std::lock_guard<std::mutex> lock(receiver_->m);
            if (receiver_->audioBuffers >= 5) break;
        }
        std::this_thread::yield();
    }
    ASSERT_EQ(Stop(stream_), nullptr);
    dispatch::Drain();
    int after;
    {
        std::lock_guard<std::mutex> lock(receiver_->m);
        // Taken after Stop and Drain, so blocks that were already queued are included and any
        // later increase is a stray delivery.
        after = receiver_->audioBuffers;
    }
    // Another started stream paces the check: the stopped one gets nothing more.
    auto other = std::make_shared<Receiver>();
    // Shares the filter, configuration and queue but has its own receiver. Five buffers for it
    // prove that time has passed in which the stopped stream could have delivered.
    auto second = SCStream::initWithFilter(stream_->filter(), stream_->configuration(), other);
    NSErrorPtr e;
    ASSERT_TRUE(second->addStreamOutput(other, SCStreamOutputTypeAudio, queue_, &e));
    ASSERT_EQ(Start(second), nullptr);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(other->m);
            if (other->audioBuffers >= 5) break;
        }
        std::this_thread::yield();
    }
    ASSERT_EQ(Stop(second), nullptr);
    std::lock_guard<std::mutex> lock(receiver_->m);
    EXPECT_EQ(receiver_->audioBuffers, after);
}
