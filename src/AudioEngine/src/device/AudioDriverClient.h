#pragma once
// The engine's client of the virtual-driver host "orvhost": it starts the
// host with the client id, opens the three shared-memory channels to it
// (commands out; events and log chunks in), registers with InitClient,
// answers keep-alives, copies the host's log lines into the engine trace and
// tells the host when it leaves.
//
// Channels: "orvh_cmd_1" (written here, never removed), "<client id>_EVENT"
// (read here, removed on stop), "orvh_log_1" (read here when started with
// log, never removed). Each start after a stop uses a new client id:
// process id << 32 | launch count. SetChannelNames gives the command and log
// channels other names (tests, so that two runs never share them); the host
// is then told them on its command line.
//
// Threads:
//  1. start, stop, listenOnEvent, SetHostPath: the device enumerator's job
//     thread (one caller at a time). stop holds m_Lock; start takes none.
//  2. The event handling (InitConfirm, keep-alive answers, host log lines)
//     runs on the event "vaz-ipc" listener, onHostLogChunk on the log one.
//  3. onHostDied runs on the "vaz-reap" thread when the host exits while the
//     client runs; it calls the listenOnEvent handler with an event of type 4.
//  4. sendCommand: any thread; sends are serialised and wait at most 1000 ms.
//  5. Nothing here is for real-time threads.
//
// Trust: the host is another process. Everything read from the channels is
// bounded before use; its log lines are traced as "[host]" + the text
// without control characters, at a level clamped to 1..4. The program
// started is the one named by SetHostPath (else the first existing of the
// three candidates beside the engine's module) and only when its file passes
// CheckTrustedExecutable. stop starts the host again ("CID=<id>") only while
// the host it started is still running.
//
// Ownership: get() returns the process-wide instance (the engine's one);
// tests may build their own instances. The event handler is copied.
//
//   AudioDriverClient& c = AudioDriverClient::get();
//   if (c.start(true)) c.listenOnEvent([](const ipc::Event& e) { if (e.type == ipc::kEventHostDied) ...; });
//   ...
//   c.stop();
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/IpcChannel.h"
#include "device/IpcListener.h"
#include "device/IpcProtocol.h"

class AudioDriverClient {
public:
    // Longest log message joined from chunks (bytes); a longer one is dropped.
    static constexpr std::size_t kMaxJoinedLog = 64 * 1024;
    // ms a command send waits for a free slot.
    static constexpr uint32_t kSendTimeoutMs = 1000;

    static AudioDriverClient& get();

    AudioDriverClient();
    ~AudioDriverClient();
    AudioDriverClient(const AudioDriverClient&) = delete;
    AudioDriverClient& operator=(const AudioDriverClient&) = delete;

    // log: also open the log channel and pass "LOG=1" to the host. true when
    // the host was started and InitClient queued (or already running).
    bool start(bool log);
    void stop();

    // Installs handler(const ipc::Event&) and starts reading events; false
    // (nothing installed) without an event channel.
    template <typename F>
    bool listenOnEvent(F&& handler) {
        std::shared_ptr<ipc::EventChannel> ch = eventChannel();
        if (!ch) return false;
        {
            std::lock_guard<std::recursive_mutex> g(m_Lock);
            std::function<void(const ipc::Event&)> cb(std::forward<F>(handler));
            m_EventCallback.swap(cb);
        }
        m_EventListener.listen(ch, [this](ipc::EventPacket& p) { onEventPacket(p); }, ipc::kWaitForever);
        return true;
    }

    // fill(ipc::Command&) writes the payload in place. tag is unused.
    template <typename F>
    bool sendCommand(const std::string& tag, F&& fill) {
        (void)tag;
        std::shared_ptr<ipc::CommandChannel> ch = commandChannel();
        if (!ch) return false;
        return ch->send([&fill](ipc::CommandPacket& p) { fill(p.payload); }, false, kSendTimeoutMs);
    }

