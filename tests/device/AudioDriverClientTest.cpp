// The driver client against stand-in hosts (shell scripts) and against the
// test itself acting as the host's end of the channels.
#include "device/AudioDriverClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sstream>
#include <vector>

#include "DriverClientFixture.h"
#include "moru/MrTrace.h"

namespace {

using device_test::DriverClientFixture;
using device_test::ShmExists;
using device_test::WaitFor;

std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A host that writes "argc|arg1|arg2|arg3|arg4" per start and, for a full
// start, keeps running; the farewell start (client id alone) ends at once.
std::string RecordingHost(const std::string& dir) {
    return "printf '%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$4\" >> " + dir +
           "/args\n[ \"$#\" = 1 ] && exit 0\nexec sleep 60";
}

class AudioDriverClientTest : public DriverClientFixture {};

TEST_F(AudioDriverClientTest, StartStopIdentityArgumentsAndNames) {
    client->SetHostPath(Script("host", RecordingHost(dir)));
    const uint64_t high = static_cast<uint64_t>(getpid()) << 32;

    ASSERT_TRUE(client->start(false));
    const uint64_t cid = client->ClientId();
    EXPECT_EQ(cid, high | 1u);
    const std::string ev = std::to_string(cid) + "_EVENT";
    EXPECT_TRUE(ShmExists(ev + "_shm"));
    EXPECT_FALSE(ShmExists(logName + "_shm")) << "no log channel without log";
    EXPECT_TRUE(ShmExists(cmdName + "_shm"));
    // The full start carries the names that are not the defaults.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/args") == "6|CID=" + std::to_string(cid) + "||--cmd-channel|" + cmdName + "\n"; }))
        << ReadFile(dir + "/args");

    // Already running: no new id, no second host.
    ASSERT_TRUE(client->start(true));
    EXPECT_EQ(client->ClientId(), cid);
    EXPECT_EQ(client->HostLaunches(), 1u);

    // The InitClient command is in the command ring.
    auto cmd = ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>(cmdName, ipc::kReader);
    ASSERT_TRUE(cmd);
    cmd->set_owner(false);
    ipc::Command got{};
    ASSERT_TRUE(cmd->receive([&](ipc::CommandPacket& p) { got = ipc::ReadSlot<ipc::Command>(p); }, 0));
    EXPECT_EQ(got.type, 0u);
    EXPECT_EQ(got.client_id, cid);
    EXPECT_EQ(got.value, 1u);

    // stop: the running host is started again with the id alone, the
    // leaving command follows, the event channel's names go.
    Remember();
    client->stop();
    EXPECT_TRUE(client->Stopped());
    EXPECT_FALSE(client->Inited());
    EXPECT_EQ(client->HostLaunches(), 2u);
    EXPECT_TRUE(device_test::ShmEntries(ev).empty());
    ASSERT_TRUE(cmd->receive([&](ipc::CommandPacket& p) { got = ipc::ReadSlot<ipc::Command>(p); }, 0));
    EXPECT_EQ(got.type, 1u);
    EXPECT_EQ(got.client_id, cid);
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(dir + "/args") == "6|CID=" + std::to_string(cid) + "||--cmd-channel|" + cmdName + "\n1|CID=" +
                                              std::to_string(cid) + "|||\n";
    })) << ReadFile(dir + "/args");

    // A new start counts on: a new id and a new event channel.
    ASSERT_TRUE(client->start(true));
    EXPECT_FALSE(client->Stopped());
    EXPECT_EQ(client->ClientId(), high | 2u);
    EXPECT_FALSE(device_test::ShmEntries(std::to_string(high | 2u) + "_EVENT").empty());
    EXPECT_TRUE(ShmExists(logName + "_shm"));
    Remember();
}

