#pragma once
// A thread ("vaz-ipc") that reads one channel until it is stopped.
//
// Rules:
//  1. listen and stop: the owning control thread (never the listener thread
//     itself). listen stops an earlier run first.
//  2. The handler runs on the listener thread, one packet at a time, with the
//     slot in neither list; it must copy what it keeps.
//  3. stop stops the channel (waking its waits), joins the thread and drops
//     the listener's hold on the channel. It returns within one wait step
//     (100 ms) plus the running handler. The destructor stops.
//  4. A receive that fails because the channel is stopped or closed ends the
//     thread (no spinning on a dead channel).
//
//   ipc::listener l;
//   l.listen(eventChannel, [](ipc::EventPacket& p) { ... }, ipc::kWaitForever);
//   ...
//   l.stop();
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "device/IpcChannel.h"

namespace ipc {

class listener {
public:
    listener() = default;
    ~listener() { stop(); }
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;

    // timeout: ms per receive, or kWaitForever. An empty channel pointer
    // starts nothing.
    template <typename T, uint32_t N, typename F>
    void listen(std::shared_ptr<channel<T, N>> ch, F handler, uint32_t timeout) {
        channel<T, N>* raw = ch.get();
        start(std::move(ch), [raw, handler, timeout]() mutable { return raw->receive(handler, timeout); });
    }
    void stop();
    bool running() const { return m_pChannel != nullptr; }

private:
    void start(std::shared_ptr<channel_base> ch, std::function<bool()> once);

    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
    std::shared_ptr<channel_base> m_pChannel;
};

}  // namespace ipc
