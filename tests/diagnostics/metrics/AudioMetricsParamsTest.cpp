// Parameter blocks (one-time clearing) and the single-group calculations of
// the metrics store, read back through the call record.
#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/metrics/AudioMetrics.h"
#include "moru/MrTime.h"

using namespace audio_metrics;

namespace {

// Pins the clock at a time in microseconds for one scope. Clearing it in the destructor means a
// test that fails part way still hands the real clock back to whatever runs next in the process.
struct MockClock {
    explicit MockClock(uint64_t us) { set_mock_time(us); }
    ~MockClock() { clear_mock_time(); }
};

// Feeds one value to every bucket group and one level to every object:
// capture, playback and share packets 50 (bucket 2 of 1, 45, 70, 90), network
// 25 (bucket 2 of 1, 20, 30, 40), bit rates 5000 (bucket 2 of 1000, 3000,
// 6000, 8000), encode drop 15000 (bucket 2 of 1000, 10000, 20000, 30000),
// levels -35 dB (class 2 of -50, -40, -30, -20, -10).
void FeedEverything(CAudioMetrics& m) {
    // The running counts 500, 600 and 700 are non-zero so that the block clearing test can tell a
    // cleared latest count, which reads 0, from one that was kept.
    m.SetCurrentCapMetrics(50, 500);
    m.SetCurrentRenderMetrics(50, 600);
    m.SetCurrentShareMetrics(50, 700);
    m.SetCurrentNetworkMetrics(25);
    const uint32_t track[2] = {5000, 5000};
    m.SetMetricsInfofromLocalAudioTrack(track);
    m.SetMetricsInfofromLocalAudioStream(track);
    m.SetMetricsInfofromShareAudioTrack(track);
    m.SetMetricsInfofromRemoteAudioTrack(track);
    // Value-initialized so that the fields other than encode_drop hold defined values instead of
    // stack contents.
    QixAEChannelMetricsInfo channel{};
    channel.encode_drop = 15000;
    m.SetMetricsInfofromLocalChannel(&channel);
    // The loop relies on the object ids running without gaps from capture to share.
    for (int object = kObjectCapture; object <= kObjectShare; ++object) m.SetAudioLevelMetrics(object, -35.0f);
}

// The exact float comparison works because the fed values of a group all land in the same bucket,
// so its share is a plain 100 with no rounding.
bool GroupInBucket2(const tagQIXAEAudioDataMetics& rec, CallGroup g) { return rec.stats[g].percent[2] == 100.0f; }
// An empty group does not read as zeros: it reports 100 in bucket 0. A group that was fed but not
// yet calculated looks the same, which the tests below use to show that a calculation left it
// alone.
bool GroupEmpty(const tagQIXAEAudioDataMetics& rec, CallGroup g) {
    return rec.stats[g].percent[0] == 100.0f && rec.stats[g].percent[2] == 0.0f;
}
// Ids other than capture and playback select the share levels. The pointer leads into rec, so it
// must not outlive the record.
const float* Levels(const tagQIXAEAudioDataMetics& rec, int object) {
    return object == kObjectCapture ? rec.capture_levels : object == kObjectPlayback ? rec.playback_levels
                                                                                       : rec.share_levels;
}

}  // namespace

