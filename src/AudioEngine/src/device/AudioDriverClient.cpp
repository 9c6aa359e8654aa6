/*
 * Runs one session with the driver host at a time: start picks a client id, opens the channels,
 * launches the host and queues the first command; stop ends this and lets another start follow.
 * Commands go out through a copied channel pointer, while events and log chunks come in on
 * listener threads and the host's exit is reported by the child reaper. m_ChannelLock guards the
 * channel pointers, m_PathLock the path and name settings, and m_Lock the event callback and the
 * launched path. listenOnEvent has to follow start, because it needs the event channel opened
 * there.
 */
#include "device/AudioDriverClient.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include <unistd.h>

#include "device/ChildReaper.h"
#include "device/ProcessLaunch.h"
#include "foundation/AeTrace.h"
#include "moru/MrSystem.h"

namespace {

using ull = unsigned long long;

std::string Decimal(uint64_t v) { return std::to_string(v); }

// The value is copied bytewise because it may lie at any address in a log message. It is taken in
// the machine's own byte order, which the host must share.
int32_t ReadI32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

AudioDriverClient& AudioDriverClient::get() {
    static AudioDriverClient instance;
    return instance;
}

AudioDriverClient::AudioDriverClient() {
    // The reaper must outlive every client (static destruction runs in
    // reverse order of construction).
    ChildReaper::Instance();
}

// The listeners stop first because their handlers use this object's members. The reaper's watches
// call back here too, so each one is forgotten before the members go.
AudioDriverClient::~AudioDriverClient() {
    m_EventListener.stop();
    m_LogListener.stop();
    std::vector<uint64_t> watches;
    {
        std::lock_guard<std::mutex> g(m_ChannelLock);
        watches.swap(m_Watches);
        m_pCmdChannel.reset();
        m_pEventChannel.reset();
        m_pLogChannel.reset();
    }
    for (uint64_t w : watches) ChildReaper::Instance().Forget(w);
}

std::string AudioDriverClient::EventChannelName(uint64_t client_id) {
    return Decimal(client_id) + ipc::kEventChannelSuffix;
}

// Returns a copy of the shared pointer, so a sender's channel object lives on even if
// closeChannels clears the member meanwhile. It is null when no channel is open.
std::shared_ptr<ipc::CommandChannel> AudioDriverClient::commandChannel() const {
    std::lock_guard<std::mutex> g(m_ChannelLock);
    return m_pCmdChannel;
}

std::shared_ptr<ipc::EventChannel> AudioDriverClient::eventChannel() const {
    std::lock_guard<std::mutex> g(m_ChannelLock);
    return m_pEventChannel;
}

void AudioDriverClient::SetHostPath(const std::string& path) {
    std::lock_guard<std::mutex> g(m_PathLock);
    m_HostPathSetting = path;
}

void AudioDriverClient::SetChannelNames(const std::string& command, const std::string& log) {
    std::lock_guard<std::mutex> g(m_PathLock);
    m_CommandName = command.empty() ? ipc::kCommandChannelName : command;
    m_LogName = log.empty() ? ipc::kLogChannelName : log;
}

std::string AudioDriverClient::CommandChannelName() const {
    std::lock_guard<std::mutex> g(m_PathLock);
    return m_CommandName;
}

std::string AudioDriverClient::LogChannelName() const {
    std::lock_guard<std::mutex> g(m_PathLock);
    return m_LogName;
}

// The second argument is present even without log, as an empty text, so the first two positions
// are fixed. For id 17 without log, the command name "a" and the default log name, the list is
// CID=17, an empty text, --cmd-channel, a.
std::vector<std::string> AudioDriverClient::HostArguments(const std::string& ipcId, bool log,
                                                          const std::string& command,
                                                          const std::string& logChannel) {
    std::vector<std::string> args{"CID=" + ipcId, log ? "LOG=1" : ""};
    if (command != ipc::kCommandChannelName) args.insert(args.end(), {"--cmd-channel", command});
    if (logChannel != ipc::kLogChannelName) args.insert(args.end(), {"--log-channel", logChannel});
    return args;
}

// A start after a successful one launches nothing and returns true. m_bStopped is cleared only
// when init succeeds, so a failed start after a stop still counts as stopped.
bool AudioDriverClient::start(bool log) {
    DriverLinkConsoleLine("+++++ AudioDriverClient::start, log=%d, init=%d, stopped=%d\n", log ? 1 : 0,
                          m_bInited.load() ? 1 : 0, m_bStopped.load() ? 1 : 0);
    bool ok = init(log);
    if (ok) m_bStopped.store(false);
    return ok;
}

bool AudioDriverClient::init(bool log) {
    if (m_bInited.load()) return true;
    uint32_t count = m_nLaunchCount.fetch_add(1) + 1;
    // Process 500 on its second launch gets 500 * 4294967296 + 2 = 2147483648002. The upper half
    // keeps processes apart, the lower half the starts within one; failed starts use up a number
    // too.
    uint64_t cid = (static_cast<uint64_t>(MrGetProcessID()) << 32) | count;
    m_nClientId.store(cid);
    m_bConfirmed.store(false);
    std::string ipcId = Decimal(cid);
    QIXAE_TRACE(2, "AudioDriverClient::init, ipc_id=" << ipcId << ", cid=" << static_cast<ull>(cid));
    DriverLinkConsoleLine("+++++ AudioDriverClient::init, cid=%llu\n", static_cast<ull>(cid));

    // One reading of the names for the channels and the host's arguments.
    const std::string cmdName = CommandChannelName(), logName = LogChannelName();
    if (!openChannels(ipcId, log, cmdName, logName)) {
        DriverLinkConsoleLine("+++++ AudioDriverClient::init, failed to open IPC channels, cid=%llu\n",
                              static_cast<ull>(cid));
        return false;
    }

    std::string hostPath = getAudioDriverHostFileName();
    const std::vector<std::string> args = HostArguments(ipcId, log, cmdName, logName);
    LaunchedProcess launched;
    bool ok = LaunchProcessWatched(
        hostPath, args, [this](pid_t pid, int) { onHostExit(pid); }, &launched, nullptr);
    if (ok) {
        m_HostPid.store(launched.pid);
        m_bHostRunning.store(true);
        m_nHostLaunches.fetch_add(1);
        {
            std::lock_guard<std::mutex> g(m_ChannelLock);
            // Watches gather over restarts, one per launch here, and are given up only in the
            // destructor. The exit of an older host can therefore still arrive during a later
            // session; onHostExit sorts it out by pid.
            m_Watches.push_back(launched.watch);
        }
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_LaunchedPath = hostPath;
    }
    m_bInited.store(ok);
    char shown[512];
    tav_get_filepath_trace(hostPath.c_str(), shown, sizeof shown);
    QIXAE_TRACE(2, "AudioDriverClient::init, LaunchProcess, result=" << ok << ", cid=" << static_cast<ull>(cid)
                                                                      << ", host=" << shown);
    DriverLinkConsoleLine("+++++ AudioDriverClient::init, LaunchProcess, result=%d, cid=%llu, host=%s\n", ok ? 1 : 0,
                          static_cast<ull>(cid), shown);

    if (ok) {
        bool sent = sendCommand("", [cid](ipc::Command& c) {
            c.type = ipc::kCommandInitClient;
            c.client_id = cid;
            c.value = 1;
        });
        if (!sent) {
            QIXAE_TRACE(0, "AudioDriverClient::init, failed to send InitClinet command");
            DriverLinkConsoleLine("+++++ AudioDriverClient::init, failed to send InitClinet command\n");
            // The launch result has already set m_bInited to true, so it must be taken back here,
            // or the next start would return true at once without any channels.
            m_bInited.store(false);
            closeChannels();
        }
    } else {
        closeChannels();
    }
    return m_bInited.load();
}

// The command and event channels are required, the log channel is not: without it the client
// carries on and just has no log chunks to read. Each pointer is stored only after its channel is
// open and its ownership is set.
bool AudioDriverClient::openChannels(const std::string& ipcId, bool log, const std::string& command,
                                     const std::string& logChannel) {
    const ull cid = static_cast<ull>(m_nClientId.load());
    std::string why;
    auto cmd = ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>(command, ipc::kWriter, &why);
    if (!cmd) {
        QIXAE_TRACE(0, "AudioDriverClient::openChannels, failed to open CMD channel! cid=" << cid << ", reason="
                                                                                            << why);
        return false;
    }
    cmd->set_owner(false);
    {
        std::lock_guard<std::mutex> g(m_ChannelLock);
        m_pCmdChannel = cmd;
    }
    auto ev = ipc::make_channel<ipc::EventPacket, ipc::kEventSlots>(ipcId + ipc::kEventChannelSuffix, ipc::kReader,
                                                                     &why);
    if (!ev) {
        QIXAE_TRACE(0, "AudioDriverClient::openChannels, failed to open EVENT channel! cid=" << cid << ", reason="
                                                                                              << why);
        return false;
    }
    // The event channel's name contains the client id, so it belongs to this session and is owned
    // here. The command and log names carry no id and can be shared, so those channels are not
    // owned.
    ev->set_owner(true);
    {
        std::lock_guard<std::mutex> g(m_ChannelLock);
        m_pEventChannel = ev;
    }
    if (!log) return true;
    auto lg = ipc::make_channel<ipc::LogPacket, ipc::kLogSlots>(logChannel, ipc::kReader, &why);
    if (!lg) {
        QIXAE_TRACE(1, "AudioDriverClient::openChannels, failed to open LOG channel! cid=" << cid << ", reason="
                                                                                            << why);
        return true;
    }
    lg->set_owner(false);
    {
        std::lock_guard<std::mutex> g(m_ChannelLock);
        m_pLogChannel = lg;
    }
    // No lock guards these two fields: they are reset before listen hands them to the listener
    // thread. Without the reset, an unfinished message from an earlier session could be joined to
    // a new one.
    m_LogBuffer.clear();
    m_bDroppingLog = false;
    m_LogListener.listen(lg, [this](ipc::LogPacket& p) { onHostLogChunk(p.payload); }, ipc::kWaitForever);
    return true;
}

void AudioDriverClient::closeChannels() {
    const ull cid = static_cast<ull>(m_nClientId.load());
    DriverLinkConsoleLine("+++++ AudioDriverClient::closeChannels, cid=%llu\n", cid);
    // The listeners are stopped before the channels they read are taken away and closed.
    m_EventListener.stop();
    m_LogListener.stop();
    std::shared_ptr<ipc::channel_base> chans[3];
    {
        std::lock_guard<std::mutex> g(m_ChannelLock);
        chans[0] = std::move(m_pCmdChannel);
        chans[1] = std::move(m_pEventChannel);
        chans[2] = std::move(m_pLogChannel);
        m_pCmdChannel.reset();
        m_pEventChannel.reset();
        m_pLogChannel.reset();
    }
    // A send still waiting on another thread holds its own pointer; the
    // stop wakes it and the last holder closes the channel.
    for (auto& c : chans) {
        if (c) c->stop();
        c.reset();
    }
    DriverLinkConsoleLine("+++++ AudioDriverClient::closeChannels, done, cid=%llu\n", cid);
}

std::string AudioDriverClient::getAudioDriverHostFileName() const {
    {
        std::lock_guard<std::mutex> g(m_PathLock);
        if (!m_HostPathSetting.empty()) return m_HostPathSetting;
    }
    char folder[2048];
    // The address of the static instance shows which module this code was loaded from, so the host
    // is looked for beside that module, which need not be the main program.
    if (tav_get_module_path(static_cast<const void*>(&get()), folder, sizeof folder) != 0) return "";
    const std::string dir(folder);
    const std::string candidates[] = {dir + "/../Helpers/orvhost.app/Contents/MacOS/orvhost",
                                      dir + "/../MacOS/orvhost", dir + "/orvhost.app/Contents/MacOS/orvhost"};
    for (int i = 0; i < 2; ++i) {
        if (access(candidates[i].c_str(), F_OK) == 0) return candidates[i];
    }
    // The last one is taken as it is; the launch checks it like any other.
    return candidates[2];
}

void AudioDriverClient::stop() {
    const ull cid = static_cast<ull>(m_nClientId.load());
    QIXAE_TRACE(2, "AudioDriverClient::stop, cid=" << cid);
    DriverLinkConsoleLine("+++++ AudioDriverClient::stop, cid=%llu, stopped=%d\n", cid, m_bStopped.load() ? 1 : 0);
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Set before anything is shut down, so that a host exit from here on is not reported to the
    // handler as a death.
    m_bStopped.store(true);
    // The second start tells a running host that this client is gone; a
    // host that is not running is not started just for that.
    if (m_bHostRunning.load() && !m_LaunchedPath.empty()) {
        if (LaunchProcess(m_LaunchedPath, {"CID=" + Decimal(cid)})) m_nHostLaunches.fetch_add(1);
    }
    if (commandChannel()) {
        sendCommand("", [cid](ipc::Command& c) {
            c.type = ipc::kCommandClientLeaving;
            c.client_id = cid;
        });
    }
    m_bInited.store(false);
    closeChannels();
    m_EventCallback = nullptr;
    DriverLinkConsoleLine("+++++ AudioDriverClient::stop, done, cid=%llu\n", cid);
}

void AudioDriverClient::onEventPacket(ipc::EventPacket& packet) {
    // The slot is copied once and the type is judged on that copy, since the slot itself lies in
    // memory shared with the host.
    const ipc::Event ev = ipc::ReadSlot<ipc::Event>(packet);
    switch (ev.type) {
        case ipc::kEventKeepAlive: {
            const uint64_t cid = m_nClientId.load();
            // The answer is sent from the listener's own thread, so a full command channel can
            // hold up later events for up to kSendTimeoutMs.
            sendCommand("", [cid](ipc::Command& c) {
                c.type = ipc::kCommandKeepAliveAnswer;
                c.client_id = cid;
            });
            break;
        }
        case ipc::kEventHostLog: {
            std::size_t n = ev.log.length;
            // A length of kLogTextField or more would leave no room for a terminator in the field,
            // so it is cut to kMaxLogText, in the slot as well.
            if (n >= ipc::kLogTextField) {
                n = ipc::kMaxLogText;
                packet.payload.log.length = static_cast<uint16_t>(n);
            }
            char text[ipc::kLogTextField + 1];
            std::memcpy(text, ev.log.text, n);
            text[n] = '\0';
            onHostLog(ev.log.level, text);
            break;
        }
        case ipc::kEventInitConfirm:
            OnInitConfirm(ev.confirm.version, ev.confirm.error, ev.confirm.pid, ev.confirm.count);
            break;
        default:
            break;
    }
}

void AudioDriverClient::OnInitConfirm(const ipc::Version& version, ipc::Error error, unsigned pid, unsigned count) {
    const ull cid = static_cast<ull>(m_nClientId.load());
    m_bConfirmed.store(true);
    QIXAE_TRACE(2, "AudioDriverClient::OnInitConfirm, err=" << static_cast<unsigned>(error) << ", pid=" << pid
                                                            << ", cnt=" << count << ", ver=" << version.part[0] << "."
                                                            << version.part[1] << "." << version.part[2] << "."
                                                            << version.part[3] << ", cid=" << cid);
    DriverLinkConsoleLine("+++++ AudioDriverClient::OnInitConfirm, pid=%u, cnt=%u, cid=%llu\n", pid, count, cid);
}

void AudioDriverClient::onHostLog(int level, const char* text) {
    if (text == nullptr) return;
    // Level 0 becomes 1 and 9 becomes 4. The mask is tested after the clamp, so with a mask of 2 a
    // host level of 9 counts as 4 and is dropped.
    level = std::min(std::max(level, 1), 4);
    if (get_external_trace_mask() < level) return;
    // The host chooses neither the severity nor the shape of our lines.
    char clean[ipc::kLogTextField];
    std::size_t n = 0;
    // Control characters are left out, not replaced: "a", tab, "b", newline becomes "ab", which
    // stays on one trace line. Bytes from 0x80 up are kept, so UTF-8 text survives. The bound
    // relies on kMaxLogText being below kLogTextField, which leaves room for the terminator.
    for (const char* p = text; *p != '\0' && n < ipc::kMaxLogText; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7f) clean[n++] = static_cast<char>(c);
    }
    clean[n] = '\0';
    QIXAE_TRACE(level, "[host]" << clean);
}

