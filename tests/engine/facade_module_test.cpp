// Module entry points, process-wide options and the engine object's
// construction-time answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "coreaudio/SimHal.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineImpl.h"
#include "engine/QixAudioEngineWrapperManager.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

namespace {

// The option calls return int, so the error code is cast once here and the case tables can hold it
// beside the plain 0 of success.
constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);

// Options set through the module functions live in process-wide state and outlast a test, so the
// fixture undoes the one that would leak into later tests. The simulated HAL is reset on both
// sides, so neither a test's start nor its successor depends on what ran before.
class FacadeModuleTest : public ::testing::Test {
protected:
    void SetUp() override { qixsim::Reset(); }
    void TearDown() override {
        // Leave the process-wide AEC type as the store's default.
        uint32_t alpha = 4;
        SetAudioEngineOption(4, &alpha, 4);
        qixsim::Reset();
    }
};

TEST_F(FacadeModuleTest, ModuleReferenceCountDestroysWrapperManagerOnLastRelease) {
    // The count is process-wide. A reference left over from another test would shift each number
    // below, so the test stops here instead of going on.
    ASSERT_EQ(g_uModuleGlobalRef, 0u);
    EXPECT_EQ(InitAudioModule(), 0);
    EXPECT_EQ(InitAudioModule(), 0);
    EXPECT_EQ(g_uModuleGlobalRef, 2u);
    auto wrapper = CQixAudioEngineWrapperManager::CreateInstance(7);
    // The caller's handle is given up first, so the HasInstance checks below speak of the manager
    // itself and not of a wrapper still in use.
    wrapper.reset();
    ASSERT_TRUE(CQixAudioEngineWrapperManager::HasInstance());
    EXPECT_EQ(UninitAudioModule(), 0);
    EXPECT_TRUE(CQixAudioEngineWrapperManager::HasInstance());  // first release keeps it
    EXPECT_EQ(UninitAudioModule(), 0);
    EXPECT_FALSE(CQixAudioEngineWrapperManager::HasInstance());
    // Capturing starts only now, after the two balanced releases, so the text found below can come
    // only from the third release.
    CMrScopedTraceCapture capture(2);
    EXPECT_EQ(UninitAudioModule(), static_cast<int>(TAV_E_FAIL));
    // A refused release must leave the count at 0, otherwise the next InitAudioModule would not
    // bring it to 1.
    EXPECT_EQ(g_uModuleGlobalRef, 0u);
    EXPECT_TRUE(capture.Sink().Contains("UninitAudioModule(), the module hasn't been initialized!"));
}

TEST_F(FacadeModuleTest, ModuleTracesAreSilentWhileTraceLevelIsNegative) {
    CMrScopedTraceCapture capture(4);
    g_AETraceLevel = -1;
    InitAudioModule();
    UninitAudioModule();
    // The level is process-wide too. It goes back to 0 before the checks so that later tests, some
    // of which look for trace text, are not silenced.
    g_AETraceLevel = 0;
    EXPECT_FALSE(capture.Sink().Contains("InitAudioModule()"));
    EXPECT_FALSE(capture.Sink().Contains("UninitAudioModule()"));
}

TEST_F(FacadeModuleTest, TextOptionsAcceptOneTo127Bytes) {
    // At 200 bytes the text is longer than the largest length passed, so the 128 case is refused
    // for its length alone and never points past the string.
    const std::string text(200, 'a');
    struct Case {
        unsigned option;
        const void* value;
        int length;
        int result;
    } cases[] = {
        {2, text.data(), 127, 0},  {2, text.data(), 128, kInvalidArg}, {2, text.data(), 0, kInvalidArg},
        {2, text.data(), -1, kInvalidArg}, {2, nullptr, 5, kInvalidArg}, {3, text.data(), 1, 0},
        {3, text.data(), 128, kInvalidArg},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetAudioEngineOption(c.option, c.value, c.length), c.result) << c.option << "/" << c.length;
    SetAudioEngineOption(2, "abc", 3);
    EXPECT_EQ(g_strRecordCid, "abc");
    // Built from single characters, so the array is exactly 3 bytes with no terminator at its end;
    // the length argument has to bound the read.
    const char embedded[] = {'x', '\0', 'y'};
    SetAudioEngineOption(3, embedded, 3);
    EXPECT_EQ(g_strPlaybackCid, "x");  // text after an embedded zero is dropped
}

TEST_F(FacadeModuleTest, AecTypeOptionStoresNoneOrAlphaAndReportsUnsupportedValues) {
    struct Case {
        // The rows run in order against one process-wide value: 0 reads back as 0, then 2 reads
        // back as 4, and the refused 1, 3, 5 and 99 come after a stored 4 and still read 4.
        // Reordering the rows can change what readBack has to be.
        uint32_t value;
        int result;
        uint32_t readBack;
    } cases[] = {{0, 0, 0}, {2, 0, 4}, {4, 0, 4}, {1, static_cast<int>(TAV_E_NOTIMPL), 4},
                 {3, static_cast<int>(TAV_E_NOTIMPL), 4}, {5, static_cast<int>(TAV_E_NOTIMPL), 4},
                 {99, static_cast<int>(TAV_E_NOTIMPL), 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetAudioEngineOption(4, &c.value, 4), c.result) << c.value;
        // 77 is no expected answer, so a call that returned 0 without writing would show up.
        uint32_t out = 77;
        EXPECT_EQ(GetAudioEngineOption(4, &out, 4), 0);
        EXPECT_EQ(out, c.readBack) << c.value;
    }
    // A 4-byte value is read: shorter buffers are refused, as are null and > 127.
    uint32_t v = 0;
    EXPECT_EQ(SetAudioEngineOption(4, &v, 3), kInvalidArg);
    EXPECT_EQ(SetAudioEngineOption(4, nullptr, 4), kInvalidArg);
    // The length claims far more than the 4 bytes of v, so it has to be refused before that much
    // is read.
    EXPECT_EQ(SetAudioEngineOption(4, &v, 128), kInvalidArg);
    EXPECT_EQ(GetAudioEngineOption(4, &v, 2), kInvalidArg);
    EXPECT_EQ(GetAudioEngineOption(4, nullptr, 4), kInvalidArg);
}