    void OnInitConfirm(const ipc::Version& version, ipc::Error error, unsigned pid, unsigned count);
    // level: any; clamped to 1..4. text: a 0-terminated text.
    void onHostLog(int level, const char* text);
    // message: an i32 level, then the text; its last byte is overwritten
    // with 0. length: bytes of message.
    void onHostLog(char* message, std::size_t length);
    void onHostLogChunk(const ipc::LogChunk& chunk);
    void onHostDied();
    // The event listener's handler of one packet (public for the fuzz
    // driver): bounds the host log length in the slot, then acts by type.
    void onEventPacket(ipc::EventPacket& packet);

    // The host program to start; empty (the default) uses the candidates
    // beside the engine's module. An absolute path.
    void SetHostPath(const std::string& path);
    // The command and log channels' names for the next start; empty keeps
    // or restores the default ("orvh_cmd_1", "orvh_log_1").
    void SetChannelNames(const std::string& command, const std::string& log);
    std::string CommandChannelName() const;
    std::string LogChannelName() const;
    // The host's arguments for a full start: "CID=<ipc id>", "LOG=1" or an
    // empty text, then "--cmd-channel" and "--log-channel" with their names
    // for the channels whose names are not the defaults.
    static std::vector<std::string> HostArguments(const std::string& ipcId, bool log, const std::string& command,
                                                  const std::string& logChannel);

    uint64_t ClientId() const { return m_nClientId.load(); }
    uint32_t LaunchCount() const { return m_nLaunchCount.load(); }
    bool Inited() const { return m_bInited.load(); }
    bool Stopped() const { return m_bStopped.load(); }
    // The host started by the current start is running (not yet reaped).
    bool HostRunning() const { return m_bHostRunning.load(); }
    pid_t HostPid() const { return m_HostPid.load(); }
    // Host processes started so far (start and stop's second start).
    uint32_t HostLaunches() const { return m_nHostLaunches.load(); }
    // An InitConfirm arrived for the current client id.
    bool HostConfirmed() const { return m_bConfirmed.load(); }
    static std::string EventChannelName(uint64_t client_id);
    std::string getAudioDriverHostFileName() const;

private:
    bool init(bool log);
    bool openChannels(const std::string& ipcId, bool log, const std::string& command, const std::string& logChannel);
    void closeChannels();
    void onHostExit(pid_t pid);
    std::shared_ptr<ipc::CommandChannel> commandChannel() const;
    std::shared_ptr<ipc::EventChannel> eventChannel() const;

    mutable std::mutex m_ChannelLock;  // the three pointers; held only to copy or swap them
    std::shared_ptr<ipc::CommandChannel> m_pCmdChannel;
    std::shared_ptr<ipc::EventChannel> m_pEventChannel;
    std::shared_ptr<ipc::LogChannel> m_pLogChannel;
    ipc::listener m_EventListener;
    ipc::listener m_LogListener;
    std::atomic<bool> m_bInited{false};
    std::atomic<bool> m_bStopped{false};
    std::atomic<uint32_t> m_nLaunchCount{0};
    std::atomic<uint64_t> m_nClientId{0};
    std::function<void(const ipc::Event&)> m_EventCallback;  // under m_Lock
    std::vector<uint8_t> m_LogBuffer;                         // log listener thread only
    bool m_bDroppingLog = false;                              // log listener thread only
    std::recursive_mutex m_Lock;

    mutable std::mutex m_PathLock;  // the host path and the two channel names
    std::string m_HostPathSetting;
    std::string m_CommandName = ipc::kCommandChannelName;
    std::string m_LogName = ipc::kLogChannelName;
    std::string m_LaunchedPath;  // under m_Lock
    std::atomic<bool> m_bHostRunning{false};
    std::atomic<pid_t> m_HostPid{-1};
    std::vector<uint64_t> m_Watches;  // reaper watches that call back here; under m_ChannelLock
    std::atomic<uint32_t> m_nHostLaunches{0};
    std::atomic<bool> m_bConfirmed{false};
};
