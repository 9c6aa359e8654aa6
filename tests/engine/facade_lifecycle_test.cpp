// Engine start-up and tear-down on the simulated platform: threads, the
// built pipeline, idempotent Init, repeated Init/Terminate without leaks or
// leftover threads, and the destructor's own tear-down.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "EngineTestFixture.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "coreaudio/SimHal.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "moru/TaskThread.h"
#include "stovara/TavConfigHelper.h"

namespace {

size_t ThreadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The name (comm) of each of this process's threads.
std::vector<std::string> ThreadComms() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                char comm[32] = {};
                if (std::fgets(comm, sizeof comm, f) != nullptr) {
                    std::string name(comm);
                    if (!name.empty() && name.back() == '\n') name.pop_back();
                    names.push_back(name);
                }
                std::fclose(f);
            }
        }
        closedir(d);
    }
    return names;
}

// The thread names one a line, for a failure message.
std::string ThreadNames() {
    std::string names;
    for (const std::string& name : ThreadComms()) names += name + "\n";
    return names;
}

// Threads of this process with the given name, to show which ones an engine owns.
size_t ThreadsNamed(const std::string& name) {
    const std::vector<std::string> names = ThreadComms();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

class FacadeLifecycleTest : public enginetest::SimPlatformTest {};

TEST_F(FacadeLifecycleTest, InitBuildsPipelineOnBothDispatchersAndTerminateTakesItDown) {
    CQixAudioEngineImpl engine(48000, false, 11);
    EXPECT_EQ(engine.Init(), 0);
    ASSERT_NE(engine.MainDispatcher(), nullptr);
    ASSERT_NE(engine.IdleDispatcher(), nullptr);
    // Threads started from "a-engine" without a name of their own inherit it.
    EXPECT_GE(ThreadsNamed("a-engine"), 1u);
    EXPECT_EQ(ThreadsNamed("a-engine-onidle"), 1u);
    EXPECT_TRUE(engine.IsInited());
    EXPECT_FALSE(engine.IsTerminated());
    ASSERT_NE(engine.m_pRecordChannel, nullptr);
    ASSERT_NE(engine.m_pPlaybackChannel, nullptr);
    ASSERT_NE(engine.m_pShareChannel, nullptr);
    ASSERT_NE(engine.m_pStreamEncodeChannel, nullptr);
    EXPECT_EQ(engine.m_pShareChannel2, nullptr);  // process-based sharing off
    EXPECT_EQ(engine.m_pRecordChannel->GetState(), ulmarin::kAudioModuleStateInited);
    EXPECT_EQ(engine.GetInternalSampleRate(), 48000u);
    // The pool of receive channels is filled from the playback channel.
    int pooled = 0;
    for (auto* c : engine.m_pPlaybackChannels) pooled += c != nullptr;
    EXPECT_EQ(pooled, CQixAudioEngineImpl::kPlaybackChannelCount);
    IQIXDeviceEnumerator* enumerator = nullptr;
    EXPECT_EQ(engine.GetDeviceEnumeratorInst(enumerator), 0);
    if (enumerator != nullptr) enumerator->Release();

    ACmThread* main = engine.MainDispatcher();
    auto* record = engine.m_pRecordChannel;
    EXPECT_EQ(engine.Init(), 0);  // a second Init builds nothing new
    EXPECT_EQ(engine.MainDispatcher(), main);
    EXPECT_EQ(engine.m_pRecordChannel, record);

    CMrScopedTraceCapture capture(2);
    EXPECT_EQ(engine.Terminate(), 0);
    EXPECT_TRUE(engine.IsTerminated());
    EXPECT_FALSE(engine.IsInited());
    EXPECT_EQ(engine.MainDispatcher(), nullptr);
    EXPECT_EQ(engine.IdleDispatcher(), nullptr);
    EXPECT_EQ(engine.m_pRecordChannel, nullptr);
    EXPECT_EQ(engine.m_pPlaybackChannel, nullptr);
    for (auto* c : engine.m_pPlaybackChannels) EXPECT_EQ(c, nullptr);
    EXPECT_EQ(ThreadsNamed("a-engine"), 0u);
    EXPECT_EQ(ThreadsNamed("a-engine-onidle"), 0u);
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::Terminate(), result = 0"));
    // A second Terminate finds no dispatcher.
    EXPECT_EQ(engine.Terminate(), static_cast<int>(TAV_E_POINTER));
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::Terminate(), result = 1174421510"));
}

TEST_F(FacadeLifecycleTest, TerminateOfANeverInitialisedEngineLeavesItUsable) {
    CQixAudioEngineImpl engine(16000, false, 12);
    EXPECT_EQ(engine.Terminate(), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(engine.Init(), 0);
    EXPECT_TRUE(engine.IsInited());
    EXPECT_EQ(engine.GetInternalSampleRate(), 16000u);
    EXPECT_EQ(engine.Terminate(), 0);
}

TEST_F(FacadeLifecycleTest, InitTerminateHundredTimesLeavesNoThreadBehind) {
    IQixAudioEngine* engine = nullptr;
    ASSERT_EQ(CreateAudioEngineInst(&engine, 48000, false, 13), 0);
    // Process-wide services start once and stay (the trace writer, the shared
    // watermark builder "a-wm-builder"): count after one warm-up round.
    ASSERT_EQ(engine->Init(), 0);
    ASSERT_EQ(engine->Terminate(), 0);
    const size_t before = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(engine->Init(), 0) << i;
        ASSERT_EQ(engine->Terminate(), 0) << i;
    }
    // One more start is torn down by the destructor alone.
    ASSERT_EQ(engine->Init(), 0);
    EXPECT_EQ(DeleteAudioEngineInst(engine), 0);
    qixsim::Reset();
    // No thread of an engine is left (the simulated platform's own threads went
    // with its reset, so the count may even be lower than after the warm-up).
    EXPECT_LE(ThreadCount(), before) << ThreadNames();
    for (const char* name : {"a-engine", "a-engine-onidle", "a-cap-ctrl", "a-pb-ctrl", "a-deviceEnum"})
        EXPECT_EQ(ThreadsNamed(name), 0u) << name;
}

TEST_F(FacadeLifecycleTest, FeatureTogglesTakeTheirDefaultsWhenAbsent) {
    CQixAudioEngineImpl engine(48000, false, 14);
    ASSERT_EQ(engine.Init(), 0);
    EXPECT_TRUE(engine.IsAsyncAudioEngine());
    EXPECT_TRUE(engine.m_bCsiFilterEnabled);
    EXPECT_TRUE(engine.m_bNoFrameDecodeErrReport);
    EXPECT_FALSE(engine.m_bMultiMicProcess);
    EXPECT_FALSE(engine.m_bEnumeratorOwnThread);
    EXPECT_FALSE(engine.m_bRegisterSinkSync);
    EXPECT_FALSE(engine.m_bDropAudioBeforeDeviceReady);
    EXPECT_FALSE(engine.m_bTxRestart4InitError);
    EXPECT_EQ(engine.Terminate(), 0);
}

TEST_F(FacadeLifecycleTest, ModelPathSubscriptionListsBinFilesOfTheFolder) {
    char folder[] = "/tmp/facade-models-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const char* name : {"a.bin", "b.txt", "c.bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    CQixAudioEngineImpl engine(48000, false, 15);
    ASSERT_EQ(engine.Init(), 0);
    tavStore::TavConfigHelper publisher(0);
    publisher.SetTavConfig("orbian_model_path", ConfigData(std::string(folder)));
    {
        CMrGuardT<CMrMutexThreadRecursive> g(engine.m_ModelPathLock);
        EXPECT_EQ(engine.m_ModelPathInfo.sFolderPath, folder);
        std::vector<std::string> files = engine.m_ModelPathInfo.vecModelFiles;
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"a.bin", "c.bin"}));
    }
    // A folder that is not an absolute path without ".." is not listed.
    publisher.SetTavConfig("orbian_model_path", ConfigData(std::string(folder) + "/../" + (folder + 5)));
    {
        CMrGuardT<CMrMutexThreadRecursive> g(engine.m_ModelPathLock);
        EXPECT_TRUE(engine.m_ModelPathInfo.vecModelFiles.empty());
    }
    publisher.SetTavConfig("orbian_model_path", ConfigData(std::string(folder)));
    publisher.SetTavConfig("orbian_model_path", ConfigData(std::string()));
    {
        CMrGuardT<CMrMutexThreadRecursive> g(engine.m_ModelPathLock);
        EXPECT_TRUE(engine.m_ModelPathInfo.vecModelFiles.empty());
    }
    EXPECT_EQ(engine.Terminate(), 0);
    for (const char* name : {"a.bin", "b.txt", "c.bin"}) std::remove((std::string(folder) + "/" + name).c_str());
    rmdir(folder);
}

}  // namespace
