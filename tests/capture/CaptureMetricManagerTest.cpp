// Records of the capture metric manager, byte for byte from the record
// layouts (capture record 80 bytes, share record 36, device status 5712).
#include <gtest/gtest.h>

#include <cstring>

#include "capture/CaptureMetricManager.h"
#include "capture/CaptureTestSupport.h"
#include "foundation/TavErrorCodes.h"

using namespace capture_test;

namespace {

// Writes the value's bytes in the machine's own order at a fixed offset, as a record in memory
// holds them. The vector must already reach off + sizeof v; it is not grown here.
template <class T>
void Put(std::vector<uint8_t>& b, size_t off, T v) {
    std::memcpy(&b[off], &v, sizeof v);
}

// The sink is optional: updates are dropped without one, and the notification still returns 0.
TEST(CaptureMetricManagerTest, WithoutASinkNothingIsSent) {
    CaptureMetricManager m;
    m.UpdateStartMetrics(1, 2, false, 3);
    m.UpdateOpenDevMetrics(1, 2, true, 3, 4);
    EXPECT_EQ(m.SendCaptureErrorNotification(nullptr, 1, 2, 3, 4), 0);
    m.SendCaptureTimeoutStatisticsFlagSync();
}

TEST(CaptureMetricManagerTest, StartAndOpenRecords) {
    FullMetricsSink sink;
    CaptureMetricManager m;
    m.SetMetricsDataSink(&sink);
    m.UpdateStartMetrics(static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED), -50, false, 3600000);
    // The same arguments with the flag set go out as the shorter share record instead of the
    // capture record. The calls in this test therefore make two start records, one open and one
    // timeout.
    m.UpdateStartMetrics(static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED), -50, true, 3600000);
    m.UpdateOpenDevMetrics(0, 7, false, 3600000, 9);
    m.SendCaptureTimeoutStatisticsFlagSync();
    m.FillInfoAndUpdate(5, 0, 0, false, 0, 0);  // undefined type: nothing
    auto all = sink.All();
    ASSERT_EQ(all.size(), 4u);

    // Starting from zeros makes the comparison cover padding and unused fields too; a stray byte
    // in a record fails it.
    std::vector<uint8_t> start(80, 0);
    Put<uint32_t>(start, 0, 2);
    Put<uint32_t>(start, 4, TAV_E_CAPTURE_UNIT_START_FAILED);
    // The failure flag is a single byte, and bytes 9 to 15 stay zero up to the 8-byte value at 16.
    start[8] = 1;
    Put<int64_t>(start, 16, -50);
    Put<uint32_t>(start, 40, 3600000);
    EXPECT_EQ(all[0].type, kQixAeMetricsCaptureEngine);
    EXPECT_EQ(all[0].size, 80);
    EXPECT_EQ(all[0].bytes, start);

    std::vector<uint8_t> share(36, 0);
    Put<uint32_t>(share, 0, 2);
    Put<uint32_t>(share, 4, TAV_E_CAPTURE_UNIT_START_FAILED);
    Put<uint32_t>(share, 8, 1);
    Put<int32_t>(share, 12, -50);
    EXPECT_EQ(all[1].type, kQixAeMetricsShareEngine);
    EXPECT_EQ(all[1].bytes, share);

    std::vector<uint8_t> open(80, 0);
    Put<uint32_t>(open, 0, 1);
    Put<int64_t>(open, 16, 7);
    // The interval sits at 36 in an open record but at 40 in a start record.
    Put<uint32_t>(open, 36, 3600000);
    Put<uint32_t>(open, 72, 9);
    EXPECT_EQ(all[2].bytes, open);

    std::vector<uint8_t> timeout(80, 0);
    Put<uint32_t>(timeout, 0, 6);
    EXPECT_EQ(all[3].bytes, timeout);
}

TEST(CaptureMetricManagerTest, DeviceErrorWithoutADeviceCarriesTheDefaultRecord) {
    FullMetricsSink sink;
    CaptureMetricManager m;
    m.SetMetricsDataSink(&sink);
    m.SendCaptureErrorNotification(nullptr, static_cast<int>(TAV_E_MIC_ACCESS_DENIED), 0, 1001, 0);
    auto all = sink.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, kQixAeMetricsDeviceStatus);
    EXPECT_EQ(all[0].size, 5712);
    std::vector<uint8_t> expected(5712, 0);
    Put<int32_t>(expected, 5412, -1);   // Bluetooth mode
    Put<int32_t>(expected, 5676, -1);   // form factor
    Put<uint32_t>(expected, 5680, 44100);
    Put<uint32_t>(expected, 5684, TAV_E_MIC_ACCESS_DENIED);
    // The 4-byte error kind ends at 5688, where the zero code takes 8 bytes, so 1001 starts at
    // 5696.
    Put<int64_t>(expected, 5696, 1001);  // detail after the 8-aligned code
    EXPECT_EQ(all[0].bytes, expected);
}

}  // namespace
