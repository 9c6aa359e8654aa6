/*
 * Checks how version files under a private root directory, and values set through the vt
 * functions, show up in the install, version, permission and flag queries. A separate test covers
 * how strcmp_s splits its answer between the return value and the out parameter. The vt state is
 * shared by the whole process, so the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "vintrel/Vintrel.h"

namespace vt = qixsim::vintrel;

class VintrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        vt::Reset();
        // The process id and the test name keep test processes running side by side out of each
        // other's files.
        root_ = std::string(::testing::TempDir()) + "/vintrel_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        vt::SetRoot(root_);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root_ + "'";
        (void)std::system(cmd.c_str());
        vt::Reset();
    }
    std::string root_;
};

TEST_F(VintrelTest, InstalledStateFollowsTheDriverUnderTheRootOrTheSetting) {
    EXPECT_EQ(IsTavPluginInstalled(), kTavPluginNotInstalled);
    ASSERT_TRUE(vt::WriteVersionFile(vt::kInstalledDriverVersionPath, "1.2.3"));
    EXPECT_EQ(IsTavPluginInstalled(), kTavPluginInstalled);
    vt::SetPluginInstalledStatus(7);
    // The version file is still in place, so reading 7 shows that an explicit setting wins over
    // the file.
    EXPECT_EQ(IsTavPluginInstalled(), 7u);
    EXPECT_FALSE(IsTavHostRunning());
    vt::SetHostRunning(true);
    EXPECT_TRUE(IsTavHostRunning());
}

TEST_F(VintrelTest, VersionStringsFromBothDrivers) {
    ASSERT_TRUE(vt::WriteVersionFile(GetTavAppDriverPath(), "2.0.1"));
    ASSERT_TRUE(vt::WriteVersionFile(vt::kInstalledDriverVersionPath, "1.9"));
    char buf[256] = {};
    ASSERT_TRUE(GetDriverFileVersionString(GetTavAppDriverPath(), buf, sizeof buf));
    EXPECT_STREQ(buf, "2.0.1");
    ASSERT_TRUE(GetDriverFileVersionString(vt::kInstalledDriverVersionPath, buf, sizeof buf));
    // The shorter text lands on top of "2.0.1", so this also needs the terminator to be written.
    EXPECT_STREQ(buf, "1.9");
    // Too small a buffer, a missing file and bad arguments fail and leave the buffer.
    char small[3] = {'x', 'x', 'x'};
    // "1.9" takes four bytes with its terminator, one more than small has.
    EXPECT_FALSE(GetDriverFileVersionString(vt::kInstalledDriverVersionPath, small, sizeof small));
    EXPECT_EQ(small[0], 'x');
    EXPECT_FALSE(GetDriverFileVersionString("/nope/version.plist", buf, sizeof buf));
    EXPECT_FALSE(GetDriverFileVersionString(static_cast<const char*>(nullptr), buf, sizeof buf));
    EXPECT_STREQ(buf, "1.9");
}

TEST_F(VintrelTest, PermissionAndCaptureFlag) {
    EXPECT_TRUE(CanAccessMicrophone());
    vt::SetMicrophoneAccess(false);
    EXPECT_FALSE(CanAccessMicrophone());
    SetMacSckFlag(true);
    SetMacSckFlag(true);
    EXPECT_TRUE(vt::MacSckFlag());
    // Setting the same value twice still counts as two calls.
    EXPECT_EQ(vt::MacSckFlagCalls(), 2);
}

TEST(VintrelStrcmpTest, BoundedComparison) {
    int diff = 99;
    EXPECT_EQ(strcmp_s("abc", 1024, "abc", &diff), 0);
    EXPECT_EQ(diff, 0);
    // The return value reports only bad arguments: it is 0 although the strings differ, and the
    // order is told by the sign of diff.
    EXPECT_EQ(strcmp_s("abc", 1024, "abd", &diff), 0);
    EXPECT_LT(diff, 0);
    EXPECT_EQ(strcmp_s("abcX", 3, "abcY", &diff), 0);
    EXPECT_EQ(diff, 0);  // only the bound is compared
    // 22 is EINVAL; a null string also sets diff to -1.
    EXPECT_EQ(strcmp_s(nullptr, 1024, "a", &diff), 22);
    EXPECT_EQ(diff, -1);
    // A bound of zero is an error even for equal strings.
    EXPECT_EQ(strcmp_s("a", 0, "a", &diff), 22);
    EXPECT_EQ(strcmp_s("a", 4, "a", nullptr), 22);
}
