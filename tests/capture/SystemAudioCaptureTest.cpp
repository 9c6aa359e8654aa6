// The system-audio session, its platform and the sharing engine over the
// simulated system-audio stream (manual buffer delivery, virtual timers).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "capture/CaptureTestSupport.h"
#include "capture/QixAeAudioSharingCapture.h"
#include "capture/mac/AudioCapturePlatformMacSck.h"
#include "capture/mac/ScreenCaptureAudio.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "screencapture/SimScreenCapture.h"
#include "support/AudioThreadHarness.h"

using capture_test::FullMetricsSink;
using capture_test::RecordingReceiver;

namespace {

// Keeps every delivered block's size and samples, and every failure report.
class RecordingSource : public CAUSystemAudioCommandHandle {
public:
    RecordingSource() {
        sizes.reserve(4096);
        floats.reserve(1 << 20);
    }
    int WriteRecordedAudioData(void* data, unsigned int bytes) override {
        sizes.push_back(bytes);
        const float* f = static_cast<const float*>(data);
        floats.insert(floats.end(), f, f + bytes / 4);
        return 0;
    }
    int OnMetricsDataChanged(eMetricsErrorType kind, unsigned int code) override {
        reports.push_back({kind, code});
        return 0;
    }
    std::vector<unsigned int> sizes;
    std::vector<float> floats;
    std::vector<std::pair<int, unsigned int>> reports;
};

// The permission answer runs the stream start, whose own answer is queued
// from inside it: two flushes see both through.
void FlushStart() {
    qixsim::sck::FlushAnswers();
    qixsim::sck::FlushAnswers();
}

// Planar stereo source: channel 0 counts up from 1, channel 1 down from -1,
// in steps of 1/65536, so every frame is distinct and exact in float.
std::vector<float> Interleaved(uint32_t frames) {
    std::vector<float> v(2 * frames);
    for (uint32_t k = 0; k < frames; ++k) {
        v[2 * k] = static_cast<float>(k + 1) / 65536.0f;
        v[2 * k + 1] = -static_cast<float>(k + 1) / 65536.0f;
    }
    return v;
}

class SystemAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::sck::Reset();
        qixsim::sck::SetDelivery(qixsim::sck::Delivery::Manual);
        qixsim::dispatch::SetTimerMode(qixsim::dispatch::TimerMode::Virtual);
    }
    void TearDown() override {
        qixsim::sck::FlushAnswers();
        qixsim::dispatch::Drain();
        qixsim::dispatch::SetTimerMode(qixsim::dispatch::TimerMode::RealTime);
        qixsim::sck::Reset();
    }
    void Source(uint32_t frames) {
        qixsim::sck::SetAudioSource(std::make_shared<qixsim::BufferSource>(Interleaved(frames), 2, 48000, false));
    }
};

TEST(AudioDataStoreBufTest, WrapsRefusesWhenFullAndReportsEmpty) {
    AudioDataStoreBuf ring(10);
    float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float out[16] = {};
    uint32_t n = 16;
    EXPECT_EQ(ring.Read(out, n), -99);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ring.Write(nullptr, 3), -1);
    EXPECT_EQ(ring.Write(in, 0), -1);
    ASSERT_EQ(ring.Write(in, 8), 0);
    EXPECT_EQ(ring.Write(in, 3), 1);  // 8 + 3 > 10: nothing written
    EXPECT_EQ(ring.Count(), 8u);
    n = 6;
    ASSERT_EQ(ring.Read(out, n), 0);
    ASSERT_EQ(ring.Write(in, 8), 0);  // wraps at the end of the storage
    n = 16;
    ASSERT_EQ(ring.Read(out, n), 0);
    ASSERT_EQ(n, 10u);
    const float expect[10] = {7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expect[i]) << i;

    AudioDataStoreBuf big;
    std::vector<float> block(5759900, 0.5f);
    ASSERT_EQ(big.Write(block.data(), static_cast<uint32_t>(block.size())), 0);
    EXPECT_EQ(big.Write(block.data(), 200), 1);
    EXPECT_EQ(big.Count(), 5759900u);
}