void AudioDriverClient::onHostLog(char* message, std::size_t length) {
    if (message == nullptr || length < 5) return;
    message[length - 1] = '\0';
    onHostLog(ReadI32(message), message + 4);
}

void AudioDriverClient::onHostLogChunk(const ipc::LogChunk& chunk) {
    const ull cid = static_cast<ull>(m_nClientId.load());
    DriverLinkConsoleLine("+++++ AudioDriverClient::onHostLogChunk, cid=%llu\n", cid);
    // A private copy: the host cannot change the bytes while we parse them.
    ipc::LogChunk c;
    std::memcpy(&c, &chunk, sizeof c);
    // The length comes from the host and is capped before use. When n equals kMaxData the
    // terminator goes to data[kMaxData], so the array must be at least one byte longer than that.
    const std::size_t n = std::min<std::size_t>(c.length, ipc::LogChunk::kMaxData);
    c.data[n] = 0;
    const bool first = (c.flags & ipc::kChunkFirst) != 0;
    const bool last = (c.flags & ipc::kChunkLast) != 0;
    if (first && last) {
        if (n >= 4) onHostLog(ReadI32(c.data), reinterpret_cast<const char*>(c.data + 4));
        m_LogBuffer.clear();
        m_bDroppingLog = false;
    } else if (first) {
        m_LogBuffer.assign(c.data, c.data + n);
        m_bDroppingLog = false;
    } else if (!m_bDroppingLog) {
        // With 65530 bytes held and 10 arriving, 65540 passes the limit of 65536 and the whole
        // message is dropped. m_bDroppingLog then swallows its remaining chunks, unless this one
        // was already the last.
        if (m_LogBuffer.size() + n > kMaxJoinedLog) {
            QIXAE_TRACE(1, "AudioDriverClient::onHostLogChunk, host log message longer than "
                               << static_cast<unsigned>(kMaxJoinedLog) << " bytes dropped, cid=" << cid);
            m_LogBuffer.clear();
            m_LogBuffer.shrink_to_fit();
            m_bDroppingLog = !last;
        } else {
            m_LogBuffer.insert(m_LogBuffer.end(), c.data, c.data + n);
            if (last) {
                // For a joined message of 6 bytes the added 0 makes the size 7; 6 passes the test,
                // and index 5, the message's own last byte, becomes 0. The onHostLog overload with
                // a length treats its buffer the same way.
                m_LogBuffer.push_back(0);
                if (m_LogBuffer.size() - 1 >= 5) {
                    m_LogBuffer[m_LogBuffer.size() - 2] = 0;
                    onHostLog(ReadI32(m_LogBuffer.data()), reinterpret_cast<const char*>(m_LogBuffer.data() + 4));
                }
                m_LogBuffer.clear();
            }
        }
    } else if (last) {
        m_bDroppingLog = false;  // the end of the dropped message
    }
    DriverLinkConsoleLine("+++++ AudioDriverClient::onHostLogChunk, done, cid=%llu\n", cid);
}

void AudioDriverClient::onHostExit(pid_t pid) {
    if (pid != m_HostPid.load()) return;
    m_bHostRunning.store(false);
    QIXAE_TRACE(1, "AudioDriverClient::onHostExit, the host exited, pid=" << static_cast<int>(pid)
                                                                            << ", cid=" << static_cast<ull>(m_nClientId.load()));
    onHostDied();
}

void AudioDriverClient::onHostDied() {
    // This first test lets the reaper thread leave without waiting for m_Lock while stop holds it.
    // The second one is needed because stop may have run while this thread waited.
    if (m_bStopped.load()) return;
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (m_bStopped.load() || !m_EventCallback) return;
    ipc::Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = ipc::kEventHostDied;
    // The handler runs with m_Lock held, so a stop on another thread waits until it returns.
    m_EventCallback(ev);
}