// Each case feeds all groups, runs one calculation and then looks at the whole copied record, so a
// calculation that spills into a neighbouring group fails here as well as one that misses its own.
TEST(AudioMetricsParams, SingleGroupCalculationsTouchOnlyTheirGroup) {
    struct Case {
        const char* name;
        std::function<void(CAudioMetrics&)> calculate;
        CallGroup group;  // kCallGroupCount: a level calculation
        // Stays 0 for a group calculation. This works because 0 is not the id of an object in the
        // checking loop below; otherwise that object would be expected to show a level.
        int levelObject;
    } cases[] = {
        {"CapEncodeBitrate", [](CAudioMetrics& m) { m.CalculateCapEncodeBitrate(); }, kCallGroupCaptureEncodeBitrate, 0},
        {"LocalStream", [](CAudioMetrics& m) { m.CalculateLocalAudioStreamEncodeBitrate(); },
         kCallGroupStreamEncodeBitrate, 0},
        {"CapturePacket", [](CAudioMetrics& m) { m.CalculateCapturePacket(); }, kCallGroupCapture, 0},
        {"DecodeBitrate", [](CAudioMetrics& m) { m.CalculateDecodeBitrate(); }, kCallGroupDecodeBitrate, 0},
        {"RenderPacket", [](CAudioMetrics& m) { m.CalculateRenderPacket(); }, kCallGroupPlayback, 0},
        {"SharePacket", [](CAudioMetrics& m) { m.CalculateSharePacket(); }, kCallGroupShare, 0},
        {"EncodeDrop", [](CAudioMetrics& m) { m.CalculateEncodeDropPacket(); }, kCallGroupEncodeDrop, 0},
        {"Network", [](CAudioMetrics& m) { m.CalculateNetworkWholeCallMetrics(); }, kCallGroupNetwork, 0},
        {"CaptureLevel", [](CAudioMetrics& m) { m.CalculateCaptureAudioLevel(); }, kCallGroupCount, kObjectCapture},
        {"PlaybackLevel", [](CAudioMetrics& m) { m.CalculatePlaybackAudioLevel(); }, kCallGroupCount,
         kObjectPlayback},
        {"ShareLevel", [](CAudioMetrics& m) { m.CalculateShareAudioLevel(); }, kCallGroupCount, kObjectShare},
    };
    // GetCurrentMetrics copies without recalculating, so only the calculated
    // group may show the fed value. (It leaves out the share encode group.)
    const CallGroup copied[] = {kCallGroupCapture,   kCallGroupPlayback,         kCallGroupShare,
                                kCallGroupNetwork,   kCallGroupCaptureEncodeBitrate, kCallGroupStreamEncodeBitrate,
                                kCallGroupEncodeDrop, kCallGroupDecodeBitrate};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store per case, because a group calculated by an earlier case would keep its
        // figures and break the empty checks.
        CAudioMetrics m(48000);
        FeedEverything(m);
        c.calculate(m);
        tagQIXAEAudioDataMetics rec;
        m.GetCurrentMetrics(rec);
        // For a level calculation c.group is kCallGroupCount, which matches none of the copied
        // groups, so all eight of them must stay empty.
        for (CallGroup g : copied) {
            if (g == c.group) {
                EXPECT_TRUE(GroupInBucket2(rec, g)) << g;
            } else {
                EXPECT_TRUE(GroupEmpty(rec, g)) << g;
            }
        }
        for (int object = kObjectCapture; object <= kObjectShare; ++object) {
            // The fed level of -35 dB lies between -40 and -30, hence class 2. Levels that were
            // not calculated read 0 there.
            EXPECT_FLOAT_EQ(Levels(rec, object)[2], object == c.levelObject ? 100.0f : 0.0f) << object;
        }
    }
}

// GetCurrentMetrics leaves out the share encode group, so the table above cannot check it. The
// full record is read here instead.
TEST(AudioMetricsParams, ShareEncodeBitrateReachesTheFullRecord) {
    CAudioMetrics m(48000);
    FeedEverything(m);
    m.CalculateShareEncodeBitrate();
    tagQIXAEAudioDataMetics rec;
    m.GetAudioMetricsData(rec);  // CalculateAll leaves the share groups alone
    EXPECT_TRUE(GroupInBucket2(rec, kCallGroupShareEncodeBitrate));
    // Share packets were fed too, so an empty group shows that neither the bit rate calculation
    // nor the full read worked them out.
    EXPECT_TRUE(GroupEmpty(rec, kCallGroupShare));
}

