// The raw-capture broadcaster's byte ring and its delivery to listeners on
// "Broadcaster-proc".
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

#include "capture/Broadcaster.h"
#include "capture/SimpleBuffer.h"
#include "foundation/TavErrorCodes.h"

using ulmarin::Broadcaster;
using ulmarin::SimpleBuffer;

namespace {

std::vector<unsigned char> Bytes(size_t n, unsigned char start) {
    std::vector<unsigned char> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(SimpleBufferTest, PutGetAndWrapIntoTwoSpans) {
    SimpleBuffer r;
    unsigned char *a, *b;
    unsigned la, lb;
    EXPECT_EQ(r.Get(a, la, b, lb), static_cast<int>(TAV_E_AUDIO_FAIL));  // invalid
    r.Init(10);
    EXPECT_EQ(r.Get(a, la, b, lb), static_cast<int>(TAV_E_AUDIO_FAIL));  // empty
    auto ten = Bytes(10, 0);
    EXPECT_EQ(r.Put(ten.data(), 10), static_cast<int>(TAV_E_AUDIO_FAIL));  // exactly the size
    auto six = Bytes(6, 1);
    ASSERT_EQ(r.Put(six.data(), 6), 0);
    ASSERT_EQ(r.Get(a, la, b, lb), 0);
    EXPECT_EQ(std::vector<unsigned char>(a, a + la), six);
    EXPECT_EQ(lb, 0u);
    auto seven = Bytes(7, 20);  // offset 6: 4 bytes to the end, 3 at the start
    ASSERT_EQ(r.Put(seven.data(), 7), 0);
    ASSERT_EQ(r.Get(a, la, b, lb), 0);
    ASSERT_EQ(la, 4u);
    ASSERT_EQ(lb, 3u);
    std::vector<unsigned char> joined(a, a + la);
    joined.insert(joined.end(), b, b + lb);
    EXPECT_EQ(joined, seven);
}

TEST(SimpleBufferTest, OverrunDropsTheOldestBytes) {
    SimpleBuffer r;
    r.Init(10);
    auto first = Bytes(8, 0), second = Bytes(8, 100);
    r.Put(first.data(), 8);
    r.Put(second.data(), 8);  // 6 bytes overwrite unread data
    unsigned char *a, *b;
    unsigned la, lb;
    ASSERT_EQ(r.Get(a, la, b, lb), 0);
    std::vector<unsigned char> joined(a, a + la);
    joined.insert(joined.end(), b, b + lb);
    std::vector<unsigned char> expected{6, 7};
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(joined, expected);
}

class Listener : public IQixAeAudioDataExternalTransport {
public:
    int OnAudioData(const unsigned char* data, unsigned length, const QixWaveFormat* format, unsigned reserved) override {
        std::lock_guard<std::mutex> g(m);
        got.insert(got.end(), data, data + length);
        ++calls;
        lastFormat = format;
        EXPECT_EQ(reserved, 0u);
        cv.notify_all();
        return 0;
    }
    // Waits for the delivery thread (an event, not a timed sleep).
    void WaitFor(size_t bytes) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return got.size() >= bytes; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<unsigned char> got;
    int calls = 0;
    const QixWaveFormat* lastFormat = nullptr;
};

TEST(BroadcasterTest, RingHoldsOneSecondAndTheThresholdAtLeast100ms) {
    struct Case {
        QixWaveFormat f;
        uint32_t ring, threshold;
    } const cases[] = {
        {MakeQixWaveFormat(48000, 2, 32), 384000, 38400},
        {MakeQixWaveFormat(16000, 1, 16), 32000, 9600},
    };
    for (const auto& c : cases) {
        Broadcaster b;
        b.Start(&c.f);
        EXPECT_EQ(b.RingSize(), c.ring);
        EXPECT_EQ(b.Threshold(), c.threshold);
        b.Stop();
        EXPECT_FALSE(b.IsStarted());
    }
}

TEST(BroadcasterTest, ListenersGetEveryByteOnceFullChunksGathered) {
    const QixWaveFormat f = MakeQixWaveFormat(16000, 1, 16);  // ring 32000, threshold 9600
    Broadcaster b;
    Listener once, twice;
    b.AddListener(&once);
    b.AddListener(&twice);
    b.AddListener(&twice);  // duplicates receive twice
    EXPECT_EQ(b.GetListenerCount(), 3u);
    b.Start(&f);
    std::vector<unsigned char> sent;
    for (int i = 0; i < 30; ++i) {  // 30 x 3200 bytes: the ring wraps
        auto blk = Bytes(3200, static_cast<unsigned char>(i));
        sent.insert(sent.end(), blk.begin(), blk.end());
        b.AddData(blk.data(), static_cast<int>(blk.size()));
        // Every third block completes a 9600-byte chunk and wakes the thread;
        // wait for it so the producer never laps the consumer here.
        if (i % 3 == 2) once.WaitFor(sent.size());
    }
    b.Stop();
    EXPECT_EQ(once.got, sent);
    EXPECT_EQ(twice.got.size(), 2 * sent.size());
    EXPECT_EQ(once.lastFormat, &f);
    EXPECT_GT(once.calls, 10);  // wrapped spans come out as two calls
    b.RemoveListener(&twice);
    EXPECT_EQ(b.GetListenerCount(), 2u);
    b.RemoveListener(nullptr);
    EXPECT_EQ(b.GetListenerCount(), 0u);
}

TEST(BroadcasterTest, WithoutListenersNothingIsStored) {
    const QixWaveFormat f = MakeQixWaveFormat(16000, 1, 16);
    Broadcaster b;
    b.Start(&f);
    auto blk = Bytes(9600, 0);
    b.AddData(blk.data(), 9600);
    Listener late;
    b.AddListener(&late);  // sent to the running thread
    b.Stop();
    EXPECT_TRUE(late.got.empty());
}

}  // namespace
