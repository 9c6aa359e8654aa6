// Starting helper programs: which files are trusted, that children are
// reaped with their status, and the one-level folder creation.
#include "device/ProcessLaunch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DeviceLinkTestUtil.h"
#include "device/ChildReaper.h"
#include "moru/MrTrace.h"

namespace {

// Runs small shell scripts, written to a fresh temporary folder for each test, through the trust
// check and the launch calls. A launched child passes to the process-wide ChildReaper, which
// reports its wait status through a callback on request. Because that reaper outlives a single
// test, teardown waits for it to have nothing pending before the folder is deleted.
class ProcessLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qix_launch_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // A timeout here returns from TearDown at once, so the folder then stays on disk.
        ASSERT_TRUE(device_test::WaitFor([] { return ChildReaper::Instance().Pending() == 0; }));
        std::system(("rm -rf " + dir).c_str());
    }
    std::string Script(const std::string& name, const std::string& body, mode_t mode) {
        std::string p = dir + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        // The mode is set separately because the umask would strip bits at creation, and 0775 or
        // 0757 must arrive intact. The temporary stream above is already closed, so the script is
        // complete before it can be started.
        chmod(p.c_str(), mode);
        return p;
    }
    std::string dir;
};

TEST_F(ProcessLaunchTest, OnlyTrustedFilesAreStarted) {
    const std::string good = Script("good", "exit 0", 0755);
    mkdir((dir + "/folder").c_str(), 0755);
    struct Case {
        std::string path;
        bool trusted;
        const char* reason;
    };
    const Case cases[] = {
        {good, true, ""},
        {"relative/orvhost", false, "not an absolute path"},
        {dir + "/missing", false, "No such file or directory"},
        {dir + "/folder", false, "not a regular file"},
        {Script("group_w", "exit 0", 0775), false, "writable by group or others"},
        {Script("world_w", "exit 0", 0757), false, "writable by group or others"},
        {Script("not_x", "exit 0", 0644), false, "not executable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        EXPECT_EQ(CheckTrustedExecutable(c.path, &why), c.trusted);
        // For the trusted file this also checks that the reason stays empty.
        EXPECT_EQ(why, c.reason);
    }
    // Giving a file to another user needs root, so other accounts skip this case.
    if (geteuid() == 0) {
        const std::string foreign = Script("foreign", "exit 0", 0755);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        std::string why;
        EXPECT_FALSE(CheckTrustedExecutable(foreign, &why));
        EXPECT_EQ(why, "owned by another user");
    }

    CMrScopedTraceCapture cap(4);
    EXPECT_FALSE(LaunchProcess(dir + "/group_w", {}));
    EXPECT_TRUE(cap.Sink().Contains("LaunchProcess failed, reason=writable by group or others, path="));
}

TEST_F(ProcessLaunchTest, ChildrenAreReapedWithTheirArgumentsAndStatus) {
    // The script checks its arguments, the empty one included.
    const std::string prog = Script("args", "[ \"$#\" = 2 ] && [ \"$1\" = \"CID=7\" ] && [ -z \"$2\" ] && exit 5\nexit 1", 0755);
    std::atomic<int> status{-1};
    std::atomic<pid_t> seen{-1};
    LaunchedProcess lp;
    // The pid is stored before the status, so once the wait below sees a status other than -1, the
    // pid is there too.
    ASSERT_TRUE(LaunchProcessWatched(prog, {"CID=7", ""}, [&](pid_t p, int st) { seen = p; status = st; }, &lp, nullptr));
    ASSERT_TRUE(device_test::WaitFor([&] { return status.load() != -1; }));
    EXPECT_EQ(seen.load(), lp.pid);
    ASSERT_TRUE(WIFEXITED(status.load()));
    EXPECT_EQ(WEXITSTATUS(status.load()), 5);
    EXPECT_FALSE(ChildReaper::Instance().IsRunning(lp.watch));
    // An unreaped child would give its pid and a running one 0; -1 means there is no such child
    // left to wait for.
    EXPECT_EQ(waitpid(lp.pid, nullptr, WNOHANG), -1) << "already reaped";

    // A forgotten watch is still reaped, without its callback.
    std::atomic<bool> called{false};
    // With exec, sleep takes over the shell's pid, so the kill below hits it directly and leaves
    // no orphan.
    const std::string sleeper = Script("sleeper", "exec sleep 30", 0755);
    ASSERT_TRUE(LaunchProcessWatched(sleeper, {}, [&](pid_t, int) { called = true; }, &lp, nullptr));
    EXPECT_TRUE(ChildReaper::Instance().IsRunning(lp.watch));
    // Forgetting must come before the kill, or the exit could still reach the callback.
    ChildReaper::Instance().Forget(lp.watch);
    kill(lp.pid, SIGKILL);
    ASSERT_TRUE(device_test::WaitFor([&] { return !ChildReaper::Instance().IsRunning(lp.watch); }));
    EXPECT_FALSE(called.load());
}

TEST_F(ProcessLaunchTest, CreateFolderMakesOneLevel) {
    EXPECT_TRUE(CreateFolderInOsx(dir + "/one"));
    struct stat st;
    ASSERT_EQ(stat((dir + "/one").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(CreateFolderInOsx(dir + "/one"));  // exists
    EXPECT_FALSE(CreateFolderInOsx(dir + "/two/three"));
    // The failed call must not leave the missing parent behind.
    EXPECT_NE(stat((dir + "/two").c_str(), &st), 0);
    EXPECT_FALSE(CreateFolderInOsx(""));
}

}  // namespace