TEST(ScreenCaptureAudioConvertTest, ScalesClampsAndTruncates) {
    const float in[] = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 1e-5f};
    // x * 32767.5 clamped to [-32768, 32767], toward zero.
    const int16_t expect[] = {0, 32767, -32767, 32767, -32768, 16383, -16383, 0};
    int16_t out[8] = {};
    ScreenCaptureAudio::Convert_Float32_Int16(in, out, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect[i]) << i;
    ScreenCaptureAudio::Convert_Float32_Int16(nullptr, out, 8);  // traced, nothing written
}

TEST_F(SystemAudioTest, SessionDelaysThenPumpsInterleavedSamples) {
    Source(1024);
    RecordingSource src;
    QixAeScreenCaptureAudioInterface sck;
    sck.SCKAudioengine_Init();
    auto session = QixAeScreenCaptureAudioInterface::Session();
    ASSERT_NE(session, nullptr);
    sck.SCKAudioengine_Init();  // keeps the existing session
    EXPECT_EQ(QixAeScreenCaptureAudioInterface::Session(), session);
    sck.SCKAudioengine_SetDataStorePtr(&src);
    sck.SCKAudioengine_StartCaptureScreenAduio();
    FlushStart();
    EXPECT_EQ(session->state(), 2);
    EXPECT_TRUE(session->streamConfig()->capturesAudio());
    EXPECT_FALSE(session->streamConfig()->excludesCurrentProcessAudio());

    qixsim::dispatch::AdvanceMs(20);  // ticks at 0, 5, 10, 15, 20: the start-up silence
    ASSERT_EQ(src.sizes.size(), 5u);
    for (unsigned s : src.sizes) EXPECT_EQ(s, 2048u);
    for (float f : src.floats) ASSERT_EQ(f, 0.0f);

    ASSERT_EQ(qixsim::sck::Deliver(1), 1u);  // 8192 bytes: 1024 frames per channel
    qixsim::dispatch::Drain();
    EXPECT_EQ(session->Ring()->Count(), 2048u);
    src.sizes.clear();
    src.floats.clear();
    qixsim::dispatch::AdvanceMs(30);  // six ticks: four full blocks, then nothing
    ASSERT_EQ(src.sizes.size(), 4u);
    for (unsigned s : src.sizes) EXPECT_EQ(s, 2048u);
    const std::vector<float> expect = Interleaved(1024);
    ASSERT_EQ(src.floats.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(src.floats[i], expect[i]) << i;

    sck.SCKAudioengine_StopCaptureScreenAduio();
    qixsim::sck::FlushAnswers();
    EXPECT_EQ(session->state(), 0);
    sck.SCKAudioengine_SetDataStorePtr(nullptr);
    sck.SCKAudioengine_UnInit();
    EXPECT_EQ(QixAeScreenCaptureAudioInterface::Session(), nullptr);
    session.reset();
}

TEST_F(SystemAudioTest, PartialBlockThenNothing) {
    RecordingSource src;
    auto session = ScreenCaptureAudio::init();
    session->SetDataBufPtr(&src);
    std::vector<float> data(1000, 0.25f);
    ASSERT_EQ(session->Ring()->Write(data.data(), 1000), 0);
    session->StartAudio();
    qixsim::dispatch::AdvanceMs(35);  // 5 delay ticks, then 2048, 1952, nothing
    ASSERT_EQ(src.sizes.size(), 7u);
    EXPECT_EQ(src.sizes[5], 2048u);
    EXPECT_EQ(src.sizes[6], 1952u);
    session->StopAudio();
    qixsim::sck::FlushAnswers();
    session->SetDataBufPtr(nullptr);
}

TEST_F(SystemAudioTest, FailuresAreReportedWithTheirKind) {
    struct Case {
        qixsim::sck::Answer answer;
        int kind;
        int state;  // after start
    } cases[] = {
        {qixsim::sck::kAddScreenOutput, kMetricsErrorAddScreenOutput, 255},
        {qixsim::sck::kAddAudioOutput, kMetricsErrorAddAudioOutput, 255},
        {qixsim::sck::kStartCapture, kMetricsErrorStartCapture, 255},
        {qixsim::sck::kStopCapture, kMetricsErrorStopCapture, 2},
        {qixsim::sck::kRemoveScreenOutput, kMetricsErrorRemoveScreenOutput, 2},
        {qixsim::sck::kRemoveAudioOutput, kMetricsErrorRemoveAudioOutput, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        qixsim::sck::Reset();
        qixsim::sck::SetDelivery(qixsim::sck::Delivery::Manual);
        qixsim::sck::FailAnswer(c.answer, -3812);
        RecordingSource src;
        auto session = ScreenCaptureAudio::init();
        session->SetDataBufPtr(&src);
        session->StartAudio();
        FlushStart();
        EXPECT_EQ(session->state(), c.state);
        session->StopAudio();
        qixsim::sck::FlushAnswers();
        // A failed start leaves outputs that the stop's removals do not find:
        // those are reported after the first failure.
        ASSERT_FALSE(src.reports.empty());
        EXPECT_EQ(src.reports[0].first, c.kind);
        EXPECT_EQ(src.reports[0].second, static_cast<unsigned int>(-3812));
        session->SetDataBufPtr(nullptr);
    }
}

TEST_F(SystemAudioTest, DeclinedPermissionCreatesNoStream) {
    qixsim::sck::SetShareableContentError(SCStreamErrorUserDeclined);
    RecordingSource src;
    auto session = ScreenCaptureAudio::init();
    session->SetDataBufPtr(&src);
    session->StartAudio();
    FlushStart();
    EXPECT_TRUE(session->PermissionDenied());
    EXPECT_EQ(session->stream(), nullptr);
    session->StopAudio();
    EXPECT_EQ(session->state(), 4);
    EXPECT_TRUE(src.reports.empty());
    session->SetDataBufPtr(nullptr);
}

// The caller stops sharing while the permission answer is still out: the
// answer then starts no stream, and the session does not claim to capture.
TEST_F(SystemAudioTest, StopBeforeThePermissionAnswerStartsNoStream) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Holds the answer queue, so the permission answer comes after the stop.
    SCShareableContent::getShareableContentExcludingDesktopWindows(false, true,
                                                                   [gate](SCShareableContentPtr, NSErrorPtr) { gate.wait(); });
    RecordingSource src;
    auto session = ScreenCaptureAudio::init();
    session->SetDataBufPtr(&src);
    session->StartAudio();
    session->StopAudio();
    session->SetDataBufPtr(nullptr);
    release.set_value();
    FlushStart();
    EXPECT_EQ(qixsim::sck::StartedStreams(), 0u);
    EXPECT_EQ(session->stream(), nullptr);
    EXPECT_NE(session->state(), 2);
    const size_t delivered = src.sizes.size();
    qixsim::dispatch::AdvanceMs(50);
    EXPECT_EQ(src.sizes.size(), delivered);  // the pump stays stopped
}

// Sharing restarted on the same session, before and after the stop's answer
// arrived: the new start captures and delivers, and an old stop answer
// leaves its state, flags and stream callback alone.
TEST_F(SystemAudioTest, RestartOnTheSameSessionDelivers) {
    struct Case {
        const char* name;
        bool stopAnsweredFirst;
    } const cases[] = {{"restart before the stop's answer", false}, {"restart after the stop completed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source(4800);
        RecordingSource src;
        auto session = ScreenCaptureAudio::init();
        session->SetDataBufPtr(&src);
        session->StartAudio();
        FlushStart();
        ASSERT_EQ(session->state(), 2);
        session->StopAudio();
        if (c.stopAnsweredFirst) {
            qixsim::sck::FlushAnswers();
            EXPECT_EQ(session->state(), 0);
        }
        session->StartAudio();
        for (int i = 0; i < 3; ++i) qixsim::sck::FlushAnswers();  // stop, permission, start answers
        EXPECT_EQ(session->state(), 2);
        EXPECT_EQ(qixsim::sck::StartedStreams(), 1u);
        qixsim::dispatch::AdvanceMs(30);  // the new start's silence
        src.sizes.clear();
        src.floats.clear();
        EXPECT_EQ(qixsim::sck::Deliver(1), 1u);
        qixsim::dispatch::Drain();
        EXPECT_GT(session->TotalCapturedTimes(), 0u);
        qixsim::dispatch::AdvanceMs(25);
        EXPECT_FALSE(src.floats.empty());
        if (!src.floats.empty()) {
            EXPECT_NE(src.floats[0], 0.0f);  // captured audio, not the start-up silence
        }
        session->StopAudio();
        qixsim::sck::FlushAnswers();
        EXPECT_EQ(session->state(), 0);
        session->SetDataBufPtr(nullptr);
        session.reset();
        qixsim::dispatch::Drain();
    }
}

// The pump ticks on a serial queue of the session's own: work stuck on the
// global queue does not hold up delivery (and StopAudio's wait for a running
// tick does not depend on the global queue being serial). Real-time timers:
// the virtual clock waits for every queue, the global one included.
TEST_F(SystemAudioTest, PumpDoesNotWaitBehindTheGlobalQueue) {
    class FiveBlocks : public CAUSystemAudioCommandHandle {
    public:
        int WriteRecordedAudioData(void*, unsigned int) override {
            if (++count == 5) five.set_value();
            return 0;
        }
        std::atomic<int> count{0};
        std::promise<void> five;
    } src;
    qixsim::dispatch::SetTimerMode(qixsim::dispatch::TimerMode::RealTime);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [gate] { gate.wait(); });
    auto session = ScreenCaptureAudio::init();
    session->SetDataBufPtr(&src);
    session->StartAudio();
    const bool delivered = src.five.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(delivered) << "the pump waited behind a block of the global queue";
    session->StopAudio();  // returns after a running tick: src may go after it
    session->SetDataBufPtr(nullptr);
    qixsim::sck::FlushAnswers();
}

TEST_F(SystemAudioTest, PlatformFixedAnswers) {
    QixAeAudioCapturePlatformMacSck p(nullptr);
    QixWaveFormat f;
    std::memset(&f, 0xAB, sizeof f);
    ASSERT_EQ(p.GetDefaultFormat(&f), 0);
    EXPECT_EQ(f.dwSize, 28u);
    EXPECT_EQ(f.formattag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 48000u);
    EXPECT_EQ(f.nAvgBytesPerSec, 384000u);
    EXPECT_EQ(f.nBlockAlign, 8);
    EXPECT_EQ(f.wBitsPerSample, 32);
    EXPECT_EQ(f.dwAudioCsi, 0u);
    EXPECT_EQ(f.bNonInterleaved, 0);
    EXPECT_FALSE(p.IsFormatSupport(f));
    EXPECT_TRUE(p.IsDeviceSet(nullptr));
    EXPECT_EQ(p.StopCapture(), 0);  // no session: only traced
    float block[4] = {};
    EXPECT_EQ(p.WriteRecordedAudioData(block, 16), 0);  // no sink: dropped

    QixAEdeviceID mic;
    mic.flow = QIXAE_DEVICE_CAPTURE;
    mic.dwWaveID = 5;
    ASSERT_EQ(p.SetDevice(&mic), 0);
    EXPECT_EQ(p.StoredDevice().flow, static_cast<uint32_t>(QIXAE_DEVICE_SHARING_CAPTURE));
    EXPECT_EQ(p.StoredDevice().dwWaveID, 5u);

    FullMetricsSink sink;
    p.SetMetricsDataSink(&sink);
    p.OnMetricsDataChanged(kMetricsErrorStartCapture, static_cast<unsigned int>(-3801));
    p.OnMetricsDataChanged(static_cast<eMetricsErrorType>(9), 1);
    auto all = sink.All();
    ASSERT_EQ(all.size(), 2u);
    auto r0 = all[0].As<tagQIXAEDeviceStatusNotification>();
    EXPECT_EQ(r0.errorKind, TAV_S_SCK_START_FAILED);
    EXPECT_EQ(r0.code, 0xFFFFF127);
    EXPECT_EQ(r0.device.dwWaveID, 5u);
    EXPECT_EQ(all[1].As<tagQIXAEDeviceStatusNotification>().errorKind, 0u);
}

// The whole chain: simulated stream -> session -> platform -> sharing engine
// -> receiver, sample for sample, with the steady-state pump ticks inside the
// audio-thread harness.
TEST_F(SystemAudioTest, SharingEngineDeliversSystemAudioToReceiver) {
    Source(4096);
    ulmarin::Varod varod(31u);
    varod.m_bSCKAudioSharinglOnMacEnable.Store(1);
    ulmarin::CQixAeAudioSharingCapture engine(&varod);
    ASSERT_EQ(engine.Init(), 0);
    FullMetricsSink metrics;
    engine.SetMetricsSink(&metrics);
    QixAEdeviceID d;
    d.flow = QIXAE_DEVICE_SHARING_CAPTURE;
    QixWaveFormat f{};
    ASSERT_EQ(engine.SetDevice(&d, &f), 0);
    EXPECT_EQ(f.nSamplesPerSec, 48000u);
    RecordingReceiver rec(true);
    ASSERT_EQ(engine.AddCaptureReceiver(&rec), 0);
    ASSERT_EQ(engine.Open(ulmarin::kAudioDeviceOpenSharing), 0);
    FlushStart();
    // The platform wrote its fixed format over the sharing slot.
    const QixWaveFormat slot = varod.m_sharingFormat.Load();
    EXPECT_EQ(slot.dwSize, 0u);
    EXPECT_EQ(slot.nSamplesPerSec, 48000u);
    EXPECT_EQ(slot.nChannels, 2);

    qixsim::dispatch::AdvanceMs(20);  // start-up silence (warm-up)
    ASSERT_EQ(qixsim::sck::Deliver(4), 4u);
    qixsim::dispatch::Drain();
    // Pump ticks run here, on the test thread, so the harness sees the
    // session, the platform and the engine but not the dispatch stand-in;
    // virtual timers fire only through AdvanceMs, so nothing else ticks.
    auto session = QixAeScreenCaptureAudioInterface::Session();
    ASSERT_NE(session, nullptr);
    {
        qix_test::AudioThreadScope scope("system-audio pump");
        for (int i = 0; i < 40; ++i) session->processAudio();  // 32 ticks drain the ring
    }
    const std::vector<float> expect = Interleaved(4096);
    const std::vector<float>& got = rec.Floats();
    ASSERT_EQ(got.size(), 5u * 512u + expect.size());
    for (size_t i = 0; i < 5u * 512u; ++i) ASSERT_EQ(got[i], 0.0f) << i;
    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(got[5 * 512 + i], expect[i]) << i;

    session.reset();
    EXPECT_EQ(engine.Close(ulmarin::kAudioDeviceOpenSharing), 0);
    qixsim::sck::FlushAnswers();
    EXPECT_EQ(QixAeScreenCaptureAudioInterface::Session(), nullptr);
    engine.RemoveCaptureReceiver(&rec);
    EXPECT_EQ(engine.UnInit(), 0);
}

}  // namespace
