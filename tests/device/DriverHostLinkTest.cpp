// The client against the real host program, in two processes: the
// exchange, a host killed or hung mid-run, and a host that writes garbage.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "DriverClientFixture.h"
#include "moru/MrTrace.h"

namespace {

using device_test::WaitFor;

class DriverHostLinkTest : public device_test::DriverClientFixture {
protected:
    void StartHost(const std::string& options, bool log = true) {
        setenv("ORVHOST_OPTIONS", options.c_str(), 1);
        client->SetHostPath(ORVHOST_PATH);
        ASSERT_TRUE(client->start(log));
        Remember();
        ASSERT_TRUE(client->listenOnEvent([this](const ipc::Event& e) {
            if (e.type == ipc::kEventHostDied) ++died;
        }));
    }
    bool Traced(CMrScopedTraceCapture& cap, const std::string& text) {
        return WaitFor([&] { return cap.Sink().Contains(text); });
    }
    std::atomic<int> died{0};
};

TEST_F(DriverHostLinkTest, CommandsEventsAndLogsAreExchanged) {
    CMrScopedTraceCapture cap(4);
    StartHost("--keepalive-ms 20 --long-log");
    const std::string cid = std::to_string(client->ClientId());
    const std::string confirm = "AudioDriverClient::OnInitConfirm, err=0, pid=" + std::to_string(client->HostPid()) +
                                ", cnt=1, ver=1.0.0.0, cid=" + cid;
    EXPECT_TRUE(Traced(cap, confirm));
    EXPECT_TRUE(client->HostConfirmed());
    // The host's lines, as host log events and as log chunks.
    EXPECT_TRUE(Traced(cap, "[host]InitClient, value=1, count=1"));
    EXPECT_TRUE(Traced(cap, "[host]log: InitClient, value=1, count=1"));
    // The host counts our keep-alive answers.
    EXPECT_TRUE(Traced(cap, "[host]keep-alive answer 3"));
    // 1200 bytes over three chunks, joined; the last byte becomes 0.
    EXPECT_TRUE(Traced(cap, "[host]" + std::string(600, 'L') + std::string(410, 'M')));
    EXPECT_EQ(died.load(), 0);

    // Leaving: the host ends by itself (the fixture checks that every child
    // was reaped), after the farewell start.
    const pid_t host = client->HostPid();
    client->stop();
    EXPECT_EQ(client->HostLaunches(), 2u);
    EXPECT_TRUE(WaitFor([&] { return !client->HostRunning(); }));
    EXPECT_NE(kill(host, 0), 0);
    EXPECT_EQ(died.load(), 0) << "an exit after stop is not a death";
}

TEST_F(DriverHostLinkTest, KilledHostIsNoticedAndNotRestartedOnStop) {
    CMrScopedTraceCapture cap(4);
    StartHost("--keepalive-ms 50");
    ASSERT_TRUE(WaitFor([&] { return client->HostConfirmed(); }));
    kill(client->HostPid(), SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return died.load() == 1; }));
    EXPECT_FALSE(client->HostRunning());
    EXPECT_TRUE(cap.Sink().Contains("AudioDriverClient::onHostExit, the host exited"));

    // Nobody reads commands now: sends fill the ring and then fail after
    // their bounded wait instead of hanging.
    int sent = 0;
    while (sent < 40 && client->sendCommand("", [](ipc::Command& c) { c.type = ipc::kCommandKeepAliveAnswer; })) ++sent;
    EXPECT_LT(sent, 40);
    EXPECT_GT(sent, 0);

    client->stop();  // the leaving command waits its bound and is dropped
    EXPECT_EQ(client->HostLaunches(), 1u) << "no second start for a dead host";
    EXPECT_EQ(died.load(), 1);
}

TEST_F(DriverHostLinkTest, HungHostDoesNotHangTheClient) {
    StartHost("--hang --max-life-ms 60000");
    EXPECT_TRUE(client->Inited()) << "InitClient is queued, not awaited";
    // InitClient took one slot; the ring holds 32, then a send gives up.
    int sent = 0;
    while (sent < 40 && client->sendCommand("", [](ipc::Command& c) { c.type = ipc::kCommandKeepAliveAnswer; })) ++sent;
    EXPECT_EQ(sent, 31);
    EXPECT_FALSE(client->HostConfirmed());
    client->stop();
    EXPECT_FALSE(client->Inited());
    // The hung host still runs (it was started again for the farewell, which
    // ends at once); the fixture ends it.
    EXPECT_TRUE(client->HostRunning());
    EXPECT_EQ(client->HostLaunches(), 2u);
}

TEST_F(DriverHostLinkTest, GarbageFromTheHostIsRejected) {
    CMrScopedTraceCapture cap(4);
    StartHost("--garbage --keepalive-ms 50");
    ASSERT_TRUE(Traced(cap, "[host]garbage done"));
    // An overlong event line: its field's worth, no more.
    EXPECT_TRUE(Traced(cap, "[host]" + std::string(1017, 'A')));
    EXPECT_FALSE(cap.Sink().Contains(std::string(1018, 'A')));
    // The forging attempt, flattened and at level 1.
    bool forged = false;
    for (const auto& l : cap.Sink().Lines()) {
        if (l.text == "[host]forged[host] line[31m end") {
            forged = true;
            EXPECT_EQ(l.level, 1);
        }
    }
    EXPECT_TRUE(forged);
    // A chunk length past its field reads the field only.
    EXPECT_TRUE(Traced(cap, "[host]" + std::string(499, 'B')));
    EXPECT_FALSE(cap.Sink().Contains(std::string(500, 'B')));
    // The endless message is dropped at the limit; the next one arrives.
    EXPECT_EQ(cap.Sink().Count("host log message longer than 65536 bytes dropped"), 1u);
    EXPECT_TRUE(cap.Sink().Contains("[host]after garbage chunks"));
    // The corrupted event lists are reported once and trusted no more.
    EXPECT_TRUE(Traced(cap, "ipc::channel::receive, corrupt region"));
    EXPECT_EQ(cap.Sink().Count("corrupt region"), 1u);
    // Event types the client does not know, and a "host died" on the wire,
    // reach nobody.
    EXPECT_EQ(died.load(), 0);
    client->stop();
}

}  // namespace
