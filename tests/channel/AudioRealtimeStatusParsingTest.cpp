/*
 * Checks a status processor by feeding it audio blocks of known level and reading back what
 * reaches the metrics store. A fixture pushes frames into a bus, the bus hands the collected
 * blocks to a wrapper around the processor, and the wrapper's counters tell the test when a call
 * has finished and the store can be read. The last test leaves out the bus and calls the processor
 * directly to check what each state accepts.
 */
#include "channel/AudioRealtimeStatusParsing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "channel/AudioBusNotifier.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"

using namespace ulmarin;

namespace {

constexpr auto kEventBound = std::chrono::seconds(20);

// Forwards to the processor under test and lets the test wait for its calls.
class Signalling : public IUnRTProcessor {
public:
    explicit Signalling(IUnRTProcessor* inner) : m_inner(inner) {}
    uint32_t OnStart(AudioBusService* s) override { return Note(m_inner->OnStart(s), starts); }
    uint32_t OnShutDown() override { return Note(m_inner->OnShutDown(), shutdowns); }
    uint32_t OnReset() override { return m_inner->OnReset(); }
    uint32_t OnCall(AudioDataBlockAccessorArray a) override { return Note(m_inner->OnCall(a), calls); }
    // Counts run from construction, so the second hand-over is awaited with 2, and a call that
    // finished before the wait began still satisfies it.
    bool WaitCalls(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, kEventBound, [&] { return calls >= n; });
    }
    bool WaitStarts(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, kEventBound, [&] { return starts >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    size_t starts = 0, shutdowns = 0, calls = 0;
    // Holds starts, shutdowns and calls in one sequence, so back() is the result of whichever
    // finished last.
    std::vector<uint32_t> results;

private:
    // The argument r is evaluated first, so the inner call has returned, without the lock held,
    // before the counter moves. A waiter that sees the new count can therefore read what that call
    // stored.
    uint32_t Note(uint32_t r, size_t& counter) {
        std::lock_guard<std::mutex> g(m);
        ++counter;
        results.push_back(r);
        cv.notify_all();
        return r;
    }
    IUnRTProcessor* m_inner;
};

// Independent reference of the figures: blocks in hand-over order, the
// newest of the last call held back, the first after the start only counted,
// levels strictly inside (-80, -10) dB entering as magnitudes.
struct Expected {
    bool any;
    uint32_t mean, minimum, maximum;
};
// The loop starts at 1 to drop the first block. For the first nine script levels, -80 and -10 fall
// out as well, leaving 40, 20, 79.5, 60, 45 and 70: 314.5 / 6 gives mean 52 after truncation, with
// minimum 20 and maximum 79.
Expected Reference(const std::vector<float>& levelsBeforeNewest) {
    double sum = 0;
    float lo = 1e9f, hi = -1e9f;
    int n = 0;
    for (size_t i = 1; i < levelsBeforeNewest.size(); ++i) {
        float v = levelsBeforeNewest[i];
        if (v <= -80.0f || v >= -10.0f) continue;
        sum += -v;
        lo = std::min(lo, -v);
        hi = std::max(hi, -v);
        ++n;
    }
    // Must come before the casts, as the starting -1e9 in hi does not fit an unsigned value.
    if (n == 0) return {false, 128, 128, 128};
    return {true, static_cast<uint32_t>(sum / n), static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)};
}

// Members are built in declaration order, so varod, metrics and proc exist before the objects that
// take their addresses. Setup uses EXPECT because ASSERT macros cannot return from a constructor;
// a failed step is reported and the next still runs.
struct StatusFixture {
    StatusFixture() : bus(&varod), proc(&metrics), signalling(&proc) {
        ZeroShare(*share);
        service = {&bus, &varod};
        EXPECT_EQ(bus.Initialize(20), 0u);
        EXPECT_EQ(bus.InitRecordChannel(AudioBusBlockSize(*share)), 0u);
        EXPECT_EQ(bus.InitPlaybackChannel(AudioBusBlockSize(*share)), 0u);
        EXPECT_EQ(bus.InitAudioContentChannel(AudioBusBlockSize(*share)), 0u);
        EXPECT_EQ(bus.Register(&signalling, &service), 0u);
        EXPECT_EQ(bus.Start(), 0u);
        EXPECT_TRUE(signalling.WaitStarts(1));
    }
    // The bus must stop before the members are destroyed, because signalling and proc go before
    // the bus they are registered with.
    ~StatusFixture() { bus.ShutDown(); }