// The three calculations build on the same store, so the order of the checks matters: playback has
// to be seen empty after the capture side, before the render side fills it.
TEST(AudioMetricsParams, WholeSideCalculations) {
    CAudioMetrics m(48000);
    FeedEverything(m);
    m.CalculateCapWholeCallMetrics();
    tagQIXAEAudioDataMetics rec;
    m.GetCurrentMetrics(rec);
    for (CallGroup g : {kCallGroupCaptureEncodeBitrate, kCallGroupStreamEncodeBitrate, kCallGroupCapture}) {
        EXPECT_TRUE(GroupInBucket2(rec, g)) << g;
    }
    EXPECT_FLOAT_EQ(rec.capture_levels[2], 100.0f);
    EXPECT_TRUE(GroupEmpty(rec, kCallGroupPlayback));
    // The encode drop was fed through the local channel report but belongs to neither side. It
    // stays empty until CalculateAll.
    EXPECT_TRUE(GroupEmpty(rec, kCallGroupEncodeDrop));

    m.CalculateRenderWholeCallMetrics();
    m.GetCurrentMetrics(rec);
    EXPECT_TRUE(GroupInBucket2(rec, kCallGroupDecodeBitrate));
    EXPECT_TRUE(GroupInBucket2(rec, kCallGroupPlayback));
    EXPECT_FLOAT_EQ(rec.playback_levels[2], 100.0f);
    // Network is likewise in neither side calculation and first appears after CalculateAll.
    EXPECT_TRUE(GroupEmpty(rec, kCallGroupNetwork));

    m.CalculateAll();  // encode drop, playback, capture, network; not the share
    m.GetCurrentMetrics(rec);
    EXPECT_TRUE(GroupInBucket2(rec, kCallGroupEncodeDrop));
    EXPECT_TRUE(GroupInBucket2(rec, kCallGroupNetwork));
    EXPECT_TRUE(GroupEmpty(rec, kCallGroupShare));
    // The share level was fed at -35 dB but never calculated here, so it still shows the empty
    // picture with 100 in class 0.
    EXPECT_FLOAT_EQ(rec.share_levels[0], 100.0f);
}

