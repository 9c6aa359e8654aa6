// GetAudioStatus: the record size of every status, refusals that leave the
// caller's buffer untouched, and the defaults the engine writes into the
// quality records before the metrics store fills them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coreaudio/SimHal.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

namespace {

constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
constexpr uint8_t kFill = 0x5A;

class AudioStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::Reset();
        std::memset(buffer, kFill, sizeof buffer);
    }
    void TearDown() override {
        delete engine.m_pAudioMetrics;
        engine.m_pAudioMetrics = nullptr;
        qixsim::Reset();
    }
    int Status(int status, int size) { return engine.GetAudioStatus(buffer, size, static_cast<AudioStatusName>(status)); }
    bool Untouched() const {
        for (uint8_t b : buffer)
            if (b != kFill) return false;
        return true;
    }
    template <class T>
    T At(size_t offset) const {
        T v;
        std::memcpy(&v, buffer + offset, sizeof v);
        return v;
    }
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 9};
    alignas(8) uint8_t buffer[4096];
};

TEST_F(AudioStatusTest, SizesAreExactAndRefusalsWriteNothing) {
    EXPECT_EQ(engine.GetAudioStatus(nullptr, 4, static_cast<AudioStatusName>(3)), static_cast<int>(TAV_E_POINTER));
    // Fixed sizes of the records without standard-library strings.
    const std::vector<std::pair<int, int>> fixed = {{0, 4},    {1, 1180}, {3, 4},  {8, 536},
                                                    {9, 144},  {10, 536}, {11, 536}, {12, 2}, {13, 816}};
    for (const auto& s : fixed) {
        for (int size : {s.second - 1, s.second + 1, 0}) {
            EXPECT_EQ(Status(s.first, size), kInvalidArg) << s.first << " size " << size;
            EXPECT_TRUE(Untouched()) << s.first;
        }
    }
    for (int size : {0, 4, 1696, 4096}) EXPECT_EQ(Status(4, size), kInvalidArg) << size;
    for (int status : {14, 100, -1}) EXPECT_EQ(Status(status, 4), 0) << status;
    EXPECT_TRUE(Untouched());
    // Statuses 6 and 7 take any size of at least the 4 bytes they write.
    EXPECT_EQ(Status(6, 3), kInvalidArg);
    EXPECT_EQ(Status(7, 0), kInvalidArg);
    EXPECT_TRUE(Untouched());
}

TEST_F(AudioStatusTest, WithoutStoreOrDevices) {
    // Neither capture nor the external stream started.
    EXPECT_EQ(Status(0, 4), 0x46014156);
    // No QoE monitor.
    EXPECT_EQ(Status(1, 1180), 0x46014200);
    // Statuses 6..12 without the metrics store: 0, nothing written.
    for (const auto& s : std::vector<std::pair<int, int>>{{6, 4}, {7, 4}, {8, 536}, {9, 144}, {10, 536}, {11, 536},
                                                          {12, 2}})
        EXPECT_EQ(Status(s.first, s.second), 0) << s.first;
    EXPECT_TRUE(Untouched());
    // No driver query succeeds on this platform: both halves stay.
    EXPECT_EQ(Status(13, 816), 0x46000001);
    EXPECT_TRUE(Untouched());
    // Whole-call record without store: the constructor's defaults.
    tagQIXAEAudioDataMetics record;
    record.capture_open_cost = 1;
    record.capture_device = "stale";
    EXPECT_EQ(engine.GetAudioStatus(&record, static_cast<int>(sizeof record), static_cast<AudioStatusName>(5)), 0);
    EXPECT_EQ(record.capture_open_cost, 3600000u);
    EXPECT_TRUE(record.capture_device.empty());
}

TEST_F(AudioStatusTest, EchoCancellerTypeIsReportedAsOneOfFour) {
    CAudioDefaultSettings* defaults = CAudioDefaultSettings::getInstance(9);
    ASSERT_NE(defaults, nullptr);
    const AudioAECAlgorithmType before = defaults->getAECType(true);
    const std::vector<std::pair<int, int32_t>> table = {{0, 5}, {1, 1}, {2, 5}, {3, 3}, {4, 4}, {5, 5}};
    for (const auto& t : table) {
        defaults->setAECType(static_cast<AudioAECAlgorithmType>(t.first), true);
        ASSERT_EQ(Status(3, 4), 0);
        EXPECT_EQ(At<int32_t>(0), t.second) << t.first;
    }
    defaults->setAECType(before, true);
}

TEST_F(AudioStatusTest, QualityRecordDefaults) {
    engine.m_pAudioMetrics = new CAudioMetrics(48000);
    // Send side: defaults, caller's bytes kept where they are not the engine's.
    ASSERT_EQ(Status(10, 536), 0);
    EXPECT_EQ(At<uint16_t>(256), 255);
    EXPECT_EQ(At<int32_t>(260), -1);
    const uint8_t seven[7] = {0xFF, 0xFF, 0x81, 0x81, 0x81, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(buffer + 264, seven, 7), 0);
    EXPECT_EQ(At<float>(384), 50.0f);
    EXPECT_EQ(buffer[434], 0x81);
    EXPECT_EQ(buffer[457], 0x81);
    for (size_t i : {17u, 23u, 258u, 259u, 273u, 435u, 461u, 484u, 487u, 532u, 535u}) EXPECT_EQ(buffer[i], kFill) << i;

    // Receive side.
    std::memset(buffer, kFill, sizeof buffer);
    ASSERT_EQ(Status(9, 144), 0);
    EXPECT_EQ(At<int32_t>(100), -1);
    for (size_t i : {71u, 78u, 79u, 97u, 105u, 107u, 114u, 115u, 130u, 131u}) EXPECT_EQ(buffer[i], kFill) << i;
    EXPECT_EQ(buffer[104], 0xFF);

    // Noise-removal statuses: 4 bytes whatever the size.
    std::memset(buffer, kFill, sizeof buffer);
    ASSERT_EQ(Status(6, 4096), 0);
    EXPECT_EQ(buffer[4], kFill);
    ASSERT_EQ(Status(12, 2), 0);
    EXPECT_EQ(At<uint16_t>(0), 0);
}

TEST_F(AudioStatusTest, WholeCallRecordCarriesTheSwitchStates) {
    engine.m_pAudioMetrics = new CAudioMetrics(48000);
    tagQIXAEAudioDataMetics record;
    ASSERT_EQ(engine.GetAudioStatus(&record, static_cast<int>(sizeof record), static_cast<AudioStatusName>(5)), 0);
    EXPECT_EQ(record.fixed_processing_arch, 1);  // the fixed architecture is always reported
    EXPECT_EQ(record.joint_nlp, 0);
}

}  // namespace
