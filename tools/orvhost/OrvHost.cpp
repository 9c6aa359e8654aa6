#include "OrvHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <thread>

#include <semaphore.h>
#include <unistd.h>

namespace {

bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// A channel name as a command line may carry it: 1..64 letters, digits, '_'
// and '-' (the suffixes and the leading '/' are added by the channel).
bool ChannelName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

bool ParseOrvHostOptions(const std::vector<std::string>& args, const std::string& env_options, OrvHostOptions* out,
                         std::string* error) {
    OrvHostOptions o;
    std::vector<std::string> opts;
    std::size_t i = 0;
    if (i < args.size() && args[i].rfind("CID=", 0) == 0) {
        if (!ParseUnsigned(args[i].substr(4), UINT64_MAX, &o.client_id)) {
            *error = "bad client id";
            return false;
        }
        o.has_client_id = true;
        ++i;
        if (i < args.size() && (args[i].empty() || args[i] == "LOG=1")) {
            o.log = args[i] == "LOG=1";
            ++i;
        } else if (i == args.size()) {
            o.farewell = true;
        }
    }
    for (; i < args.size(); ++i) opts.push_back(args[i]);
    std::istringstream env(env_options);
    for (std::string w; env >> w;) opts.push_back(w);
    for (std::size_t k = 0; k < opts.size(); ++k) {
        const std::string& a = opts[k];
        auto number = [&](uint64_t lo, uint64_t hi, uint32_t* dst) {
            uint64_t v = 0;
            if (k + 1 >= opts.size() || !ParseUnsigned(opts[k + 1], hi, &v) || v < lo) {
                *error = "bad value for " + a;
                return false;
            }
            *dst = static_cast<uint32_t>(v);
            ++k;
            return true;
        };
        if (a == "--keepalive-ms") {
            if (!number(10, 60000, &o.keepalive_ms)) return false;
        } else if (a == "--exit-after") {
            if (!number(1, 1000000, &o.exit_after)) return false;
        } else if (a == "--max-life-ms") {
            if (!number(1, 3600000, &o.max_life_ms)) return false;
        } else if (a == "--hang") {
            o.hang = true;
        } else if (a == "--garbage") {
            o.garbage = true;
        } else if (a == "--long-log") {
            o.long_log = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--cmd-channel" || a == "--log-channel") {
            if (k + 1 >= opts.size() || !ChannelName(opts[k + 1])) {
                *error = "bad value for " + a;
                return false;
            }
            (a == "--cmd-channel" ? o.cmd_channel : o.log_channel) = opts[++k];
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    if (!o.has_client_id) {
        *error = "usage: orvhost CID=<client id> [LOG=1|\"\"] [options]";
        return false;
    }
    *out = o;
    return true;
}

void OrvHost::Log(int level, const std::string& text) {
    // As a host log event ...
    if (m_event) {
        m_event->send(
            [&](ipc::EventPacket& p) {
                p.payload.type = ipc::kEventHostLog;
                p.payload.log.level = level;
                std::size_t n = std::min(text.size(), ipc::kMaxLogText);
                p.payload.log.length = static_cast<uint16_t>(n);
                std::memcpy(p.payload.log.text, text.data(), n);
                p.payload.log.text[n] = '\0';
            },
            false, 1000);
    }
    // ... and on the log channel.
    SendChunks(level, "log: " + text);
}

void OrvHost::SendChunks(int level, const std::string& text) {
    std::lock_guard<std::mutex> g(m_logLock);
    SendChunksLocked(level, text);
}

void OrvHost::SendChunksLocked(int level, const std::string& text) {
    if (!m_log) return;
    std::string message(4, '\0');
    std::memcpy(&message[0], &level, 4);
    message += text;
    message.push_back('\0');
    const std::size_t step = ipc::LogChunk::kMaxData;
    for (std::size_t off = 0; off < message.size(); off += step) {
        std::size_t n = std::min(step, message.size() - off);
        uint8_t flags = 0;
        if (off == 0) flags |= ipc::kChunkFirst;
        if (off + n == message.size()) flags |= ipc::kChunkLast;
        m_log->send(
            [&](ipc::LogPacket& p) {
                p.payload.flags = flags;
                p.payload.length = static_cast<uint32_t>(n);
                std::memcpy(p.payload.data, message.data() + off, n);
                p.payload.data[n] = 0;
            },
            false, 1000);
    }
}

void OrvHost::OnCommand(const ipc::CommandPacket& packet) {
    const ipc::Command c = ipc::ReadSlot<ipc::Command>(packet);
    if (c.client_id != m_opt.client_id) return;  // a stale command of an earlier client
    switch (c.type) {
        case ipc::kCommandInitClient: {
            uint32_t n = m_inits.fetch_add(1) + 1;
            if (m_event) {
                m_event->send(
                    [&](ipc::EventPacket& p) {
                        p.payload.type = ipc::kEventInitConfirm;
                        p.payload.confirm.version = ipc::Version{{1, 0, 0, 0}};
                        p.payload.confirm.error = 0;
                        p.payload.confirm.pid = static_cast<uint32_t>(getpid());
                        p.payload.confirm.count = n;
                    },
                    false, 1000);
            }
            Log(2, "InitClient, value=" + std::to_string(c.value) + ", count=" + std::to_string(n));
            break;
        }
        case ipc::kCommandKeepAliveAnswer: {
            uint32_t n = m_answers.fetch_add(1) + 1;
            Log(3, "keep-alive answer " + std::to_string(n));
            break;
        }
        case ipc::kCommandClientLeaving:
            Log(2, "client leaving");
            m_leave.store(true);
            break;
        default:
            Log(1, "unknown command " + std::to_string(c.type));
            break;
    }
}

void OrvHost::SendGarbage() {
    if (!m_event) return;
    // A host log line longer than its field, without a terminator.
    m_event->send(
        [](ipc::EventPacket& p) {
            p.payload.type = ipc::kEventHostLog;
            p.payload.log.level = 2;
            p.payload.log.length = 0xFFFF;
            std::memset(p.payload.log.text, 'A', sizeof p.payload.log.text);
        },
        false, 1000);
    // Unknown types and the client-internal "host died".
    for (uint32_t t : {1u, static_cast<uint32_t>(ipc::kEventHostDied), 0xFFFFFFFFu}) {
        m_event->send([t](ipc::EventPacket& p) { std::memset(&p.payload, 0xEE, sizeof p.payload); p.payload.type = t; },
                      false, 1000);
    }
    // A forging attempt: control characters and a level out of range.
    m_event->send(
        [](ipc::EventPacket& p) {
            const char text[] = "forged\n[host] line\x1b[31m end";
            p.payload.type = ipc::kEventHostLog;
            p.payload.log.level = -7;
            p.payload.log.length = sizeof text - 1;
            std::memcpy(p.payload.log.text, text, sizeof text);
        },
        false, 1000);
    if (m_log) {
        std::lock_guard<std::mutex> g(m_logLock);
        // A chunk whose length runs far past its field.
        m_log->send(
            [](ipc::LogPacket& p) {
                p.payload.flags = ipc::kChunkFirst | ipc::kChunkLast;
                p.payload.length = 0xFFFFFFFFu;
                std::memset(p.payload.data, 'B', sizeof p.payload.data);
                std::memcpy(p.payload.data, "\x02\0\0\0", 4);
            },
            false, 1000);
        // A message that never ends: middle chunks past the joining limit.
        for (int i = 0; i < 150; ++i) {
            m_log->send(
                [](ipc::LogPacket& p) {
                    p.payload.flags = 0;
                    p.payload.length = ipc::LogChunk::kMaxData;
                    std::memset(p.payload.data, 'C', sizeof p.payload.data);
                },
                false, 1000);
        }
        m_log->send(
            [](ipc::LogPacket& p) {
                p.payload.flags = ipc::kChunkLast;
                p.payload.length = 3;
                std::memcpy(p.payload.data, "CC", 3);
            },
            false, 1000);
        SendChunksLocked(2, "after garbage chunks");
    }
    // Finally the lists themselves: a head far out of range.
    // Once the client has read the events above.
    ipc::ring& r = m_event->ring_for_test();
    for (int i = 0; i < 1000 && r.Attached() && r.Head(ipc::ring::kFilled) != -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r.Attached()) {
        // Filled head and tail: our own later appends see the bad tail and
        // stop, so the bad head stays for the client to find.
        r.PokeWord(16, 12345);
        r.PokeWord(12, 12345);
        sem_t* s = sem_open((m_event->name() + ipc::kFilledSemSuffix).c_str(), 0);
        if (s != SEM_FAILED) {
            sem_post(s);
            sem_close(s);
        }
    }
    SendChunks(2, "garbage done");
}

int OrvHost::Run() {
    if (m_opt.farewell) return 0;
    const std::string eventName = std::to_string(m_opt.client_id) + ipc::kEventChannelSuffix;
    std::string why;
    m_event = ipc::make_channel<ipc::EventPacket, ipc::kEventSlots>(eventName, ipc::kWriter, &why);
    if (!m_event) {
        std::fprintf(stderr, "orvhost: cannot open %s: %s\n", eventName.c_str(), why.c_str());
        return 2;
    }
    m_event->set_owner(false);  // the client's
    m_cmd = ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>(m_opt.cmd_channel, ipc::kReader, &why);
    if (!m_cmd) {
        std::fprintf(stderr, "orvhost: cannot open %s: %s\n", m_opt.cmd_channel.c_str(), why.c_str());
        return 2;
    }
    m_cmd->set_owner(false);
    if (m_opt.log) {
        m_log = ipc::make_channel<ipc::LogPacket, ipc::kLogSlots>(m_opt.log_channel, ipc::kWriter, &why);
        if (m_log) m_log->set_owner(false);
    }

    const auto begin = std::chrono::steady_clock::now();
    auto alive_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    };
    if (m_opt.hang) {
        while (alive_ms() < m_opt.max_life_ms) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 3;
    }
    m_cmdListener.listen(m_cmd, [this](ipc::CommandPacket& p) { OnCommand(p); }, 100);
    if (m_opt.long_log) SendChunks(2, std::string(600, 'L') + std::string(595, 'M') + "END");
    if (m_opt.garbage) SendGarbage();

    uint32_t sent = 0;
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_opt.keepalive_ms);
    int code = 3;
    while (alive_ms() < m_opt.max_life_ms) {
        if (m_leave.load()) {
            code = 0;
            break;
        }
        if (std::chrono::steady_clock::now() >= next) {
            m_event->send([](ipc::EventPacket& p) { p.payload.type = ipc::kEventKeepAlive; }, false, 1000);
            next += std::chrono::milliseconds(m_opt.keepalive_ms);
            if (m_opt.exit_after != 0 && ++sent >= m_opt.exit_after) {
                code = 0;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_cmdListener.stop();
    return code;
}