TEST_F(FacadeModuleTest, OtherOptionIdsAnswerAsSpecified) {
    EXPECT_EQ(SetAudioEngineOption(6, "x", 1), static_cast<int>(TAV_E_AUDIO_FAIL));
    // Options 0 and 1 succeed even with null and length 0, which the text options refuse.
    EXPECT_EQ(SetAudioEngineOption(0, nullptr, 0), 0);
    EXPECT_EQ(SetAudioEngineOption(1, nullptr, 0), 0);
    // Filled with a known letter because this read returns 0 yet writes nothing: success alone
    // does not tell a caller that the buffer was filled.
    char buffer[8] = {'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k'};
    EXPECT_EQ(GetAudioEngineOption(3, buffer, 8), 0);
    EXPECT_EQ(buffer[0], 'k');  // nothing written
}

TEST_F(FacadeModuleTest, DumpFolderOptionCreatesStampedFolderAndDeleteEmptiesIt) {
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal.
    char folder[] = "/tmp/facade-dump-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string tooLong(512, '/');
    EXPECT_EQ(SetAudioEngineOption(5, tooLong.data(), 512), kInvalidArg);
    EXPECT_EQ(SetAudioEngineOption(5, folder, static_cast<int>(std::strlen(folder))), 0);
    // rfind with position 0 can match only at the start, so this is a "starts with" check; the
    // next line then requires at least one character after the slash.
    EXPECT_EQ(g_strDumpfilePath.rfind(std::string(folder) + "/", 0), 0u) << g_strDumpfilePath;
    EXPECT_GT(g_strDumpfilePath.size(), std::strlen(folder) + 1);
    // A relative folder cannot be used: refused, the given text kept.
    EXPECT_EQ(SetAudioEngineOption(5, "relative", 8), kInvalidArg);
    EXPECT_EQ(g_strDumpfilePath, "relative");
    // Deleting a null engine still succeeds and still clears the dump folder, so this clean-up
    // does not hang on a live engine.
    EXPECT_EQ(DeleteAudioEngineInst(nullptr), 0);
    EXPECT_TRUE(g_strDumpfilePath.empty());
    EXPECT_TRUE(CUlmarinDataDumpManager::CurrentDumpFolder().empty());
    std::filesystem::remove_all(folder);
}

TEST_F(FacadeModuleTest, CreateChoosesInternalRateAndRefusesNullOut) {
    EXPECT_EQ(CreateAudioEngineInst(nullptr, 48000, false, 1), static_cast<int>(TAV_E_POINTER));
    struct Case {
        int requested;
        // Only 48000 is kept. The other requests shown, 44100 and 32000 included, give 16000, so
        // the rate is not rounded to the nearest one.
        unsigned expected;
    } cases[] = {{48000, 48000}, {44100, 16000}, {32000, 16000}, {0, 16000}, {16000, 16000}};
    for (const Case& c : cases) {
        IQixAudioEngine* engine = nullptr;
        ASSERT_EQ(CreateAudioEngineInst(&engine, c.requested, false, 42), 0);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(static_cast<CQixAudioEngineImpl*>(engine)->GetEngineSampleRate(), c.expected) << c.requested;
        // The last argument of the create call comes back as the call ID.
        EXPECT_EQ(engine->GetCallID(), 42u);
        EXPECT_EQ(DeleteAudioEngineInst(engine), 0);
    }
}

TEST_F(FacadeModuleTest, NewEngineAnswersItsConstructionValues) {
    IQixAudioEngine* engine = nullptr;
    ASSERT_EQ(CreateAudioEngineInst(&engine, 16000, false, 9), 0);
    QixAEdeviceID external;
    ASSERT_EQ(engine->GetExternalRecordDevice(&external), 0);
    EXPECT_EQ(external.flow, 4u);
    EXPECT_STREQ(external.sCoreID, "external_capture_device_id");
    // 26 counts the characters of "external_capture_device_id" without the terminating zero.
    EXPECT_EQ(external.nCoreIDLen, 26u);
    EXPECT_EQ(external.nSampleRate, 44100u);
    EXPECT_EQ(external.nBTMode, -1);
    EXPECT_EQ(external.nFormFactor, -1);
    // A non-null marker that must not be dereferenced. It makes visible that the call overwrites
    // the pointer with null while still returning 0.
    IQIXDeviceEnumerator* enumerator = reinterpret_cast<IQIXDeviceEnumerator*>(0x1);
    EXPECT_EQ(engine->GetDeviceEnumeratorInst(enumerator), 0);
    EXPECT_EQ(enumerator, nullptr);  // not initialised
    EXPECT_EQ(engine->ReservedSlot206(), 0);
    EXPECT_EQ(engine->ReservedSlot251(), static_cast<int>(TAV_E_NOTIMPL));
    DeleteAudioEngineInst(engine);
}

}  // namespace
