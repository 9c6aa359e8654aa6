/*
 * Checks the bus-stage dumper by feeding it hand-built snapshots and reading the WAV files it
 * leaves. A test fills an AudioDataShare and pushes it into one of six Ring objects; Call then
 * passes the new part of all six to OnCall, much as the bus would. Files are compared after
 * OnShutDown or a second OnStart, since these drain and close them. The dump manager keeps global
 * state, so the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channel/AudioBusService.h"
#include "channel/AudioDataShare.h"
#include "channel/UnLockBigBuffer.h"
#include "diagnostics/DiagTempDir.h"
#include "diagnostics/dump/AudioDataDumper.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTime.h"

using diag_test::ReadAll;
using diag_test::TempDir;
using diag_test::U32At;
using ulmarin::AudioDataDumper;
using ulmarin::AudioDataShare;

namespace {

constexpr size_t kWavHeader = 46;

// A ring of hand-built bus blocks. Push(share, packed): packed lays the share
// out as the bus copy does (arrays inside the block); raw keeps the share's
// own pointers (the bus does not carry resampler arrays yet).
class Ring {
public:
    explicit Ring(uint32_t capacity) : m_capacity(capacity) {
        for (uint32_t i = 0; i < capacity; ++i) {
            // Room for the share plus 64 KiB, into which the packed form copies the sample arrays.
            m_owned.emplace_back(new ulmarin::AudioDataBlock(sizeof(AudioDataShare) + 64 * 1024));
            m_blocks.push_back(m_owned.back().get());
        }
    }
    void Push(const AudioDataShare& s, bool packed) {
        // m_rear counts all pushes and never wraps; the slot is the remainder. In a ring of 8, the
        // ninth push (m_rear 8) reuses slot 0.
        ulmarin::AudioDataBlock* b = m_blocks[m_rear % m_capacity];
        // A fatal assertion leaves only this function, so after a failure here the test goes on
        // without the snapshot.
        ASSERT_TRUE(b->TryBeginWrite());
        if (packed) {
            ulmarin::PackShareIntoBlock(s, b->data, b->size);
        } else {
            // Copies the pointers, not the samples, so the arrays behind them must stay alive
            // until Call has returned.
            std::memcpy(b->data, &s, sizeof s);
        }
        // Stamps the block with the unwrapped push number, the same count that View passes as
        // front_sequence.
        b->EndWrite(m_rear);
        ++m_rear;
    }
    // The snapshot since the previous View, as the bus hands it over.
    ulmarin::AudioDataBlockAccessor View() {
        // With 5 pushes seen and 5 more made in a ring of 8, front_ is 5, rear_ is 10 % 8 = 2 and
        // front_sequence is 5. Eight pushes between two views would give equal indexes, just like
        // an empty view.
        ulmarin::AudioDataBlockAccessor a;
        a.blocks = m_blocks.data();
        a.max_block_num = m_capacity;
        a.front_ = static_cast<uint32_t>(m_front % m_capacity);
        a.rear_ = static_cast<uint32_t>(m_rear % m_capacity);
        a.front_sequence = m_front;
        // Marks everything as handed over, so the next View starts here even if the dumper refused
        // the snapshot.
        m_front = m_rear;
        return a;
    }

private:
    uint32_t m_capacity;
    // Owns the blocks; m_blocks holds the same pointers in the plain array form that the accessor
    // takes.
    std::vector<std::unique_ptr<ulmarin::AudioDataBlock>> m_owned;
    std::vector<ulmarin::AudioDataBlock*> m_blocks;
    uint64_t m_front = 0, m_rear = 0;
};

// Values rise by 0.001 from base: Ramp(160, 3) runs from 3.000 to about 3.159. Bases at least 1
// apart therefore keep ramps of up to 640 values from overlapping, and a sample that lands in the
// wrong file shows up.
std::vector<float> Ramp(size_t n, float base) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = base + 0.001f * static_cast<float>(i);
    return v;
}

// Zeroing first leaves all dump switches clear, so a test turns on just the stages it wants. A
// rate of 0 suits the resampler rings, whose rates sit in resample_property.
AudioDataShare Share(uint32_t rate) {
    AudioDataShare s;
    ulmarin::ZeroShare(s);
    s.time_domain.sample_rate = rate;
    return s;
}

// Reads everything after the header as 32-bit floats. A file with a header and no samples, or one
// that is missing, gives an empty vector.
std::vector<float> Floats(const std::vector<unsigned char>& wav) {
    std::vector<float> v;
    if (wav.size() <= kWavHeader) return v;
    v.resize((wav.size() - kWavHeader) / 4);
    std::memcpy(v.data(), wav.data() + kWavHeader, v.size() * 4);
    return v;
}

// Little-endian, as WAV fields are: bytes 03 00 give 3.
uint16_t U16At(const std::vector<unsigned char>& b, size_t off) {
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

class DumperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed zone and clock give the same wall time on every run and machine.
        setenv("TZ", "UTC", 1);
        tzset();
        mr_set_mock_wall_time(1767225600, 0);  // 2026-01-01 00:00:00 UTC
        CUlmarinDataDumpManager::ResetForTest();
        CUlmarinDataDumpManager::SetFileFormatForTest(0);
        // The path has to be accepted before the current dump folder is asked for.
        ASSERT_EQ(CUlmarinDataDumpManager::TryDataDumpPath(m_dir.Path().c_str()), 0);
        m_folder = CUlmarinDataDumpManager::CurrentDumpFolder();
        // No bus is needed, because the tests hand their ring views straight to OnCall.
        m_service.bus = nullptr;
        m_service.varod = &m_varod;
    }
    void TearDown() override {
        // Closes files that a failed test left open, before the manager is reset and the folder is
        // deleted.
        m_dumper.OnShutDown();
        CUlmarinDataDumpManager::ResetForTest();
        CUlmarinDataDumpManager::SetFileFormatForTest(-1);
        mr_clear_mock_wall_time();
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_folder.c_str())) {
            while (dirent* e = readdir(d)) {
                // Skips "." and ".." along with hidden files.
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            }
            closedir(d);
        }
        // readdir returns names in no fixed order, so they are sorted to be compared with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<unsigned char> Read(const std::string& name) const { return ReadAll(m_folder + "/" + name); }
    // Takes a view of all six rings, so rings without new pushes come as empty ranges. The views
    // count as consumed even when OnCall returns an error.
    uint32_t Call() {
        ulmarin::AudioDataBlockAccessorArray a;
        a.record = record.View();
        a.playback = playback.View();
        a.audio_content = content.View();
        a.stream_adapter_up = up.View();
        a.stream_adapter_down = down.View();
        a.content_stream = contentStream.View();
        return m_dumper.OnCall(a);
    }
    // A record snapshot whose digital-AGC output (n values from base) is
    // dumped when dump is set.
    void PushRecordDagc(uint32_t rate, bool dump, float base, size_t n = 160) {
        // Keeps the samples alive for the whole test. When m_keep grows, the inner vectors are
        // moved and their data stays where it was.
        m_keep.push_back(Ramp(n, base));
        AudioDataShare s = Share(rate);
        s.dagc_property.dump_enable = dump ? 1 : 0;
        s.dagc_property.output_buffer = m_keep.back().data();
        s.dagc_property.output_samples = static_cast<uint32_t>(n);
        record.Push(s, true);
    }

    // Declared before m_dumper, so the folder is removed after the dumper is gone.
    TempDir m_dir;
    std::string m_folder;
    // The 7 is the call id that appears in the file names as "CallID-7".
    ulmarin::Varod m_varod{7};
    ulmarin::AudioBusService m_service{};
    AudioDataDumper m_dumper;
    Ring record{8}, playback{8}, content{8}, up{8}, down{8}, contentStream{8};
    std::vector<std::vector<float>> m_keep;
};

}  // namespace

// Covers calls in the wrong order: OnCall is refused before OnStart and after OnShutDown, and the
// cookie is the settings record just while the dumper is started.
TEST_F(DumperTest, EntryPointRules) {
    PushRecordDagc(16000, true, 0.f);
    EXPECT_EQ(Call(), TAV_E_POINTER);  // before OnStart: nothing read, nothing written
    EXPECT_EQ(m_dumper.getCookie(), nullptr);
    // A failed start must leave the dumper stopped, so the cookie is still null.
    EXPECT_EQ(m_dumper.OnStart(nullptr), TAV_E_POINTER);
    EXPECT_EQ(m_dumper.getCookie(), nullptr);
    EXPECT_TRUE(Files().empty());

    ASSERT_EQ(m_dumper.OnStart(&m_service), 0u);
    EXPECT_EQ(m_dumper.getCookie(), &m_varod);
    EXPECT_EQ(m_dumper.OnReset(), 0u);
    EXPECT_EQ(m_dumper.OnShutDown(), 0u);
    EXPECT_EQ(m_dumper.getCookie(), nullptr);
    PushRecordDagc(16000, true, 0.f);
    EXPECT_EQ(Call(), TAV_E_POINTER);
    // The two snapshots pushed so far were consumed by refused calls, so no file may exist, not
    // even an empty one.
    EXPECT_TRUE(Files().empty());

    // Without a settings record the call id is all ones.
    ulmarin::AudioBusService bare{nullptr, nullptr};
    ASSERT_EQ(m_dumper.OnStart(&bare), 0u);
    PushRecordDagc(16000, true, 0.f);
    EXPECT_EQ(Call(), 0u);
    m_dumper.OnShutDown();
    // 4294967295 is 0xFFFFFFFF, the largest 32-bit value. The list has one file because the
    // earlier snapshots were already consumed.
    EXPECT_EQ(Files(), std::vector<std::string>{"capture_dagc_out_data-CallID-4294967295-float32-Chn1-16000.wav"});
}

// One snapshot per ring with every switch set: each stage lands in its own
// file with the name, channel count, rate and samples the stage table gives.
TEST_F(DumperTest, EveryStageToItsFile) {
    ASSERT_EQ(m_dumper.OnStart(&m_service), 0u);
    const auto upIn = Ramp(441, 1.f), upOut = Ramp(480, 2.f);
    // recFar holds 320 values for 160 frames, because the far signal comes as pairs.
    const auto recNear = Ramp(160, 3.f), recFar = Ramp(320, 4.f), recOut = Ramp(160, 5.f), recAgc = Ramp(160, 6.f);
    const auto mix = Ramp(480, 7.f), playAgc = Ramp(480, 8.f), downOut = Ramp(480, 9.f);
    const auto csOut = Ramp(320, 10.f), cNear = Ramp(320, 11.f), cFar = Ramp(640, 12.f), cOut = Ramp(320, 13.f);

    // The stream adapter's rates come from resample_property: 441 samples in at 44100 and 480 out
    // at 48000 are both 10 ms.
    AudioDataShare u = Share(0);
    u.resample_property.dump_enable = 1;
    u.resample_property.input_rate = 44100;
    u.resample_property.output_rate = 48000;
    u.resample_property.input_data = const_cast<float*>(upIn.data());
    u.resample_property.input_samples = 441;
    u.resample_property.output_data = const_cast<float*>(upOut.data());
    u.resample_property.output_samples = 480;
    up.Push(u, false);

    AudioDataShare r = Share(16000);
    r.dagc_property.dump_enable = 1;
    r.dagc_property.output_buffer = const_cast<float*>(recAgc.data());
    // The file must hold exactly 160 samples, which shows that the high bit is not taken as part
    // of the length.
    r.dagc_property.output_samples = 0x40000000u | 160u;  // flag bits above the count
    r.aec_property.dump_enable = 1;
    r.aec_property.near_data = const_cast<float*>(recNear.data());
    r.aec_property.near_samples = 160;
    r.aec_property.far_data = const_cast<float*>(recFar.data());
    // Counts pairs: 160 pairs are the 320 floats of recFar, and the file has two channels.
    r.aec_property.far_samples = 160;  // pairs
    r.aec_property.out_data = const_cast<float*>(recOut.data());
    r.aec_property.out_samples = 160;
    record.Push(r, true);

    AudioDataShare p = Share(48000);
    p.mixer_property.dump_enable = 1;
    p.mixer_property.output = const_cast<float*>(mix.data());
    p.mixer_property.output_samples = 480;
    p.dagc_property.dump_enable = 1;
    p.dagc_property.output_buffer = const_cast<float*>(playAgc.data());
    p.dagc_property.output_samples = 480;
    playback.Push(p, true);

    AudioDataShare d = Share(0);
    d.resample_property.dump_enable = 1;
    d.resample_property.output_rate = 48000;
    d.resample_property.output_data = const_cast<float*>(downOut.data());
    d.resample_property.output_samples = 480;
    down.Push(d, false);

    // Only the output side is filled in, and this ring is expected to give a single file.
    AudioDataShare cs = Share(0);
    cs.resample_property.dump_enable = 1;
    cs.resample_property.output_rate = 32000;
    cs.resample_property.output_data = const_cast<float*>(csOut.data());
    cs.resample_property.output_samples = 320;
    contentStream.Push(cs, false);

    AudioDataShare c = Share(32000);
    c.aec_property.dump_enable = 1;
    c.aec_property.near_data = const_cast<float*>(cNear.data());
    c.aec_property.near_samples = 320;
    c.aec_property.far_data = const_cast<float*>(cFar.data());
    // Again pairs, so 320 stands for the 640 floats of cFar; here the file is expected to keep one
    // channel.
    c.aec_property.far_samples = 320;
    c.aec_property.out_data = const_cast<float*>(cOut.data());
    c.aec_property.out_samples = 320;
    content.Push(c, true);

    ASSERT_EQ(Call(), 0u);
    m_dumper.OnShutDown();  // drains and closes every file

    // The expected content far signal is the first value of each pair, indexes 0, 2, 4 up to 638,
    // so about 12.000, 12.002 and so on.
    std::vector<float> cFarFirst;
    for (size_t i = 0; i < 320; ++i) cFarFirst.push_back(cFar[2 * i]);
    struct Case {
        const char* file;
        uint16_t channels;
        uint32_t rate;
        const std::vector<float>* samples;
    } cases[] = {
        {"capture_in_data-CallID-7-float32-Chn1-44100.wav", 1, 44100, &upIn},
        {"resample_out_data-CallID-7-float32-Chn1-48000.wav", 1, 48000, &upOut},
        {"capture_aec_nearin_data-CallID-7-float32-Chn1-16000.wav", 1, 16000, &recNear},
        {"capture_aec_farin_data-CallID-7-float32-Chn2-16000.wav", 2, 16000, &recFar},
        {"capture_aec_out_data-CallID-7-float32-Chn1-16000.wav", 1, 16000, &recOut},
        {"capture_dagc_out_data-CallID-7-float32-Chn1-16000.wav", 1, 16000, &recAgc},
        {"playback_mix_out_data-CallID-7-float32-Chn1-48000.wav", 1, 48000, &mix},
        {"playback_dagc_out_data-CallID-7-float32-Chn1-48000.wav", 1, 48000, &playAgc},
        {"playback_resample_out_data-CallID-7-float32-Chn1-48000.wav", 1, 48000, &downOut},
        {"content_resample_out_data-CallID-7-float32-Chn1-32000.wav", 1, 32000, &csOut},
        {"content_aec_nearin_data-CallID-7-float32-Chn1-32000.wav", 1, 32000, &cNear},
        // The content far reference carries the record rate; one channel.
        {"content_aec_farin_data-CallID-7-float32-Chn1-16000.wav", 1, 16000, &cFarFirst},
        {"content_aec_out_data-CallID-7-float32-Chn1-32000.wav", 1, 32000, &cOut},
    };
    std::vector<std::string> expected;
    for (const auto& k : cases) expected.push_back(k.file);
    std::sort(expected.begin(), expected.end());
    // Comparing the whole list also catches files that should not have been made.
    EXPECT_EQ(Files(), expected);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        const auto b = Read(k.file);
        ASSERT_GE(b.size(), kWavHeader);
        EXPECT_EQ(U16At(b, 20), 3u);  // IEEE float
        EXPECT_EQ(U16At(b, 22), k.channels);
        EXPECT_EQ(U32At(b, 24), k.rate);
        // Exact equality is right here, because the samples are copied as floats and not
        // converted.
        EXPECT_EQ(Floats(b), *k.samples);
    }
}

// Snapshots append in ring order across the ring's wrap; a rate-0 snapshot
// neither writes nor closes; a clear switch closes, and the next set switch
// starts a new file beside the kept one.
TEST_F(DumperTest, SwitchesOpenAndCloseFiles) {
    ASSERT_EQ(m_dumper.OnStart(&m_service), 0u);
    for (int i = 0; i < 5; ++i) PushRecordDagc(16000, true, static_cast<float>(i));
    ASSERT_EQ(Call(), 0u);
    for (int i = 5; i < 8; ++i) PushRecordDagc(16000, true, static_cast<float>(i));  // wraps the 8 blocks
    // The switch is clear, but with rate 0 that must not count as off. If it closed the file, the
    // ramp with base 8 would land in a second one.
    PushRecordDagc(0, false, 100.f);
    PushRecordDagc(16000, true, 8.f);
    ASSERT_EQ(Call(), 0u);
    // The file stays open between calls as long as the switch is set.
    EXPECT_NE(m_dumper.StageAttr(AudioDataDumper::kCaptureDagcOut).file, nullptr);
    // This ramp, like the one pushed with rate 0, has base 100, so it would stand out if it were
    // written.
    PushRecordDagc(16000, false, 100.f);
    ASSERT_EQ(Call(), 0u);
    EXPECT_EQ(m_dumper.StageAttr(AudioDataDumper::kCaptureDagcOut).file, nullptr);
    PushRecordDagc(16000, true, 9.f);
    ASSERT_EQ(Call(), 0u);
    m_dumper.OnShutDown();

    const std::string first = "capture_dagc_out_data-CallID-7-float32-Chn1-16000.wav";
    const std::string second = "capture_dagc_out_data-CallID-7-float32-Chn1-16000-2.wav";
    // The "-2" name sorts first because '-' comes before '.' in ASCII.
    ASSERT_EQ(Files(), (std::vector<std::string>{second, first}));
    std::vector<float> want;
    // Bases 0 to 8 in push order, 9 times 160 or 1440 samples, with no gap at the wrap or at the
    // rate-0 snapshot.
    for (int i = 0; i < 9; ++i) {
        const auto r = Ramp(160, static_cast<float>(i));
        want.insert(want.end(), r.begin(), r.end());
    }
    EXPECT_EQ(Floats(Read(first)), want);
    EXPECT_EQ(Floats(Read(second)), Ramp(160, 9.f));
}

// A stage whose file cannot be created stays silent until its switch has
// been clear once; then one new attempt is made.
TEST_F(DumperTest, OpenFailureRetriedAfterSwitchOff) {
    ASSERT_EQ(m_dumper.OnStart(&m_service), 0u);
    // rmdir succeeds because the folder is still empty; with the folder gone, creating the file
    // has to fail.
    ASSERT_EQ(rmdir(m_folder.c_str()), 0);
    PushRecordDagc(16000, true, 1.f);
    // A failed open is kept in the stage's openFailed and does not change the result of OnCall.
    ASSERT_EQ(Call(), 0u);
    EXPECT_EQ(m_dumper.StageAttr(AudioDataDumper::kCaptureDagcOut).openFailed, 1);
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    PushRecordDagc(16000, true, 2.f);  // no new attempt although the folder is back
    ASSERT_EQ(Call(), 0u);
    EXPECT_TRUE(Files().empty());
    // Both snapshots go into one call, so they must be handled in order: the clear switch lifts
    // the block and the set one opens the file.
    PushRecordDagc(16000, false, 3.f);
    PushRecordDagc(16000, true, 4.f);
    ASSERT_EQ(Call(), 0u);
    m_dumper.OnShutDown();
    ASSERT_EQ(Files(), std::vector<std::string>{"capture_dagc_out_data-CallID-7-float32-Chn1-16000.wav"});
    // Just the last ramp: samples from the failed and blocked snapshots are dropped, not saved for
    // later.
    EXPECT_EQ(Floats(Read(Files()[0])), Ramp(160, 4.f));
}

// A file holds one rate: a stage whose rate moves starts a new file named
// after the new rate. A second OnStart closes (drains) files still open.
TEST_F(DumperTest, RateChangeAndRestart) {
    ASSERT_EQ(m_dumper.OnStart(&m_service), 0u);
    // Pushed raw below, so the blocks point at these arrays and both must live past the calls.
    const auto a = Ramp(480, 1.f), b = Ramp(320, 2.f);
    AudioDataShare d = Share(0);
    d.resample_property.dump_enable = 1;
    d.resample_property.output_rate = 48000;
    d.resample_property.output_data = const_cast<float*>(a.data());
    d.resample_property.output_samples = 480;
    down.Push(d, false);
    ASSERT_EQ(Call(), 0u);
    // The switch stays set, so the new rate alone must make the stage change files.
    d.resample_property.output_rate = 32000;
    d.resample_property.output_data = const_cast<float*>(b.data());
    d.resample_property.output_samples = 320;
    down.Push(d, false);
    ASSERT_EQ(Call(), 0u);

    ASSERT_EQ(m_dumper.OnStart(&m_service), 0u);  // closes the 32 kHz file without a shutdown
    // The file holds exactly a, so nothing from the 32 kHz snapshot was added to it.
    EXPECT_EQ(Floats(Read("playback_resample_out_data-CallID-7-float32-Chn1-48000.wav")), a);
    EXPECT_EQ(Floats(Read("playback_resample_out_data-CallID-7-float32-Chn1-32000.wav")), b);
    // Restarting closes files but does not remove them or start new ones.
    EXPECT_EQ(Files().size(), 2u);
}