    // Tags of 1000, 2000 or 3000 plus the frame number tell which channel and frame a reported
    // block came from. The one share is reused, so each update must follow its own Put.
    void Put(float db, uint32_t tag, uint32_t aecType) {
        share->aec_property.noise_power_db = db;
        share->aec_property.alpha_metrics.words[0] = tag;
        share->aec_property.aec_type = aecType;
    }
    // One frame: content (optional) first, then record (the hand-over runs
    // inside it), then playback.
    void Frame(float recordDb, float playbackDb, const float* contentDb, uint32_t frame) {
        if (contentDb != nullptr) {
            Put(*contentDb, 3000 + frame, 0);
            bus.UpdateAudioContentChannel(*share);
        }
        Put(recordDb, 1000 + frame, 4);
        bus.UpdateRecordChannel(*share);
        Put(playbackDb, 2000 + frame, 4);
        bus.UpdatePlaybackChannel(*share);
    }
    tagQIXAEAudioDataMetics Read() {
        auto rec = std::make_unique<tagQIXAEAudioDataMetics>();
        metrics.GetAudioMetricsData(*rec);
        return *rec;
    }

    Varod varod{7};
    CAudioMetrics metrics{48000};
    AudioBusNotifier bus;
    AudioBusService service{};
    AudioRealtimeStatusParsing proc;
    Signalling signalling;
    std::unique_ptr<AudioDataShare> share = std::make_unique<AudioDataShare>();
};

void ExpectFigures(const tagQIXAEAecLocationMetrics& m, const Expected& e, const char* what) {
    EXPECT_EQ(m.figures[3], e.mean) << what;
    EXPECT_EQ(m.trailing[0], e.minimum) << what;
    EXPECT_EQ(m.trailing[1], e.maximum) << what;
}

// Put writes the tag as the first word, so the first four bytes give it back; memcpy needs no
// alignment of the byte array.
uint32_t AlphaTag(const uint8_t* alpha) {
    uint32_t t;
    std::memcpy(&t, alpha, sizeof t);
    return t;
}

}  // namespace

TEST(AudioRealtimeStatusParsing, RingFiguresAndLocationsThroughTheBus) {
    StatusFixture f;
    // Record levels per frame: boundaries -80/-10 never enter; -79.5
    // truncates to 79; from frame 11 on, -50 dB.
    const float script[10] = {-50, -40, -80, -10, -20, -79.5f, -60, -45, -70, -33};
    std::vector<float> record;
    auto level = [&](uint32_t frame) { return frame <= 10 ? script[frame - 1] : -50.0f; };
    // Period 1: no content. The hand-over runs inside the last record update,
    // so it sees record 1..L1 and playback 1..L1-1.
    uint32_t frame = 0;
    // The period length is learned from the bus and kept in l1. The limit of ten frames inside the
    // loop ends the test if no hand-over comes.
    while (f.bus.HandOvers() < 1) {
        ++frame;
        ASSERT_LE(frame, 10u);
        record.push_back(level(frame));
        f.Frame(level(frame), -30, nullptr, frame);
    }
    const uint32_t l1 = frame;
    ASSERT_GE(l1, 9u) << "the script needs the first nine levels in the first period";
    ASSERT_TRUE(f.signalling.WaitCalls(1));
    EXPECT_EQ(f.signalling.results.back(), 0u);

    tagQIXAEAudioDataMetics r1 = f.Read();
    // The newest block is reported but not yet entered.
    ExpectFigures(r1.aec_location[0], Reference({record.begin(), record.end() - 1}), "record, call 1");
    EXPECT_EQ(AlphaTag(r1.aec_location[0].alpha), 1000 + l1) << "the newest record block's summary";
    EXPECT_EQ(r1.aec_location[0].lead, 4);
    EXPECT_EQ(AlphaTag(r1.alpha_aec), 1001u) << "the front record block's alpha summary";
    // Of l1 - 1 playback blocks the newest is held back, leaving l1 - 2, and Reference then skips
    // the first. With l1 = 10, seven blocks of 30 make the mean.
    ExpectFigures(r1.aec_location[1], Reference(std::vector<float>(l1 - 2, -30)), "playback, call 1");
    EXPECT_EQ(r1.aec_location[1].figures[3], 30u) << "-30 dB adds 30";
    EXPECT_EQ(AlphaTag(r1.aec_location[1].alpha), 2000 + l1 - 1);
    ExpectFigures(r1.aec_location[2], {false, 128, 128, 128}, "content ring empty: nothing reported");
    EXPECT_EQ(AlphaTag(r1.aec_location[2].alpha), 0u);

    // Period 2: content at -70 dB, produced before each record update.
    const float content = -70;
    while (f.bus.HandOvers() < 2) {
        ++frame;
        record.push_back(level(frame));
        f.Frame(level(frame), -30, &content, frame);
    }
    const uint32_t l2 = frame;
    ASSERT_TRUE(f.signalling.WaitCalls(2));
    tagQIXAEAudioDataMetics r2 = f.Read();
    // The figures build up over both calls instead of restarting: the 20 and 79 below come from
    // frames 5 and 6 of the first period.
    const Expected e2 = Reference({record.begin(), record.end() - 1});
    ExpectFigures(r2.aec_location[0], e2, "record, call 2: the newest of call 1 entered");
    EXPECT_EQ(e2.minimum, 20u);
    EXPECT_EQ(e2.maximum, 79u);
    EXPECT_EQ(AlphaTag(r2.aec_location[0].alpha), 1000 + l2);
    ExpectFigures(r2.aec_location[1], Reference(std::vector<float>(l2 - 2, -30)), "playback, call 2");
    ExpectFigures(r2.aec_location[2], Reference(std::vector<float>(l2 - l1 - 1, -70)), "content, call 2");
    EXPECT_EQ(r2.aec_location[2].figures[3], 70u);
    EXPECT_EQ(AlphaTag(r2.aec_location[2].alpha), 3000 + l2) << "content goes to location 3";

    // With l2 = 20 the count is 19: 16 levels in the sum, the skipped first block and the two at
    // the boundaries. The twentieth is the pending one.
    const AudioRealtimeStatusParsing::NoiseStatistics& s = f.proc.Statistics(0);
    EXPECT_EQ(s.frames, l2 - 1) << "every block counts, also those outside the range";
    EXPECT_TRUE(s.has_pending);
}

