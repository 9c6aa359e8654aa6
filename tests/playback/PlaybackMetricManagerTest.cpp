// The metric manager's records, byte for byte from the field rules: the
// playback record (112 bytes) and the device status record (5712 bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PlaybackTestSupport.h"
#include "playback/PlaybackMetricManager.h"

namespace {

// Copies each record while the call is running, so the tests never read the manager's memory after
// it returns.
struct ByteSink : IQixAudioMetricsDataSink {
    int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) override {
        types.push_back(type);
        const auto* p = static_cast<const unsigned char*>(data);
        records.emplace_back(p, p + size);
        return 0;
    }
    std::vector<int> types;
    std::vector<std::vector<unsigned char>> records;
};

// The type of v decides how many bytes are written, so callers cast where a field's width matters.
// The range from off to off + sizeof v must lie inside b, as nothing here checks it.
template <class T>
void Put(std::vector<unsigned char>& b, size_t off, T v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

TEST(PlaybackMetricManager, RecordsFollowTheFieldRules) {
    PlaybackMetricManager m;
    m.UpdateStartMetrics(1, 2, 3);  // no sink: nothing
    ByteSink sink;
    m.SetMetricsDataSink(&sink);
    m.UpdateOpenDevMetrics(0x46014150, -7, 3600000, 9);
    m.UpdateStartMetrics(0, 0, 3600000);
    // Exactly two records also shows that the call made before the sink was set was dropped, not
    // kept for later delivery.
    ASSERT_EQ(2u, sink.records.size());
    // One row per record. The nonzero result 0x46014150 makes failed 1 in the first row, while the
    // zero result leaves it 0 in the second. Each record fills only its own duration, openMs or
    // startMs, and 3600000 must arrive unclamped.
    struct Expect {
        uint32_t kind;
        int32_t result;
        uint8_t failed;
        int32_t status;
        int32_t extra;
        uint32_t openMs, startMs;
    } want[] = {{1, 0x46014150, 1, -7, 9, 3600000, 0}, {2, 0, 0, 0, 0, 0, 3600000}};
    for (int i = 0; i < 2; ++i) {
        const std::vector<unsigned char>& got = sink.records[i];
        ASSERT_EQ(112u, got.size());
        EXPECT_EQ(kQixAeMetricsPlaybackEngine, sink.types[i]);
        // Starting from zeros means that gaps, such as bytes 9 to 11 after the failed flag, must
        // be zero in the real record too.
        std::vector<unsigned char> exp(112, 0);
        Put(exp, 0, want[i].kind);
        Put(exp, 4, want[i].result);
        exp[8] = want[i].failed;
        Put(exp, 12, want[i].status);
        Put(exp, 20, want[i].extra);
        Put(exp, 32, want[i].openMs);
        Put(exp, 36, want[i].startMs);
        // Copying these 8 bytes from the record takes them out of the comparison; they are then
        // only required to be nonzero.
        std::memcpy(exp.data() + 96, got.data() + 96, 8);  // the time stamp: when it was built
        EXPECT_EQ(exp, got) << "record " << i;
        int64_t stamp;
        std::memcpy(&stamp, got.data() + 96, 8);
        EXPECT_NE(0, stamp);
    }
}

TEST(PlaybackMetricManager, ErrorNotificationCarriesTheDeviceOrItsDefaults) {
    PlaybackMetricManager m;
    ByteSink sink;
    m.SetMetricsDataSink(&sink);
    QixAEdeviceID dev;
    dev.flow = 1;
    std::strcpy(dev.sCoreID, "uid-9");
    dev.nCoreIDLen = 5;
    m.SendPlaybackErrorNotification(&dev, 0x46014173, -50, 0, 0);
    m.SendPlaybackErrorNotification(nullptr, 0x46014150, 1, 0, 0);
    ASSERT_EQ(2u, sink.records.size());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(5712u, sink.records[i].size());
        EXPECT_EQ(kQixAeMetricsDeviceStatus, sink.types[i]);
    }
    std::vector<unsigned char> exp(5712, 0);
    QixAEdeviceID copy;
    // The device part is compared byte for byte, so the expected bytes come from CopyDeviceId into
    // a fresh record.
    CopyDeviceId(&copy, &dev);
    std::memcpy(exp.data(), &copy, sizeof copy);
    Put(exp, 5684, static_cast<uint32_t>(0x46014173));
    // The int -50 must be widened with its sign to 8 bytes, filling 5688 to 5695 with the two's
    // complement value.
    Put(exp, 5688, static_cast<int64_t>(-50));
    EXPECT_EQ(exp, sink.records[0]);
    QixAEdeviceID defaults;
    // With no device given, the record begins with a default-constructed one.
    EXPECT_EQ(0, std::memcmp(sink.records[1].data(), &defaults, sizeof defaults));
    m.SetMetricsDataSink(nullptr);
    m.UpdateStartMetrics(0, 0, 0);
    EXPECT_EQ(2u, sink.records.size());
}

TEST(PlaybackPlatformFactory, HookInjectionAndNullArguments) {
    IQixAeAudioPlayPlatform* p = nullptr;
    EXPECT_EQ(-1, QixAeCreatePlaybackPlatform(nullptr, nullptr, -1));
    // Destroying null succeeds, whereas creating without an out pointer fails.
    EXPECT_EQ(0, QixAeDestroyPlaybackPlatform(nullptr, 1));
    {
        auto old = setInjectHook(
            [](IQixHookAudioPlaybackPlatformInterface*& out) {
                out = nullptr;
                return -3;
            });
        EXPECT_FALSE(static_cast<bool>(old));
        // The hook's own -3 is not passed on: the caller sees -1 and p stays null.
        EXPECT_EQ(-1, QixAeCreatePlaybackPlatform(&p, nullptr, -1));
        EXPECT_EQ(nullptr, p);
        // The hook is shared by the process, so it must be put back before later tests create
        // platforms.
        setInjectHook(nullptr);
        IQixHookAudioPlaybackPlatformInterface* h = nullptr;
        ASSERT_EQ(0, newInterface(h));  // the default hook again
        ASSERT_NE(nullptr, h);
        delete h;
    }
    ASSERT_EQ(0, QixAeCreatePlaybackPlatform(&p, nullptr, -1));  // the default: the macOS platform
    ASSERT_NE(nullptr, p);
    int32_t mode = 3;
    EXPECT_EQ(-1, p->SetProperty(1, &mode, 4));
    EXPECT_EQ(static_cast<int>(TAV_E_NOTIMPL), p->SpecialInit4Platform());
    EXPECT_TRUE(p->IsFormatSupport(MakeQixWaveFormat(16000, 1, 16)));  // no settings record: not fullband
    EXPECT_EQ(0, QixAeDestroyPlaybackPlatform(p, 1));
}

}  // namespace
