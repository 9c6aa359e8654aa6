// The render data path driven directly through OnNeedData and the push path,
// with a scripted platform; time through the utility library's mock clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PlaybackTestSupport.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"
#include "playback/QixAeAudioPlayback.h"

using namespace ulmarin;

namespace {

struct DataPath : ::testing::Test {
    pbtest::ScriptedPlatformHook hook;
    Varod varod{5};
    pbtest::RecordingSink sink;
    std::unique_ptr<CQixAeAudioPlayback> pb;
    void Start(uint16_t channels, uint32_t rate = 48000) { StartWith(MakeQixWaveFormat(rate, channels, 16)); }
    void StartWith(QixWaveFormat f) {
        set_mock_time(1000000);
        pb.reset(new CQixAeAudioPlayback(&varod));
        ASSERT_EQ(0, pb->Init());
        pb->SetMetricsSink(&sink);
        QixAEdeviceID d;
        d.flow = 1;
        ASSERT_EQ(0, pb->SetDevice(&d, &f));
        ASSERT_EQ(0, pb->StartRender());
    }
    int Need(std::vector<short>& buf, int bytes) {
        return pb->OnNeedData(reinterpret_cast<unsigned char*>(buf.data()), bytes, false);
    }
    void TearDown() override {
        if (pb) pb->UnInit();
        clear_mock_time();
    }
};

// A receiver whose pull takes costUs of mock time.
struct SlowReceiver : pbtest::RampReceiver {
    explicit SlowReceiver(Varod* v) : RampReceiver(v) {}
    uint64_t costUs = 0;
    int OnPlaybackData(short* out, int samples, unsigned rate, unsigned short ch, short* outCh) override {
        advance_mock_time(costUs);
        return RampReceiver::OnPlaybackData(out, samples, rate, ch, outCh);
    }
    using RampReceiver::OnPlaybackData;
};

TEST_F(DataPath, StereoCallbackIsCappedAt4800Frames) {
    Start(2);
    pbtest::RampReceiver r(&varod);
    pb->AddPlaybackReceiver(&r);
    std::vector<short> buf(20000);
    EXPECT_EQ(19200, Need(buf, 40000));
    EXPECT_EQ(4800 * 2u, r.produced.size());
}

// A device record of any channel count and sample width: its frame size is
// worked out in unsigned arithmetic (65535 x 65535 bits overflows an int),
// the 16-bit field keeping the low bits; the callbacks' duration is then
// tiny and their jitter ratio saturates instead of overflowing the
// conversion to an integer; the callbacks answer within the room offered.
// Found by the playback_render fuzz target (the overflows abort the
// sanitizer build).
TEST_F(DataPath, DeviceFormatOfAnyWidthHasNoOverflow) {
    StartWith(MakeQixWaveFormat(1000000, 65535, 65535));  // 4000 bytes last 7e-9 ms
    QixWaveFormat got{};
    pb->GetWaveFormat(got);
    EXPECT_EQ(static_cast<uint16_t>(65535ull * 65535ull / 8), got.nBlockAlign);
    pbtest::RampReceiver r(&varod);
    pb->AddPlaybackReceiver(&r);
    std::vector<short> buf(2000);
    for (int call = 0; call < 3; ++call) {
        const int n = Need(buf, 4000);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 4000);
        advance_mock_time(10000);
    }
}

TEST_F(DataPath, ProviderIsSpreadAndScaledTwice) {
    Start(2);
    struct Ring : IPlaybackProviderInterface {
        int ProvideData(unsigned char*& data, unsigned& bytes, QixWaveFormat&) override {
            short* s = reinterpret_cast<short*>(data);
            for (unsigned i = 0; i < bytes / 4; ++i) s[i] = 20000;  // one mono value per frame
            return 1;
        }
    } ring;
    pb->AddLocalProvider(&ring);
    pb->SetDigitalVolume(32767);
    std::vector<short> buf(960);
    EXPECT_EQ(1920, Need(buf, 1920));
    // 20000 -> 9999 before the up-mix, then 9999 -> 4999 for the whole buffer.
    for (short s : buf) ASSERT_EQ(4999, s);
    std::vector<short> none(960, 3);
    EXPECT_EQ(0, pb->OnNeedData(reinterpret_cast<unsigned char*>(none.data()), 1920, true));  // ringtone forbidden
}