TEST(AudioRealtimeStatusParsing, EngineStatusGoesToTheStoreOncePerPublication) {
    StatusFixture f;
    const uint32_t hist[16] = {1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    for (int i = 0; i < 16; ++i) f.varod.m_micLevelMetrics[i] = hist[i];
    f.varod.SetMicAAGCEnable(true);
    f.varod.m_fPlaybackQualityScore = 3.5f;
    f.varod.m_usPlaybackQualityExtra = 7;
    // Set after the score it announces. The call resets it to 0, so the same score is not appended
    // again.
    f.varod.m_bPlaybackQualityPending = 1;

    for (uint32_t i = 1; i <= 10; ++i) f.Frame(-50, -50, nullptr, i);
    ASSERT_TRUE(f.signalling.WaitCalls(1));
    EXPECT_EQ(f.varod.m_bPlaybackQualityPending.Load(), 0u) << "consumed";
    tagQIXAEAudioDataMetics r = f.Read();
    // The analog-AGC table (second) gets the histogram, normalised to its sum of 8.
    EXPECT_FLOAT_EQ(r.mic_table[1][0], 1.0f / 8);
    EXPECT_FLOAT_EQ(r.mic_table[1][2], 3.0f / 8);
    EXPECT_FLOAT_EQ(r.mic_table[1][15], 4.0f / 8);
    EXPECT_FLOAT_EQ(r.mic_table[0][15], 0.0f);
    auto rx = std::make_unique<_tagQIXAEAudioRXMQEDataMetrics>();
    f.metrics.GetAudioRXMQEDataMetrics(rx.get());
    EXPECT_FLOAT_EQ(rx->mos_median, 3.5f);

    // No new publication: nothing appended on the next call.
    for (uint32_t i = 11; i <= 20; ++i) f.Frame(-50, -50, nullptr, i);
    ASSERT_TRUE(f.signalling.WaitCalls(2));
    f.metrics.GetAudioRXMQEDataMetrics(rx.get());
    // rx still held 3.5 from the first read, so a 0 here shows that the second read wrote the
    // field anew.
    EXPECT_FLOAT_EQ(rx->mos_median, 0.0f);
}

// The calls run on the test's own thread here, and the service has a null bus. The object goes
// from Created to Inited to Stopped, and once stopped it cannot be started again.
TEST(AudioRealtimeStatusParsing, StateRules) {
    CAudioMetrics metrics(48000);
    Varod varod(1);
    AudioBusService service{nullptr, &varod};
    AudioDataBlockAccessorArray none{};
    {
        AudioRealtimeStatusParsing p(&metrics);
        EXPECT_EQ(p.State(), kAudioModuleStateCreated);
        EXPECT_EQ(p.OnCall(none), TAV_E_AUDIO_FAIL) << "before OnStart";
        EXPECT_EQ(p.OnShutDown(), TAV_E_AUDIO_FAIL) << "from Created";
        EXPECT_EQ(p.OnStart(&service), 0u);
        EXPECT_EQ(p.State(), kAudioModuleStateInited);
        EXPECT_EQ(p.OnStart(&service), TAV_E_AUDIO_FAIL) << "twice";
        EXPECT_EQ(p.OnCall(none), 0u) << "empty rings report nothing";
        EXPECT_EQ(p.OnShutDown(), 0u);
        EXPECT_EQ(p.State(), kAudioModuleStateStopped);
        EXPECT_EQ(p.OnCall(none), TAV_E_AUDIO_FAIL);
        EXPECT_EQ(p.OnShutDown(), TAV_E_AUDIO_FAIL);
        EXPECT_EQ(p.OnStart(&service), TAV_E_AUDIO_FAIL);
    }
    {
        AudioRealtimeStatusParsing p(nullptr);  // no store: never Inited
        // OnStart returns 0 even without a store, so the return value alone does not tell that the
        // module is ready; State does.
        EXPECT_EQ(p.OnStart(&service), 0u);
        EXPECT_EQ(p.State(), kAudioModuleStateCreated);
        EXPECT_EQ(p.OnCall(none), TAV_E_AUDIO_FAIL);
        EXPECT_EQ(p.OnShutDown(), TAV_E_AUDIO_FAIL);
    }
}