// The first initialization of a device block drops what was fed before it, and a second one must
// not. Both halves run on the same store because the one-time state is kept there.
TEST(AudioMetricsParams, DeviceBlocksClearOnlyOnTheirFirstInitialization) {
    struct Case {
        const char* name;
        std::function<void(CAudioMetrics&)> initialize;
        // Playback and share fill two of the three slots. The remaining slot is zero-initialized
        // and could pass for a real group, so loops must stop at groupCount.
        CallGroup groups[3];
        int groupCount;
        int levelObject;
    } cases[] = {
        {"capture", [](CAudioMetrics& m) { m.InitializeCaptureParam(); },
         {kCallGroupCapture, kCallGroupCaptureEncodeBitrate, kCallGroupStreamEncodeBitrate}, 3, kObjectCapture},
        {"playback", [](CAudioMetrics& m) { m.InitializeRenderParam(); },
         {kCallGroupPlayback, kCallGroupDecodeBitrate}, 2, kObjectPlayback},
        {"share", [](CAudioMetrics& m) { m.InitializeShareParam(); },
         {kCallGroupShare, kCallGroupShareEncodeBitrate}, 2, kObjectShare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioMetrics m(48000);
        FeedEverything(m);
        c.initialize(m);
        tagQIXAEAudioDataMetics rec;
        m.GetAudioMetricsData(rec);
        // Has to come after the read into rec and before the read into share, so that the second
        // record is the one with calculated share groups.
        m.CalculateShareWholeCallMetrics();
        tagQIXAEAudioDataMetics share;
        m.GetAudioMetricsData(share);  // the share groups are calculated only on their own
        for (int i = 0; i < c.groupCount; ++i) {
            // In rec the share groups were never calculated and would look empty whether or not
            // they had been cleared. Only the share record can prove the clearing.
            const tagQIXAEAudioDataMetics& r =
                c.groups[i] == kCallGroupShare || c.groups[i] == kCallGroupShareEncodeBitrate ? share : rec;
            EXPECT_TRUE(GroupEmpty(r, c.groups[i])) << c.groups[i];
            // The latest value must be gone as well as the bucket counts; the feed had set it to a
            // non-zero number.
            EXPECT_EQ(r.stats[c.groups[i]].latest, 0u) << c.groups[i];
        }
        EXPECT_FLOAT_EQ(Levels(share, c.levelObject)[0], 100.0f);
        EXPECT_TRUE(GroupInBucket2(rec, kCallGroupNetwork));   // not part of any device block
        EXPECT_TRUE(GroupInBucket2(rec, kCallGroupEncodeDrop));

        // A later call keeps what was counted since the first.
        FeedEverything(m);
        // Were this call to clear again, the values just fed would be lost and bucket 2 would read
        // 0 below.
        c.initialize(m);
        m.GetAudioMetricsData(rec);
        m.CalculateShareWholeCallMetrics();
        m.GetAudioMetricsData(share);
        const tagQIXAEAudioDataMetics& r =
            c.levelObject == kObjectShare ? share : rec;
        EXPECT_FLOAT_EQ(r.stats[c.groups[0]].percent[2], 100.0f);
        EXPECT_FLOAT_EQ(Levels(share, c.levelObject)[2], 100.0f);
    }
}

// Unlike the device blocks, these two clear on every call. The second round is the one that would
// catch a clear that works only once.
TEST(AudioMetricsParams, NetworkAndJitterBufferClearEveryTime) {
    CAudioMetrics m(48000);
    uint32_t words[33];
    // The words run from 100 to 132, distinct and non-zero, so a word left uncleared shows up as
    // something other than 0.
    for (int i = 0; i < 33; ++i) words[i] = 100u + static_cast<uint32_t>(i);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m.SetCurrentNetworkMetrics(25);
        m.SetMetricsInfofromJitterBuf(words);
        tagQIXAEAudioDataMetics before;
        m.GetAudioMetricsData(before);
        EXPECT_TRUE(GroupInBucket2(before, kCallGroupNetwork));
        EXPECT_EQ(before.jitter_word0, 100u);
        m.InitializeNetworkParam();
        m.InitializeJitterbufParam();
        tagQIXAEAudioDataMetics after;
        m.GetAudioMetricsData(after);
        EXPECT_TRUE(GroupEmpty(after, kCallGroupNetwork));
        EXPECT_EQ(after.jitter_word0, 0u);
        EXPECT_EQ(after.jitter_word1, 0u);
        EXPECT_EQ(after.jitter_tail, 0u);
        for (uint32_t w : after.jitter_words) EXPECT_EQ(w, 0u);
    }
}

// The rate is the growth of the running count divided by the whole seconds passed since the last
// calculation. Pinning the clock makes the two-second step exact.
TEST(AudioMetricsParams, PacketsPerSecondFromTheTickClock) {
    MockClock clock(10 * 1000000ull);
    CAudioMetrics m(48000);
    // The second argument is the running total, not an increment: 100 and later 300 mean 200
    // packets in between.
    m.SetCurrentCapMetrics(50, 100);
    m.CalculatePacketsPerSecond();  // starts the clock at second 10 with count 100
    m.SetCurrentCapMetrics(50, 300);
    m.CalculatePacketsPerSecond();  // same second: nothing
    set_mock_time(12 * 1000000ull);
    m.CalculatePacketsPerSecond();  // (300 - 100) / 2
    tagQIXAEAudioDataMetics rec;
    m.GetAudioMetricsData(rec);  // same second again: unchanged
    EXPECT_EQ(rec.stats[kCallGroupCapture].rate, 100u);
    EXPECT_EQ(rec.stats[kCallGroupCapture].latest, 300u);
    // Playback was never fed, so its rate stays 0 although the same calculation ran.
    EXPECT_EQ(rec.stats[kCallGroupPlayback].rate, 0u);
}
