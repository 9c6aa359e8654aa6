// Configuration subscriptions of a call, the option interface and the model
// folder listing (entries read, extension, folders refused, no link out).
#include "devices_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/metrics/AudioMetrics.h"

namespace devtest {
namespace {

constexpr int kUnsupported = static_cast<int>(TAV_E_UNSUPPORTED_VALUE);

// A scratch folder under the build's temporary directory, removed after the test.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/qix-models-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made != nullptr) m_path = made;
    }
    ~ScratchFolder() {
        for (const std::string& name : m_names) std::remove((m_path + "/" + name).c_str());
        rmdir(m_path.c_str());
    }
    void File(const std::string& name) {
        std::ofstream(m_path + "/" + name) << "x";
        m_names.push_back(name);
    }
    void Link(const std::string& name, const std::string& target) {
        if (symlink(target.c_str(), (m_path + "/" + name).c_str()) == 0) m_names.push_back(name);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_names;
};

class ConfigTest : public ::testing::Test {
protected:
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 81};
};

TEST_F(ConfigTest, ModelFolderListsBinFilesAmongTheFirstTenEntries) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    for (int i = 0; i < 12; ++i) folder.File("model" + std::to_string(i) + ".bin");
    std::vector<std::string> files;
    engine.GetFileListWithExtension(folder.Path(), files, ".bin");
    // Ten entries are read; "." and ".." are among them wherever they come.
    EXPECT_GE(files.size(), 8u);
    EXPECT_LE(files.size(), 10u);
    for (const std::string& f : files) EXPECT_EQ(f.substr(f.size() - 4), ".bin");

    ScratchFolder mixed;
    mixed.File("a.bin");
    mixed.File("b.txt");
    mixed.File("c.bin.bak");
    mixed.File(".bin");
    ScratchFolder outside;
    outside.File("secret.bin");
    mixed.Link("escape.bin", outside.Path() + "/secret.bin");
    mixed.Link("up.bin", "../");
    files.clear();
    engine.GetFileListWithExtension(mixed.Path(), files, ".bin");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".bin", "a.bin"}));  // no link is followed

    // Folders refused: relative, with "..", missing, empty.
    for (const std::string& bad : {std::string("relative/models"), mixed.Path() + "/../" , outside.Path() + "/..",
                                   std::string("/no/such/folder"), std::string()}) {
        files.clear();
        engine.GetFileListWithExtension(bad, files, ".bin");
        EXPECT_TRUE(files.empty()) << bad;
    }
}

TEST_F(ConfigTest, ModelPathInfoAndOptions) {
    tagQixAECodecModelPathInfo info;
    info.sFolderPath = "/models";
    info.vecModelFiles = {"a.bin"};
    engine.SetModelPathInfo(info);
    EXPECT_EQ(engine.m_ModelPathInfo.sFolderPath, "/models");
    EXPECT_EQ(engine.m_ModelPathInfo.vecModelFiles, info.vecModelFiles);
    engine.SetModelPathInfo(engine.m_ModelPathInfo);  // its own record: the list stays
    EXPECT_EQ(engine.m_ModelPathInfo.vecModelFiles.size(), 1u);

    const auto opt = [](int o) { return static_cast<tav::TavAudioOption>(o); };
    uint8_t byte = 0;
    uint8_t four[4] = {9, 9, 9, 9};
    EXPECT_EQ(engine.SetOption(opt(1001), &byte, 2), kUnsupported);
    EXPECT_EQ(engine.SetOption(opt(1001), nullptr, 1), kUnsupported);
    EXPECT_EQ(engine.SetOption(opt(1003), &byte, 1), kUnsupported);
    EXPECT_EQ(engine.SetOption(opt(1001), &byte, 1), 0);
    EXPECT_FALSE(engine.m_bDeviceStatusNotify);
    EXPECT_EQ(engine.GetOption(opt(1001), four, 4), kUnsupported);
    EXPECT_EQ(engine.GetOption(opt(1001), four, 1), 0);
    EXPECT_EQ(four[0], 0);
    EXPECT_EQ(engine.GetOption(opt(1001), nullptr, 1), kUnsupported);
    for (int o : {1002, 1004, 1006, 0}) EXPECT_EQ(engine.GetOption(opt(o), four, 1), kUnsupported) << o;
    // No channels and no store yet.
    std::vector<unsigned char> versions;
    EXPECT_EQ(engine.GetOption(opt(1003), &versions, 0), kUnsupported);
    EXPECT_EQ(engine.GetOption(opt(1005), &versions, 0), kUnsupported);
    EXPECT_EQ(engine.GetOption(opt(1007), four, 0), kUnsupported);
    engine.m_pAudioMetrics = new CAudioMetrics(48000);
    four[1] = 7;
    EXPECT_EQ(engine.GetOption(opt(1007), four, 0), -1000);
    EXPECT_EQ(engine.GetOption(opt(1008), four, 0), -1000);
    EXPECT_EQ(four[1], 7);
    // A cached answer serves both version options.
    engine.m_CodecVersionCache = {1, 2, 3};
    EXPECT_EQ(engine.GetOption(opt(1005), &versions, 0), 0);
    EXPECT_EQ(versions, (std::vector<unsigned char>{1, 2, 3}));
    delete engine.m_pAudioMetrics;
    engine.m_pAudioMetrics = nullptr;
}

