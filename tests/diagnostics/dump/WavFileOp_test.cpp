/*
 * Checks the WAV reading and writing classes on real files in a temporary directory. Input files
 * are either assembled by hand or produced by the class under test, and output is checked as raw
 * bytes at fixed header offsets: rate at 24, byte rate at 28, data size at 40, samples from 44.
 * One test also reads its file back through CQIXAeWavReader. Writers are closed or destroyed
 * before their file is read, so that the finished header and all samples are on disk.
 */
#include "diagnostics/dump/WavFileOp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "diagnostics/DiagTempDir.h"
#include "diagnostics/dump/CompWavWriter.h"
#include "diagnostics/dump/QIXAeWavReader.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "foundation/Varod.h"

using diag_test::ReadAll;
using diag_test::TempDir;
using diag_test::U32At;

namespace {

// A canonical 44-byte-header file built by hand.
void WriteCanonical(const std::string& path, uint16_t tag, uint16_t channels, uint32_t rate, const void* data,
                    uint32_t bytes) {
    // Tag 3 means 32-bit floats; any other tag is written as 16-bit samples.
    const uint16_t bits = tag == 3 ? 32 : 16;
    SWavFileHead h{};
    std::memcpy(h.riffId, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 plus the data, so 200
    // data bytes give 236.
    h.riffSize = bytes + 36;
    std::memcpy(h.waveId, "WAVE", 4);
    std::memcpy(h.fmtId, "fmt ", 4);
    h.fmtSize = 16;
    h.formatTag = tag;
    h.channels = channels;
    h.sampleRate = rate;
    h.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    h.byteRate = h.blockAlign * rate;
    h.bitsPerSample = bits;
    std::memcpy(h.dataId, "data", 4);
    h.dataSize = bytes;
    std::vector<unsigned char> b(sizeof h + bytes);
    // The struct is copied just as it lies in memory, so SWavFileHead must match the file layout
    // without padding.
    std::memcpy(b.data(), &h, sizeof h);
    std::memcpy(b.data() + sizeof h, data, bytes);
    diag_test::WriteAll(path, b);
}

// The caller owns the instance, and unique_ptr deletes it through the interface. A failed creation
// is recorded but does not stop the test.
std::unique_ptr<IWavFileOp> Make() {
    IWavFileOp* p = nullptr;
    EXPECT_EQ(CreateWavFileIOInst(&p), 0);
    return std::unique_ptr<IWavFileOp>(p);
}

}  // namespace

TEST(WavFileOp, ReadsFramesBytesFloatsAndLoops) {
    TempDir dir;
    std::vector<int16_t> pcm(100);
    // Sample i holds 3 * i, so a value read back tells its position in the file.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 3);
    WriteCanonical(dir.File("s.wav"), 1, 2, 16000, pcm.data(), 200);
    auto w = Make();
    ASSERT_EQ(w->Init(dir.File("s.wav").c_str(), "rb"), 0);
    int16_t buf[64];
    // The int overload counts frames: 10 stereo frames give 20 samples, the last being number 19
    // with value 57.
    EXPECT_EQ(w->ReadSample(reinterpret_cast<unsigned char*>(buf), 10), 20);
    EXPECT_EQ(buf[19], 57);
    // The unsigned suffix picks the overload that counts bytes. 40 bytes are 20 samples, and
    // reading goes on at sample 20, value 60.
    EXPECT_EQ(w->ReadSample(reinterpret_cast<unsigned char*>(buf), 40u), 40);
    EXPECT_EQ(buf[0], 60);
    EXPECT_EQ(w->LoopHead(), 0);
    // After the rewind the int16_t overload, which counts single samples, starts at sample 0
    // again.
    EXPECT_EQ(w->ReadSample(buf, 4), 4);
    EXPECT_EQ(buf[1], 3);

    const float f[4] = {0.5f, -1.0f, 0.25f, 0.0f};
    WriteCanonical(dir.File("f.wav"), 3, 1, 48000, f, 16);
    auto r = Make();
    ASSERT_EQ(r->Init(dir.File("f.wav").c_str(), "rb"), 0);
    float got[8];
    // Asking for 8 returns the 4 that exist. Values are scaled by 32767, so 0.5 becomes 16383.5.
    EXPECT_EQ(r->ReadFloatSample(got, 8), 4);
    EXPECT_FLOAT_EQ(got[0], 16383.5f);
    EXPECT_FLOAT_EQ(got[1], -32767.0f);
}

TEST(WavFileOp, BadFilesStickToTheirStatus) {
    TempDir dir;
    // The RIFF and WAVE marks are right, but the file ends after a chunk name, with no format or
    // data chunk.
    diag_test::WriteAll(dir.File("bad.wav"), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
    auto w = Make();
    EXPECT_EQ(w->Init(dir.File("bad.wav").c_str(), "rb"), -1);
    int16_t buf[4];
    EXPECT_EQ(w->ReadSample(buf, 4), -1);
    EXPECT_EQ(w->UpdateHeader(), -1);
    SWavFileHead h{};
    EXPECT_EQ(w->ReadHeader(&h), -1);
    EXPECT_EQ(w->ReadSample(reinterpret_cast<unsigned char*>(buf), 8u), -1);  // no format tag
    auto m = Make();
    EXPECT_EQ(m->Init(dir.File("missing/none.wav").c_str(), "rb"), -2);
    // The status of the failed Init comes back from later calls: -2 for a file that could not be
    // opened, -1 above for a malformed one.
    EXPECT_EQ(m->LoopHead(), -2);
    EXPECT_EQ(CreateWavFileIOInst(nullptr), static_cast<int>(0x46004006u));
}

TEST(WavFileOp, WritesAndRefreshesTheHeader) {
    TempDir dir;
    const std::string path = dir.File("w.wav");
    auto w = Make();
    ASSERT_EQ(w->Init(path.c_str(), "wb"), 0);
    // Must come before the samples, since it puts the header in front of them; the later
    // UpdateHeader fills in the final data size.
    ASSERT_EQ(w->InitUpdateHeader(2, 16000), 0);
    std::vector<int16_t> s(64);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(1000 - i);
    EXPECT_EQ(w->WriteSample(s.data(), 64), 64);
    ASSERT_EQ(w->UpdateHeader(2, 8000), 0);  // the rate argument is not used
    w.reset();
    auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 44u + 128u);
    EXPECT_EQ(U32At(b, 24), 16000u);
    // 2 channels x 2 bytes x 16000 = 64000, which confirms that the 8000 passed to UpdateHeader
    // had no effect.
    EXPECT_EQ(U32At(b, 28), 64000u);
    EXPECT_EQ(U32At(b, 40), 128u);
    CQIXAeWavReader r;
    WAVE_FORMAT wf{};
    ASSERT_EQ(r.ReadWavFromFile(path.c_str(), wf), 0);
    std::vector<int16_t> back(64);
    ASSERT_EQ(r.RequestPCMData(reinterpret_cast<char*>(back.data()), 128), 128);
    EXPECT_EQ(back, s);
}

// Every sample follows the header: none is overwritten when it is written.
TEST(CWavFileWriter, HeaderThenAllSamples) {
    TempDir dir;
    const std::string path = dir.File("m.wav");
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) / 1000.0f;
    {
        ulmarin::CWavFileWriter w(path.c_str());
        ASSERT_TRUE(w.IsOpen());
        EXPECT_TRUE(w.WriteFloatSample(x.data(), 600));
        // The second call must append to the first; the refused calls after it must leave the size
        // at 1000 x 4 bytes.
        EXPECT_TRUE(w.WriteFloatSample(x.data() + 600, 400));
        EXPECT_FALSE(w.WriteFloatSample(x.data(), 0));
        EXPECT_FALSE(w.WriteFloatSample(nullptr, 4));
        // The rate is first given here, so the header can only be completed on closing.
        w.Close(16000);
    }
    auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 44u + 4000u);
    EXPECT_EQ(U32At(b, 24), 16000u);
    EXPECT_EQ(U32At(b, 40), 4000u);
    std::vector<float> back(1000);
    std::memcpy(back.data(), b.data() + 44, 4000);
    EXPECT_EQ(back, x);
    // An existing file is not written over.
    ulmarin::CWavFileWriter again(path.c_str());
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(ReadAll(path).size(), 44u + 4000u);
}