// The product's own start passes the client id and the log flag alone; a
// channel name other than the default follows as an option.
TEST(AudioDriverClientArguments, DefaultNamesAddNothingOthersFollowAsOptions) {
    using V = std::vector<std::string>;
    struct Case {
        bool log;
        std::string command, logChannel;
        V expected;
    } cases[] = {
        {false, ipc::kCommandChannelName, ipc::kLogChannelName, V{"CID=42", ""}},
        {true, ipc::kCommandChannelName, ipc::kLogChannelName, V{"CID=42", "LOG=1"}},
        {true, "t_cmd", ipc::kLogChannelName, V{"CID=42", "LOG=1", "--cmd-channel", "t_cmd"}},
        {false, "t_cmd", "t_log", V{"CID=42", "", "--cmd-channel", "t_cmd", "--log-channel", "t_log"}},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioDriverClient::HostArguments("42", c.log, c.command, c.logChannel), c.expected);
    AudioDriverClient client;
    EXPECT_EQ(client.CommandChannelName(), "orvh_cmd_1");
    EXPECT_EQ(client.LogChannelName(), "orvh_log_1");
    client.SetChannelNames("a", "b");
    client.SetChannelNames("", "");
    EXPECT_EQ(client.CommandChannelName(), "orvh_cmd_1");
    EXPECT_EQ(client.LogChannelName(), "orvh_log_1");
}

TEST_F(AudioDriverClientTest, HostExitIsReportedAndStopDoesNotRestartIt) {
    client->SetHostPath(Script("host", "while [ ! -e " + dir + "/go ]; do sleep 0.01; done\nexit 0"));
    ASSERT_TRUE(client->start(true));
    std::atomic<int> died{0};
    ASSERT_TRUE(client->listenOnEvent([&](const ipc::Event& e) {
        if (e.type == ipc::kEventHostDied) ++died;
    }));
    EXPECT_TRUE(client->HostRunning());
    std::ofstream(dir + "/go") << "";
    ASSERT_TRUE(WaitFor([&] { return died.load() == 1; }));
    EXPECT_FALSE(client->HostRunning());
    client->stop();
    EXPECT_EQ(client->HostLaunches(), 1u) << "no second start for a host that is gone";
    EXPECT_EQ(died.load(), 1);
}

TEST_F(AudioDriverClientTest, UntrustedHostIsNotStarted) {
    CMrScopedTraceCapture cap(4);
    client->SetHostPath(Script("host", "exit 0", 0775));
    EXPECT_FALSE(client->start(true));
    EXPECT_FALSE(client->Inited());
    EXPECT_EQ(client->HostLaunches(), 0u);
    EXPECT_TRUE(cap.Sink().Contains("LaunchProcess failed, reason=writable by group or others"));
    EXPECT_TRUE(cap.Sink().Contains("AudioDriverClient::init, LaunchProcess, result=false"));
    EXPECT_TRUE(device_test::ShmEntries(AudioDriverClient::EventChannelName(client->ClientId())).empty());
    EXPECT_FALSE(client->listenOnEvent([](const ipc::Event&) {}));
    // Without a command channel nothing is sent.
    EXPECT_FALSE(client->sendCommand("", [](ipc::Command&) {}));
    client->stop();
    EXPECT_EQ(client->HostLaunches(), 0u);
}

// Objects another party set up under the channels' names are not adopted.
TEST_F(AudioDriverClientTest, ForeignChannelObjectsAreRefused) {
    struct Case {
        std::string channel;
        off_t bytes;
        bool start_ok;
        const char* trace;
    };
    const Case cases[] = {
        {cmdName, 34968, false, "AudioDriverClient::openChannels, failed to open CMD channel! cid="},
        {logName, 169224, true, "AudioDriverClient::openChannels, failed to open LOG channel! cid="},
    };
    client->SetHostPath(Script("host", "exit 0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        CMrScopedTraceCapture cap(4);
        const std::string region = "/" + c.channel + "_shm";
        mode_t old = umask(0);
        int fd = shm_open(region.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        umask(old);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.bytes), 0);
        close(fd);
        EXPECT_EQ(client->start(true), c.start_ok);
        EXPECT_TRUE(cap.Sink().Contains(c.trace));
        EXPECT_TRUE(cap.Sink().Contains("is open to other users"));
        client->stop();
        shm_unlink(region.c_str());
    }
}

