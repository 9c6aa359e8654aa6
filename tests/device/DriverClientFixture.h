#pragma once
// Fixture of the driver-client tests: a client of its own whose command and
// log channels have names of this process (so that runs of two checkouts
// never meet), a temporary folder for host programs, and a clean /dev/shm
// and process table after each test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "DeviceLinkTestUtil.h"
#include "device/AudioDriverClient.h"
#include "device/ChildReaper.h"
#include "device/IpcChannel.h"
#include "device/IpcProtocol.h"

namespace device_test {

class DriverClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CleanNames();
        char tmpl[] = "/tmp/qix_host_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        chmod(dir.c_str(), 0755);
        unsetenv("ORVHOST_OPTIONS");
        client = std::make_unique<AudioDriverClient>();
        client->SetChannelNames(cmdName, logName);
    }

    void TearDown() override {
        if (client->Inited()) client->stop();
        Remember();
        for (pid_t p : hosts) kill(p, SIGKILL);
        // Every other child must end by itself (farewell starts, hosts that
        // were told the client left); one that does not is a fault, and is
        // ended here so that no test leaves a process behind.
        bool ended = WaitFor([] { return ChildReaper::Instance().Pending() == 0; }, std::chrono::seconds(10));
        EXPECT_TRUE(ended) << "a child process did not end";
        if (!ended) {
            for (pid_t p : ChildReaper::Instance().PendingPids()) kill(p, SIGKILL);
            WaitFor([] { return ChildReaper::Instance().Pending() == 0; });
        }
        const uint32_t launches = client->LaunchCount();
        const uint64_t high = static_cast<uint64_t>(getpid()) << 32;
        client.reset();
        for (uint32_t i = 1; i <= launches; ++i) {
            std::string ev = AudioDriverClient::EventChannelName(high | i);
            EXPECT_TRUE(ShmEntries(ev).empty()) << ev << " left behind by the client";
            ipc::unlink_channel(ev);
        }
        CleanNames();
        EXPECT_TRUE(ShmEntries(UniqueName("link_")).empty());
        std::system(("rm -rf " + dir).c_str());
        unsetenv("ORVHOST_OPTIONS");
    }

    void CleanNames() {
        ipc::unlink_channel(cmdName);
        ipc::unlink_channel(logName);
    }

    // Notes the current host, so that TearDown can end it.
    void Remember() {
        if (client && client->HostRunning()) hosts.insert(client->HostPid());
    }

    std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        std::string p = dir + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        chmod(p.c_str(), mode);
        return p;
    }

    const std::string cmdName = UniqueName("link_cmd");
    const std::string logName = UniqueName("link_log");
    std::string dir;
    std::unique_ptr<AudioDriverClient> client;
    std::set<pid_t> hosts;
};

}  // namespace device_test