TEST_F(DataPath, TransportsGetInterleavedDataAndProcessingRunsBeforeVolume) {
    Start(2);
    pbtest::RampReceiver r(&varod);
    pb->AddPlaybackReceiver(&r);
    struct Tap : IQixAeAudioDataExternalTransport {
        std::vector<short> got;
        QixWaveFormat fmt{};
        int OnAudioData(const unsigned char* d, unsigned len, const QixWaveFormat* f, unsigned) override {
            const short* s = reinterpret_cast<const short*>(d);
            got.assign(s, s + len / 2);
            fmt = *f;
            return 0;
        }
    } tap;
    struct Hook : IQixAeMediaExternalProcessing {
        short first = 0;
        int ProcessAudioData(unsigned char* d, unsigned, const QixWaveFormat*, void* extra, int size) override {
            first = reinterpret_cast<short*>(d)[0];
            EXPECT_EQ(4, size);
            EXPECT_EQ(0u, *static_cast<uint32_t*>(extra));
            return 0;
        }
    } hookObj;
    EXPECT_EQ(0, pb->AddLocalDataTransport(&tap, static_cast<ulmarin::DataExternalTransportType>(0)));
    EXPECT_EQ(0, pb->AddLocalDataTransport(&tap, static_cast<ulmarin::DataExternalTransportType>(0)));  // kept once
    EXPECT_EQ(static_cast<int>(TAV_E_PLAYBACK_PROCESSING_REFUSED), pb->AddExternalDataProcessing(nullptr));
    EXPECT_EQ(0, pb->AddExternalDataProcessing(&hookObj));
    pb->SetDigitalVolume(0);
    std::vector<short> buf(960);
    ASSERT_EQ(1920, Need(buf, 1920));
    ASSERT_EQ(r.produced.size(), tap.got.size());
    EXPECT_EQ(r.produced, tap.got);  // interleaved, before the volume
    EXPECT_EQ(0, tap.fmt.bNonInterleaved);
    EXPECT_EQ(4, tap.fmt.nBlockAlign);
    EXPECT_EQ(r.produced[0], hookObj.first);
    for (short s : buf) ASSERT_EQ(0, s);  // the volume came last
    EXPECT_EQ(static_cast<int>(TAV_E_LOCAL_DATA_INVALID), pb->AddLocalDataTransport(nullptr, static_cast<ulmarin::DataExternalTransportType>(0)));
    pb->RemoveLocalDataTransport(&tap, static_cast<ulmarin::DataExternalTransportType>(0));
    pb->RemoveExternalDataProcessing(&hookObj);
}

TEST_F(DataPath, PushQueueLimitsAndDelay) {
    Start(1);
    auto block = [](float energy, uint16_t channels) {
        CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire(960);
        b->GetFormat() = MakeQixWaveFormat(48000, channels, 16);
        std::vector<short> s(480, 1000);
        b->Append(s.data(), 960);
        b->GetProperty()->dwEnerge = energy;
        return b;
    };
    pb->StopRender();
    CQixAeMediaBlock* b = block(0, 1);
    EXPECT_EQ(-1, pb->OnPlaybackData(b));  // not started
    EXPECT_EQ(-1, pb->OnPlaybackData(static_cast<CQixAeMediaBlock*>(nullptr)));
    ASSERT_EQ(0, pb->StartRender());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, pb->OnPlaybackData(b));
    int delay = 0;
    pb->GetPlaybackDelay(delay);
    EXPECT_EQ(40, delay);  // 3840 bytes at 96000 bytes/s
    CQixAeMediaBlock* quiet = block(-7000, 1);
    EXPECT_EQ(0, pb->OnPlaybackData(quiet));  // dropped: quiet and the queue nearly full
    pb->GetPlaybackDelay(delay);
    EXPECT_EQ(40, delay);
    EXPECT_EQ(0, pb->OnPlaybackData(b));
    EXPECT_EQ(0, pb->OnPlaybackData(b));  // the sixth finds 4800 bytes: queued
    EXPECT_EQ(0, pb->OnPlaybackData(b));  // the seventh is dropped
    pb->GetPlaybackDelay(delay);
    EXPECT_EQ(60, delay);
    pb->StopRender();
    pb->GetPlaybackDelay(delay);
    EXPECT_EQ(0, delay);
    // Stereo blocks on a mono device are averaged pairwise.
    ASSERT_EQ(0, pb->StartRender());
    CQixAeMediaBlock* st = block(0, 2);
    EXPECT_EQ(0, pb->OnPlaybackData(st));
    pb->GetPlaybackDelay(delay);
    EXPECT_EQ(5, delay);  // 480 bytes
    b->ReleaseReference();
    quiet->ReleaseReference();
    st->ReleaseReference();
}

