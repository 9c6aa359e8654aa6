/*
 * Drives the static dump manager and the files it opens against a real temporary directory. The
 * fixture fixes the clock and time zone, resets the manager and gives it a fresh base path, so
 * folder and file names can be compared with literal strings. A test then opens a file through the
 * manager, posts frames to it and closes it, and reads the result from disk only after the close,
 * which has to write out whatever is still queued. The manager remembers just the latest opened
 * path, so a test that needs it must fetch it before the next open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/DiagTempDir.h"
#include "diagnostics/dump/QIXAeWavReader.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"
#include "moru/MrTrace.h"
#include "support/TestSignals.h"

using diag_test::ReadAll;
using diag_test::TempDir;
using diag_test::U32At;

namespace {

class DumpTest : public ::testing::Test {
protected:
    // The order matters: zone and clock must be fixed before TryDataDumpPath, because the folder
    // it makes is named after the current time. A fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        struct tm t {};
        // tm_year counts from 1900 and tm_mon from 0, and timegm reads the fields as UTC, so the
        // stamp becomes 20260304-050607.
        t.tm_year = 2026 - 1900;
        t.tm_mon = 2;  // March
        t.tm_mday = 4;
        t.tm_hour = 5;
        t.tm_min = 6;
        t.tm_sec = 7;
        mr_set_mock_wall_time(static_cast<int64_t>(timegm(&t)), 0);
        CUlmarinDataDumpManager::ResetForTest();
        // Format 0 gives the .wav names the tests expect; one case switches to 1 for .pcm.
        CUlmarinDataDumpManager::SetFileFormatForTest(0);
        ASSERT_EQ(CUlmarinDataDumpManager::TryDataDumpPath(m_dir.Path().c_str()), 0);
    }
    void TearDown() override {
        // The manager's state is static and would leak into the next test. m_dir is destroyed only
        // after TearDown, so the reset happens while the directory object still exists.
        CUlmarinDataDumpManager::ResetForTest();
        CUlmarinDataDumpManager::SetFileFormatForTest(-1);
        mr_clear_mock_wall_time();
    }
    // A failed open is recorded without stopping the test and may return null, so callers that go
    // on to use the file must check it. A null h is allowed and gives a NoHeaderInfo name.
    static CUlmarinDataDumpFile* Open(const char* prefix, const tagHeader4DumpfileName* h) {
        CUlmarinDataDumpFile* f = nullptr;
        EXPECT_EQ(CUlmarinDataDumpManager::OpenDataDumpFile(reinterpret_cast<const unsigned char*>(prefix),
                                                            std::strlen(prefix), h, &f),
                  0);
        return f;
    }
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string comes back.
    static std::string BaseName(const std::string& p) { return p.substr(p.rfind('/') + 1); }

    TempDir m_dir;
};

}  // namespace

TEST_F(DumpTest, TimeTextFolderAndNames) {
    std::string stamp;
    CUlmarinDataDumpManager::GetCurrentTimeStr(stamp);
    EXPECT_EQ(stamp, "20260304-050607");
    EXPECT_EQ(CUlmarinDataDumpManager::CurrentDumpFolder(), m_dir.Path() + "/20260304-050607");

    // The header flag separates "no header at all" from a header full of zeros, which name the
    // file differently. A zero last field drops the CallID part, zero channels and rate both print
    // Invalid, and slashes in the prefix or format text turn into underscores so the file stays
    // inside the dump folder.
    struct Case {
        const char* prefix;
        bool header;
        tagHeader4DumpfileName h;
        const char* name;
    } cases[] = {
        {"capture_in_data", true, {"float32", 1, 48000, 32, 7}, "capture_in_data-CallID-7-float32-Chn1-48000.wav"},
        {"capture_in_data", true, {"float32", 0, 0, 32, 7}, "capture_in_data-CallID-7-float32-ChnInvalidInvalid.wav"},
        {"capture_in_data", false, {}, "capture_in_data-NoHeaderInfo.wav"},
        {"play", true, {"short16", 2, 16000, 16, 0}, "play-short16-Chn2-16000.wav"},
        {"../up", true, {"sh/ort", 1, 8000, 16, 0}, ".._up-sh_ort-Chn1-8000.wav"},
        {"  ", false, {}, "  -NoHeaderInfo.wav"},
    };
    for (const auto& c : cases) {
        CUlmarinDataDumpFile* f = Open(c.prefix, c.header ? &c.h : nullptr);
        ASSERT_NE(f, nullptr);
        const std::string path = CUlmarinDataDumpManager::LastOpenedPath();
        EXPECT_EQ(path, CUlmarinDataDumpManager::CurrentDumpFolder() + "/" + c.name);
        EXPECT_EQ(CUlmarinDataDumpManager::CloseDataDumpFile(f), 0);
    }
    CUlmarinDataDumpFile* f = nullptr;
    // A prefix of one space is refused with -2, although two spaces passed in the table above.
    // Null arguments give -1 instead.
    EXPECT_EQ(CUlmarinDataDumpManager::OpenDataDumpFile(reinterpret_cast<const unsigned char*>(" "), 1, nullptr, &f), -2);
    EXPECT_EQ(CUlmarinDataDumpManager::OpenDataDumpFile(nullptr, 3, nullptr, &f), -1);
    EXPECT_EQ(CUlmarinDataDumpManager::CloseDataDumpFile(nullptr), -1);

    CUlmarinDataDumpManager::SetFileFormatForTest(1);
    f = Open("raw", nullptr);
    EXPECT_EQ(BaseName(CUlmarinDataDumpManager::LastOpenedPath()), "raw-NoHeaderInfo.pcm");
    CUlmarinDataDumpManager::CloseDataDumpFile(f);
}

TEST_F(DumpTest, FolderChoiceIsSafe) {
    const std::string before = CUlmarinDataDumpManager::CurrentDumpFolder();
    // Every refused choice in this test must leave the current folder as it was, which the
    // comparisons with before confirm. Here the parent directory does not exist either.
    EXPECT_EQ(CUlmarinDataDumpManager::TryDataDumpPath((m_dir.Path() + "/missing/deeper").c_str()), -1);
    EXPECT_EQ(CUlmarinDataDumpManager::TryDataDumpPath("relative/dir"), -1);
    EXPECT_EQ(CUlmarinDataDumpManager::TryDataDumpPath(nullptr), -1);
    EXPECT_EQ(CUlmarinDataDumpManager::CurrentDumpFolder(), before);

    // A planted symlink under the predictable name is not followed.
    TempDir other, victim;
    // The fixed clock makes the folder name known in advance, so the link can be put in place
    // before the manager tries to use that name.
    ASSERT_EQ(symlink(victim.Path().c_str(), (other.Path() + "/20260304-050607").c_str()), 0);
    EXPECT_EQ(CUlmarinDataDumpManager::TryDataDumpPath(other.Path().c_str()), -1);
    EXPECT_EQ(CUlmarinDataDumpManager::CurrentDumpFolder(), before);

    struct stat st;
    ASSERT_EQ(stat(before.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must grant access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DumpTest, DumpPathCopyHonoursCapacity) {
    const std::string dir = "/var/dumps/qix";
    ASSERT_EQ(CUlmarinDataDumpManager::SetDataDumpPath(reinterpret_cast<const unsigned char*>(dir.data()), dir.size()), 0);
    unsigned char small[8];
    // The fill pattern makes a partial copy visible. The claimed capacity of 4 is smaller than the
    // real 8 bytes, so a write past the claim would still land in this array and be noticed.
    std::memset(small, 0xAA, sizeof small);
    size_t len = 4;
    EXPECT_EQ(CUlmarinDataDumpManager::GetDataDumpPath(small, len), -1);
    // len is capacity on entry and length on return. The path gains a trailing slash, so the 14
    // characters set above need 15, and that size is reported on failure as well.
    EXPECT_EQ(len, dir.size() + 1);
    for (unsigned char c : small) EXPECT_EQ(c, 0xAA);
    unsigned char big[64];
    len = sizeof big;
    ASSERT_EQ(CUlmarinDataDumpManager::GetDataDumpPath(big, len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(big), len), "/var/dumps/qix/");
    len = 0;
    EXPECT_EQ(CUlmarinDataDumpManager::GetDataDumpPath(big, len), -1);
    EXPECT_EQ(CUlmarinDataDumpManager::SetDataDumpPath(nullptr, 3), -1);
}

TEST_F(DumpTest, CloseWritesEveryPostedFrameInOrder) {
    tagHeader4DumpfileName h{"short16", 1, 48000, 16, 3};
    CUlmarinDataDumpFile* f = Open("pcm", &h);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->HasThread());
    const std::string path = CUlmarinDataDumpManager::LastOpenedPath();
    std::vector<int16_t> expected;
    for (int i = 0; i < 100; ++i) {
        // Each frame is filled with its own index, so a lost, repeated or swapped frame breaks the
        // final comparison. The vector dies at the end of the pass, so DumpData must be finished
        // with its memory when it returns.
        std::vector<int16_t> frame(480, static_cast<int16_t>(i));
        expected.insert(expected.end(), frame.begin(), frame.end());
        ASSERT_EQ(f->DumpData(reinterpret_cast<const char*>(frame.data()), 960), 0);
    }
    ASSERT_EQ(CUlmarinDataDumpManager::CloseDataDumpFile(f), 0);
    auto b = ReadAll(path);
    // 100 frames of 480 two-byte samples make 96000 bytes. The header of these files takes 46
    // bytes, with the data size in its last four, at offset 42.
    ASSERT_EQ(b.size(), 46u + 96000u);
    EXPECT_EQ(U32At(b, 42), 96000u);
    EXPECT_EQ(std::memcmp(b.data() + 46, expected.data(), 96000), 0);
}

// Byte frames of a float file and float frames keep their posting order.
TEST_F(DumpTest, FloatFileKeepsOrderAcrossBothPostForms) {
    tagHeader4DumpfileName h{"float32", 1, 48000, 32, 0};
    CUlmarinDataDumpFile* f = Open("flt", &h);
    ASSERT_NE(f, nullptr);
    const std::string path = CUlmarinDataDumpManager::LastOpenedPath();
    qix_test::ToneGenerator g(440.0, 48000.0, 0.5);
    std::vector<float> expected;
    for (int i = 0; i < 40; ++i) {
        float frame[480];
        g.Fill(frame, 480);
        expected.insert(expected.end(), frame, frame + 480);
        // Odd passes use the float form and even passes the byte form. Both take a length in
        // bytes, here 1920.
        const int r = i % 2 ? f->DumpFloatData(frame, sizeof frame)
                            : f->DumpData(reinterpret_cast<const char*>(frame), sizeof frame);
        ASSERT_EQ(r, 0);
    }
    ASSERT_EQ(CUlmarinDataDumpManager::CloseDataDumpFile(f), 0);
    CQIXAeWavReader r;
    WAVE_FORMAT wf{};
    ASSERT_EQ(r.ReadWavFromFile(path.c_str(), wf), 0);
    // Format tag 3 is IEEE float in a WAV header.
    EXPECT_EQ(wf.formatTag, 3);
    std::vector<float> back(expected.size());
    // The float overload counts samples, not bytes: 40 x 480 = 19200.
    ASSERT_EQ(r.RequestPCMData(back.data(), static_cast<int>(back.size())), static_cast<int>(back.size()));
    EXPECT_EQ(std::memcmp(back.data(), expected.data(), back.size() * 4), 0);

    // The checks above have already run at this point; only the cross-check with an outside tool
    // is skipped.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
    const std::string raw = m_dir.File("flt.raw");
    ASSERT_EQ(std::system(("sox -q '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "'").c_str()), 0);
    const auto bytes = ReadAll(raw);
    ASSERT_EQ(bytes.size(), expected.size() * 4);
    // sox carries samples as 32-bit integers inside, so the float path is
    // exact only to its conversion (well below -120 dB).
    std::vector<float> viaSox(expected.size());
    std::memcpy(viaSox.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(viaSox[i], expected[i], 1e-6f) << i;
}

TEST_F(DumpTest, ReopeningANameKeepsTheEarlierDump) {
    tagHeader4DumpfileName h{"short16", 1, 16000, 16, 0};
    CUlmarinDataDumpFile* f = Open("stage", &h);
    const std::string first = CUlmarinDataDumpManager::LastOpenedPath();
    std::vector<char> frame(320, 5);
    f->DumpData(frame.data(), 320);
    CUlmarinDataDumpManager::CloseDataDumpFile(f);
    f = Open("stage", &h);
    const std::string second = CUlmarinDataDumpManager::LastOpenedPath();
    CUlmarinDataDumpManager::CloseDataDumpFile(f);
    // Same prefix, header and second would give the same name, so the second file gets the suffix
    // -2 and the first keeps its 320 data bytes.
    EXPECT_EQ(BaseName(second), "stage-short16-Chn1-16000-2.wav");
    EXPECT_EQ(ReadAll(first).size(), 46u + 320u);
}

TEST_F(DumpTest, RefusalsQueueBoundAndThinnedMessages) {
    CMrScopedTraceCapture capture(4);
    tagHeader4DumpfileName odd{"Xshort16", 1, 16000, 16, 0};
    CUlmarinDataDumpFile* f = Open("odd", &odd);
    ASSERT_NE(f, nullptr);
    // A header with this format text still yields a file object, but one without a writer thread,
    // so posting to it fails.
    EXPECT_FALSE(f->HasThread());
    char b[4] = {};
    EXPECT_EQ(f->DumpData(b, 4), static_cast<int>(TAV_E_AUDIO_FAIL));
    CUlmarinDataDumpManager::CloseDataDumpFile(f);

    tagHeader4DumpfileName h{"short16", 1, 8000, 16, 0};  // 16000 B/s: the bound is the 64 KiB floor
    f = Open("bound", &h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->QueueLimitBytes(), CUlmarinDataDumpFile::kMinQueueBytes);
    for (int i = 0; i < 1500; ++i) EXPECT_EQ(f->DumpData(nullptr, 4), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_EQ(f->DumpData(b, 0), static_cast<int>(TAV_E_AUDIO_FAIL));
    EXPECT_EQ(f->DumpFloatData(nullptr, 4), -1);
    // Two bytes more than the whole bound, so the frame cannot fit even into an empty queue.
    std::vector<char> huge(CUlmarinDataDumpFile::kMinQueueBytes + 2, 0);
    EXPECT_EQ(f->DumpData(huge.data(), static_cast<unsigned>(huge.size())), static_cast<int>(TAV_E_AUDIO_FAIL));
    // Only the oversized frame counts as dropped; the null and zero-length posts before it were
    // refused without being counted.
    EXPECT_EQ(f->DroppedFrames(), 1u);
    CUlmarinDataDumpManager::CloseDataDumpFile(f);
    // Each of the 1500 null posts returned an error, yet only two trace lines came out.
    EXPECT_EQ(capture.Sink().Count("Dump8BitData() Error:No data!"), 2u);
    EXPECT_EQ(capture.Sink().Count("Dump8BitData() Error:length is 0!"), 1u);
    EXPECT_EQ(capture.Sink().Count("DumpFloatData Error:No data! [this=0x"), 1u);
    EXPECT_EQ(capture.Sink().Count("queue full, frame dropped"), 1u);
}