TEST(CompWavWriter, NamesOpensOnceAndSkipsClose) {
    TempDir dir;
    // This test has no fixture, so it clears the manager's static state itself, before and after.
    // The clock is real here, hence the comparison with CurrentDumpFolder instead of a literal
    // stamp.
    CUlmarinDataDumpManager::ResetForTest();
    ASSERT_EQ(CUlmarinDataDumpManager::TryDataDumpPath(dir.Path().c_str()), 0);
    ulmarin::Varod v(7);
    const std::string path = ulmarin::CompWavWriter::GetFilePath("aec", 48000, &v);
    EXPECT_EQ(path, CUlmarinDataDumpManager::CurrentDumpFolder() + "/aec-CallID-7--float-48000.wav");
    // A null name and a null Varod fall back to a fixed name and the call id -1.
    EXPECT_EQ(ulmarin::CompWavWriter::GetFilePath(nullptr, 16000, nullptr),
              CUlmarinDataDumpManager::CurrentDumpFolder() + "/unknow_file_name-CallID--1--float-16000.wav");

    ulmarin::CompWavWriter w;
    EXPECT_TRUE(w.TryOpen("aec", 48000, &v, ""));
    EXPECT_TRUE(w.TryOpen("other", 8000, &v, ""));  // keeps the first file
    float frame[480] = {0.1f};
    w.Write(frame, 480);
    // Passing true leaves the writer open; only the call with false closes it.
    w.TryClose(true);
    EXPECT_TRUE(w.HasWriter());
    w.TryClose(false);
    EXPECT_FALSE(w.HasWriter());
    auto b = ReadAll(path);
    ASSERT_EQ(b.size(), 44u + 1920u);
    // 48000 rather than 8000 shows that the second TryOpen did not replace the file.
    EXPECT_EQ(U32At(b, 24), 48000u);
    CUlmarinDataDumpManager::ResetForTest();
}