TEST_F(DataPath, CallbackJitterAndProcessingWindows) {
    Start(2);
    SlowReceiver r(&varod);
    r.recording = false;
    pb->AddPlaybackReceiver(&r);
    std::vector<short> buf(960);
    // 10 ms callbacks; every callback arrives 21 ms after the previous one
    // (jitter |21 - 10| x 10 / 10 = 11) and its pull takes 12.5 ms.
    r.costUs = 12500;
    for (int i = 0; i < 600; ++i) {
        Need(buf, 1920);
        advance_mock_time(21000 - 12500);
    }
    std::lock_guard<std::mutex> g(sink.m);
    // Callbacks arrive at 21 k ms. The first two start the callback window
    // (at 21 ms); kind 6 comes at the first callback 5000 ms or more into it,
    // k = 240, with 241 callbacks of 10 ms summed: 2410 x 60000 / 5000.
    ASSERT_GE(sink.kinds[kPlaybackMetricsCallbackJitter], 1);
    EXPECT_EQ(11u, sink.firstOfKind[kPlaybackMetricsCallbackJitter].maxCallbackJitter);
    EXPECT_EQ(28920u, sink.firstOfKind[kPlaybackMetricsCallbackJitter].callbackDataPerMinute);
    // The processing window starts at the first pull; at k = 239 (5019 ms)
    // 240 pulls of 12 whole ms are summed: 2880 x 60000 / 5000.
    ASSERT_GE(sink.kinds[kPlaybackMetricsProcessingCost], 1);
    EXPECT_EQ(12u, sink.firstOfKind[kPlaybackMetricsProcessingCost].maxProcessingCost);
    EXPECT_EQ(34560u, sink.firstOfKind[kPlaybackMetricsProcessingCost].processingPerMinute);
    EXPECT_TRUE(sink.firstOfKind[kPlaybackMetricsProcessingOverrun].overrunFlag);
    EXPECT_FLOAT_EQ(2.5f, sink.firstOfKind[kPlaybackMetricsProcessingOverrun].overrunMs);
    // Kind 5 once a second: callback k reports at 21 k + 12.5 ms after the
    // start, first at k = 48, with the 49 frames of 10 ms delivered so far.
    ASSERT_GE(sink.kinds[kPlaybackMetricsDelivery], 1);
    EXPECT_EQ(49u, sink.firstOfKind[kPlaybackMetricsDelivery].framesSinceReport);
    float total = 0;
    pb->GetSystemCallbackSumDuration(total);
    EXPECT_FLOAT_EQ(6000.0f, total);
}

}  // namespace

namespace {

struct DumpPath : DataPath {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/pbeng-dump-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        CUlmarinDataDumpManager::ResetForTest();
        CUlmarinDataDumpManager::SetFileFormatForTest(1);  // raw PCM
        ASSERT_EQ(0, CUlmarinDataDumpManager::TryDataDumpPath(dir.c_str()));
    }
    void TearDown() override {
        DataPath::TearDown();
        CUlmarinDataDumpManager::ResetForTest();
        CUlmarinDataDumpManager::SetFileFormatForTest(-1);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
};

TEST_F(DumpPath, OpensAtTheNextStartAndWritesTheTwoChannelImage) {
    Start(1);
    pb->StopRender();
    pb->EnableDump(true);  // stopped: no file yet
    EXPECT_EQ("", CUlmarinDataDumpManager::LastOpenedPath());
    varod.m_bDumpPlayback.Store(1);
    ASSERT_EQ(0, pb->StartRender());
    const std::string path = CUlmarinDataDumpManager::LastOpenedPath();
    ASSERT_NE("", path);
    EXPECT_NE(std::string::npos, path.find("playback_to_system"));
    pbtest::RampReceiver r(&varod);
    pb->AddPlaybackReceiver(&r);
    std::vector<short> buf(480);
    ASSERT_EQ(960, Need(buf, 960));
    pb->EnableDump(false);  // while rendering: closed at the stop
    pb->StopRender();
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<short> got(2000);
    const size_t n = std::fread(got.data(), 2, got.size(), f);
    std::fclose(f);
    // A mono device: each value twice (left, right); the first `result`
    // bytes (960) of that image are written, i.e. the first 240 frames.
    ASSERT_EQ(480u, n);
    for (size_t i = 0; i < 240; ++i) {
        ASSERT_EQ(r.produced[i], got[2 * i]) << i;
        ASSERT_EQ(r.produced[i], got[2 * i + 1]) << i;
    }
}

}  // namespace