// The test writes the host's events itself.
TEST_F(AudioDriverClientTest, EventsFromTheHostAreBoundedAndAnswered) {
    CMrScopedTraceCapture cap(4);
    client->SetHostPath(Script("host", "[ \"$#\" = 1 ] && exit 0\nexec sleep 60"));
    ASSERT_TRUE(client->start(false));
    Remember();
    const uint64_t cid = client->ClientId();
    std::atomic<int> callbacks{0};
    auto ev = ipc::make_channel<ipc::EventPacket, ipc::kEventSlots>(AudioDriverClient::EventChannelName(cid),
                                                                      ipc::kWriter);
    ASSERT_TRUE(ev);
    ev->set_owner(false);
    ASSERT_TRUE(client->listenOnEvent([&](const ipc::Event&) { ++callbacks; }));

    // A log line longer than its field, without a terminator: the first
    // 1017 bytes are logged and the slot's length is cut back.
    ASSERT_TRUE(ev->send(
        [](ipc::EventPacket& p) {
            p.payload.type = ipc::kEventHostLog;
            p.payload.log.level = 2;
            p.payload.log.length = 2000;
            std::memset(p.payload.log.text, 'x', sizeof p.payload.log.text);
        },
        false, 0));
    ASSERT_TRUE(WaitFor([&] { return cap.Sink().Contains("[host]x"); }));
    std::string line;
    for (const auto& l : cap.Sink().Lines())
        if (l.text.find("[host]x") != std::string::npos) line = l.text;
    EXPECT_EQ(line, "[host]" + std::string(1017, 'x'));
    ipc::EventPacket slot0;
    std::memcpy(&slot0, ev->ring_for_test().Slot(0), sizeof slot0);
    EXPECT_EQ(slot0.payload.log.length, 1017u);

    // Control characters go, the level is clamped to 1..4.
    struct LogCase {
        int32_t level;
        const char* text;
        int expected_level;
        const char* expected;
    };
    const LogCase logs[] = {{-7, "ab\ncd\x1b[0m\x7f", 1, "[host]abcd[0m"},
                            {99, "high\r", 4, "[host]high"},
                            {3, "\ttab", 3, "[host]tab"}};
    for (const LogCase& c : logs) {
        ASSERT_TRUE(ev->send(
            [&](ipc::EventPacket& p) {
                p.payload.type = ipc::kEventHostLog;
                p.payload.log.level = c.level;
                p.payload.log.length = static_cast<uint16_t>(std::strlen(c.text));
                std::memcpy(p.payload.log.text, c.text, std::strlen(c.text));
            },
            false, 0));
    }
    // Types the client ignores, then a confirm and a keep-alive.
    for (uint32_t t : {1u, 4u, 77u}) {
        ASSERT_TRUE(ev->send([t](ipc::EventPacket& p) { p.payload.type = t; }, false, 0));
    }
    ASSERT_TRUE(ev->send(
        [](ipc::EventPacket& p) {
            p.payload.type = ipc::kEventInitConfirm;
            p.payload.confirm.version = ipc::Version{{1, 2, 3, 4}};
            p.payload.confirm.error = 7;
            p.payload.confirm.pid = 1234;
            p.payload.confirm.count = 3;
        },
        false, 0));
    ASSERT_TRUE(ev->send([](ipc::EventPacket& p) { p.payload.type = ipc::kEventKeepAlive; }, false, 0));

    const std::string confirm = "AudioDriverClient::OnInitConfirm, err=7, pid=1234, cnt=3, ver=1.2.3.4, cid=" +
                                std::to_string(cid);
    ASSERT_TRUE(WaitFor([&] { return cap.Sink().Contains(confirm); }));
    EXPECT_TRUE(client->HostConfirmed());
    for (const LogCase& c : logs) {
        bool found = false;
        for (const auto& l : cap.Sink().Lines()) {
            if (l.text == c.expected) {
                found = true;
                EXPECT_EQ(l.level, c.expected_level) << c.expected;
            }
        }
        EXPECT_TRUE(found) << c.expected;
    }
    EXPECT_EQ(callbacks.load(), 0) << "events on the channel never reach the handler";

    // The keep-alive was answered on the command channel, after InitClient.
    auto cmd = ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>(cmdName, ipc::kReader);
    ASSERT_TRUE(cmd);
    cmd->set_owner(false);
    std::vector<ipc::Command> got;
    auto take = [&] {
        return cmd->receive([&](ipc::CommandPacket& p) { got.push_back(ipc::ReadSlot<ipc::Command>(p)); }, 2000);
    };
    ASSERT_TRUE(take());
    ASSERT_TRUE(take());
    EXPECT_EQ(got[0].type, 0u);
    EXPECT_EQ(got[1].type, 3u);
    EXPECT_EQ(got[1].client_id, cid);
}

