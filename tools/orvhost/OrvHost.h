#pragma once
// The virtual-driver host: the peer of AudioDriverClient. Started with
// "CID=<client id>" and "LOG=1" (or an empty text), it reads the command
// channel, answers InitClient with an InitConfirm on the client's event
// channel, sends keep-alive events, and writes its log lines both as host
// log events and as chunks on the log channel. Started with the client id
// alone (the client's farewell start) it exits at once.
//
// Options (after the two arguments, or in ORVHOST_OPTIONS, blank-separated):
//   --keepalive-ms N   period of keep-alive events, ms (10..60000, default 1000)
//   --exit-after N     exit after sending N keep-alives (default: never)
//   --max-life-ms N    exit at the latest after N ms (default 120000)
//   --hang             open the channels and then do nothing until killed
//   --garbage          write malformed slots, then corrupt the event lists
//   --long-log         send one 1200-byte log message in three chunks
//   --verbose          write this program's own trace to standard error
//   --cmd-channel NAME, --log-channel NAME
//                      the command and log channels' names (default
//                      "orvh_cmd_1", "orvh_log_1"; the client passes them)
//
// Threads: the main thread paces keep-alives; one listener reads commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/IpcChannel.h"
#include "device/IpcListener.h"
#include "device/IpcProtocol.h"

struct OrvHostOptions {
    uint64_t client_id = 0;
    bool has_client_id = false;
    bool farewell = false;  // started with the client id alone
    bool log = false;
    uint32_t keepalive_ms = 1000;
    uint32_t exit_after = 0;
    uint32_t max_life_ms = 120000;
    bool hang = false;
    bool garbage = false;
    bool long_log = false;
    bool verbose = false;
    std::string cmd_channel = ipc::kCommandChannelName;
    std::string log_channel = ipc::kLogChannelName;
};

// Parses argv[1..] and the option text; false with *error on bad input.
bool ParseOrvHostOptions(const std::vector<std::string>& args, const std::string& env_options,
                         OrvHostOptions* out, std::string* error);

class OrvHost {
public:
    explicit OrvHost(const OrvHostOptions& options) : m_opt(options) {}
    // Runs until the client leaves, --exit-after or --max-life-ms; the
    // process exit code.
    int Run();

private:
    void OnCommand(const ipc::CommandPacket& packet);
    void Log(int level, const std::string& text);
    // A message's chunks go out back to back (m_logLock), so messages of
    // two threads never interleave.
    void SendChunks(int level, const std::string& text);
    void SendChunksLocked(int level, const std::string& text);
    void SendGarbage();

    OrvHostOptions m_opt;
    std::shared_ptr<ipc::CommandChannel> m_cmd;
    std::shared_ptr<ipc::EventChannel> m_event;
    std::shared_ptr<ipc::LogChannel> m_log;
    ipc::listener m_cmdListener;
    std::mutex m_logLock;
    std::atomic<bool> m_leave{false};
    std::atomic<uint32_t> m_inits{0};
    std::atomic<uint32_t> m_answers{0};
};
