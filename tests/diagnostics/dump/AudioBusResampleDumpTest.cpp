// A known tone through a real up-stream stream adapter, its bus ring and the
// bus-stage dumper: the capture-input and resampler-output dumps read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/AudioFrameArray.h"
#include "channel/UnLockBigBuffer.h"
#include "diagnostics/DiagTempDir.h"
#include "diagnostics/dump/AudioDataDumper.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "foundation/Varod.h"
#include "moru/MrTime.h"
#include "processing/AudioStreamAdapter.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

using namespace ulmarin;

namespace {

constexpr size_t kWavHeader = 46;

std::vector<float> Floats(const std::vector<unsigned char>& wav) {
    std::vector<float> v;
    if (wav.size() <= kWavHeader) return v;
    v.resize((wav.size() - kWavHeader) / 4);
    std::memcpy(v.data(), wav.data() + kWavHeader, v.size() * 4);
    return v;
}

class ResampleDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        mr_set_mock_wall_time(1767225600, 0);
        CUlmarinDataDumpManager::ResetForTest();
        CUlmarinDataDumpManager::SetFileFormatForTest(0);
        ASSERT_EQ(CUlmarinDataDumpManager::TryDataDumpPath(m_dir.Path().c_str()), 0);
        m_folder = CUlmarinDataDumpManager::CurrentDumpFolder();
        ASSERT_EQ(m_bus.Initialize(20), 0u);
    }
    void TearDown() override {
        m_dumper.OnShutDown();
        CUlmarinDataDumpManager::ResetForTest();
        CUlmarinDataDumpManager::SetFileFormatForTest(-1);
        mr_clear_mock_wall_time();
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_folder.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The up-stream ring as the bus hands it over, then flushed.
    void HandOverUpStream() {
        AudioDataBlockAccessorArray a{};
        a.stream_adapter_up = m_bus.GetRing(AudioBusNotifier::kUpStream)->Snapshot();
        EXPECT_EQ(m_dumper.OnCall(a), 0u);
        m_bus.FlushDataBuffer();
    }

    diag_test::TempDir m_dir;
    std::string m_folder;
    Varod m_varod{7};
    AudioBusNotifier m_bus{&m_varod};
    AudioBusService m_service{&m_bus, &m_varod};
    AudioDataDumper m_dumper;
};

}  // namespace

TEST_F(ResampleDumpTest, UpStreamToneReadsBackFromBothStages) {
    constexpr unsigned kDeviceRate = 44100, kInternalRate = 48000;
    constexpr double kHz = 1000.0;
    AudioStreamAdapter adapter(kInternalRate, 32767, kInternalRate / 100, &m_service, kAudioStreamAdapterUp);
    ASSERT_EQ(adapter.Init(), 0u);
    ASSERT_EQ(m_bus.InitStreamAdapterUpStream(AudioBusStreamAdapterBlockSize(adapter.GetShare())), 0u);
    adapter.GetShare().resample_property.dump_enable = 1;
    ASSERT_EQ(m_dumper.OnStart(&m_service), 0u);

    const std::vector<float> tone = qix_test::Tone<float>(kDeviceRate, kHz, kDeviceRate, 0.5);  // 1 s
    AudioFrameArray frames(10);
    const int chunk = kDeviceRate / 100;
    for (size_t pos = 0; pos + chunk <= tone.size(); pos += chunk) {
        if (pos == 0) {  // warm-up: the adapter allocates its buffer here
            ASSERT_EQ(adapter.ProcessUpStreamFormat(tone.data(), chunk, kDeviceRate, 32, &frames), 0u);
        } else {
            // Carrying the dumped arrays is one bounded copy into the ring:
            // nothing allocated or locked on the capture thread.
            qix_test::AudioThreadScope scope("up-stream chunk");
            ASSERT_EQ(adapter.ProcessUpStreamFormat(tone.data() + pos, chunk, kDeviceRate, 32, &frames), 0u) << pos;
        }
        frames.current_size = 0;
        HandOverUpStream();
    }
    m_dumper.OnShutDown();  // closes and drains both files
    adapter.UnInit();

    const std::string in = "capture_in_data-CallID-7-float32-Chn1-44100.wav";
    const std::string out = "resample_out_data-CallID-7-float32-Chn1-48000.wav";
    ASSERT_EQ(Files(), (std::vector<std::string>{in, out}));
    const auto inWav = diag_test::ReadAll(m_folder + "/" + in);
    ASSERT_GT(inWav.size(), kWavHeader);
    EXPECT_EQ(diag_test::U32At(inWav, 24), kDeviceRate);
    // The device input, sample for sample.
    EXPECT_EQ(Floats(inWav), tone);

    const std::vector<float> resampled = Floats(diag_test::ReadAll(m_folder + "/" + out));
    // One second at the internal rate, less what the resampler still holds.
    EXPECT_NEAR(static_cast<double>(resampled.size()), kInternalRate, 200.0);
    ASSERT_GT(resampled.size(), kInternalRate / 2);
    // Past the filter's start-up the output is the same tone at 48 kHz.
    EXPECT_GT(qix_test::SineSnrDb(resampled, kInternalRate / 10, resampled.size() - 100, kHz, kInternalRate), 40.0);
}