ipc::LogChunk MakeChunk(uint8_t flags, const std::string& data, uint32_t length_field) {
    ipc::LogChunk c;
    std::memset(&c, 0, sizeof c);
    c.flags = flags;
    c.length = length_field;
    std::memcpy(c.data, data.data(), std::min(data.size(), sizeof c.data));
    return c;
}

std::string Message(int32_t level, const std::string& text) {
    std::string m(4, '\0');
    std::memcpy(&m[0], &level, 4);
    return m + text;
}

std::vector<CMrCapturingTraceSink::Line> HostLines(CMrScopedTraceCapture& cap) {
    std::vector<CMrCapturingTraceSink::Line> out;
    for (const auto& l : cap.Sink().Lines())
        if (l.text.rfind("[host]", 0) == 0) out.push_back(l);
    return out;
}

TEST_F(AudioDriverClientTest, LogChunksAreJoinedAndBounded) {
    CMrScopedTraceCapture cap(4);
    AudioDriverClient& c = *client;
    const uint8_t F = ipc::kChunkFirst, L = ipc::kChunkLast;

    // 600 bytes over two chunks: logged once, the last byte replaced by 0.
    std::string m = Message(2, std::string(593, 'a') + "XYZ");
    ASSERT_EQ(m.size(), 600u);
    c.onHostLogChunk(MakeChunk(F, m.substr(0, 503), 503));
    c.onHostLogChunk(MakeChunk(L, m.substr(503), 97));
    auto lines = HostLines(cap);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[host]" + std::string(593, 'a') + "XY");
    EXPECT_EQ(lines[0].level, 2);
    cap.Sink().Clear();

    // 1200 bytes as first, none, last: one line, cut to the longest text.
    m = Message(3, std::string(1196, 'b'));
    c.onHostLogChunk(MakeChunk(F, m.substr(0, 503), 503));
    c.onHostLogChunk(MakeChunk(0, m.substr(503, 503), 503));
    c.onHostLogChunk(MakeChunk(L, m.substr(1006), 194));
    lines = HostLines(cap);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[host]" + std::string(1017, 'b'));
    cap.Sink().Clear();

    // Too short to carry a level and text: nothing.
    c.onHostLogChunk(MakeChunk(F | L, "\x02\0\0", 3));
    c.onHostLogChunk(MakeChunk(F, "\x02\0", 2));
    c.onHostLogChunk(MakeChunk(L, "\0", 1));
    EXPECT_TRUE(HostLines(cap).empty());

    // A length past the field reads only the field.
    c.onHostLogChunk(MakeChunk(F | L, Message(2, std::string(600, 'q')), 0xFFFFFFFFu));
    lines = HostLines(cap);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[host]" + std::string(503 - 4, 'q'));
    cap.Sink().Clear();

    // A message that never ends is dropped at the joining limit, its last
    // chunk logs nothing, and the next message comes through.
    c.onHostLogChunk(MakeChunk(F, Message(2, std::string(499, 'm')), 503));
    for (int i = 0; i < 140; ++i) c.onHostLogChunk(MakeChunk(0, std::string(503, 'm'), 503));
    c.onHostLogChunk(MakeChunk(L, "mm", 3));
    EXPECT_TRUE(HostLines(cap).empty());
    EXPECT_EQ(cap.Sink().Count("host log message longer than 65536 bytes dropped"), 1u);
    c.onHostLogChunk(MakeChunk(F | L, Message(2, std::string("fine") + '\0'), 9));
    lines = HostLines(cap);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[host]fine");

    // The other entry: a joined message whose last byte becomes 0.
    cap.Sink().Clear();
    std::string raw = Message(1, "joined!");
    c.onHostLog(&raw[0], raw.size());
    lines = HostLines(cap);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[host]joined");
    EXPECT_EQ(lines[0].level, 1);
}

}  // namespace