TEST_F(ConfigTest, SessionTypesSubscribeTheirKeys) {
    const size_t before = tavStore::TavConfigStore::SubscribedKeys().size();
    EXPECT_EQ(engine.InitTavConfig(81, static_cast<tav::TavSessionType>(1), static_cast<tav::TavDirection>(0)),
              kUnsupported);
    EXPECT_EQ(tavStore::TavConfigStore::SubscribedKeys().size(), before);
    EXPECT_EQ(engine.InitTavConfig(81, static_cast<tav::TavSessionType>(3), static_cast<tav::TavDirection>(0)), 0);
    const auto keys3 = tavStore::TavConfigStore::SubscribedKeys();
    ASSERT_EQ(keys3.size(), before + 1);
    EXPECT_EQ(keys3.back(), "SubscribeConfigSample");
    EXPECT_EQ(engine.InitTavConfig(81, static_cast<tav::TavSessionType>(0), static_cast<tav::TavDirection>(2)), 0);
    const auto keys0 = tavStore::TavConfigStore::SubscribedKeys();
    // The sample key, 36 mobile keys, two switches (the binding is no subscription).
    ASSERT_EQ(keys0.size(), keys3.size() + 1 + 36 + 2);
    EXPECT_EQ(keys0[keys3.size() + 1], "SetMobileCurrentAudioDeviceInfo_1_6");
    EXPECT_EQ(keys0[keys3.size() + 3], "SetMobileCurrentAudioDeviceInfo_0_6");
    EXPECT_EQ(keys0[keys3.size() + 36], "SetMobileCurrentAudioDeviceInfo_0_17");
    EXPECT_EQ(keys0.back(), "MetricsOneMinuteStart");
    // The choppy-audio provider without started receive channels: a 4-byte 0.
    const tavStore::ConfigData blob = tavStore::TavConfigStore::ReadConfig("indicator_audio_choppy");
    const std::string bytes = blob.ToString();
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes, std::string(4, '\0'));
}

using ConfigOnRunningEngine = DeviceEngineTest;

TEST_F(ConfigOnRunningEngine, MobileMicrophoneKeyReachesTheRecordChannel) {
    ASSERT_EQ(engine->InitTavConfig(kCallId, static_cast<tav::TavSessionType>(0), static_cast<tav::TavDirection>(0)), 0);
    tavStore::TavConfigStore::Publish("SetMobileCurrentAudioDeviceInfo_0_9", tavStore::ConfigData("mic-nine"));
    EXPECT_EQ(RecordChannel()->Share().agc_optimal_property.mic_type, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(RecordChannel()->Share().agc_optimal_property.mic_id)),
              "mic-nine");
    tavStore::TavConfigStore::ClearConfig("SetMobileCurrentAudioDeviceInfo_0_9");
}

}  // namespace
}  // namespace devtest
