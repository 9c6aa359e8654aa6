#pragma once
// A one-way packet channel between two processes: a shared region of N
// fixed-size slots in a free and a filled list (IpcRing.h) and two named
// semaphores, "<name>_evt_avl" (a slot came free) and "<name>_evt_fld" (a
// packet was filled). The writer fills free slots in place; the reader hands
// each filled slot to a handler and frees it.
//
// Rules:
//  1. open, close and set_owner: the owning control thread. send (writer)
//     and receive (reader) may come from several threads of this process;
//     the channel runs one at a time. stop: any thread, also while another
//     one waits inside send or receive.
//  2. Everything in the region can be changed by the peer at any time: list
//     indices are checked on every read (a bad one marks the channel
//     corrupt for good: it is then treated as empty, never trusted again,
//     and reported once at level 0); payloads are the handler's to copy and
//     bound (ipc::ReadSlot).
//  3. Waits are bounded by their timeout over the whole call (ms; kWaitForever
//     waits in 100 ms steps that look at the stop flag, so a peer that eats
//     the wake-up posts cannot keep stop from ending a wait). Nothing spins.
//  4. The region and the semaphores are owner-only (0600). With the owner
//     flag set (the default), close removes their names.
//  5. send and receive block; they are not for real-time threads.
//
// Ownership: make_channel hands out a shared pointer (empty when open
// failed); the last holder closes the channel. A handler's slot reference is
// valid only during the call.
//
//   auto ch = ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>("orvh_cmd_1", ipc::kWriter);
//   ch->send([&](ipc::CommandPacket& p) { p.payload.type = ipc::kCommandInitClient; }, false, 1000);
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "device/IpcProtocol.h"
#include "device/IpcRing.h"
#include "device/IpcSemaphore.h"
#include "device/IpcSharedRegion.h"

namespace ipc {

enum Role : uint32_t { kReader = 0, kWriter = 1 };

class channel_base {
public:
    using FillFn = void (*)(void* context, uint8_t* packet);
    using HandleFn = void (*)(void* context, uint8_t* packet);

    channel_base(Role role, uint32_t slots, std::size_t slot_size);
    virtual ~channel_base();
    channel_base(const channel_base&) = delete;
    channel_base& operator=(const channel_base&) = delete;

    // name: the channel name, without "/" and suffixes. Opens (or creates)
    // both semaphores and the region. false with *reason set on failure.
    bool open(const std::string& name, std::string* reason = nullptr);
    void close();
    void stop();
    void set_owner(bool owner) { m_owner = owner; }
    bool owner() const { return m_owner; }
    bool is_open() const { return m_isOpen.load(std::memory_order_acquire); }
    bool stopped() const { return m_stop.load(std::memory_order_acquire); }
    bool corrupt() const { return m_corrupt.load(std::memory_order_acquire); }
    Role role() const { return m_role; }
    const std::string& name() const { return m_name; }

    // timeout: ms, 0..0xFFFFFFFE or kWaitForever.
    bool send_raw(FillFn fill, void* context, bool overwrite, uint32_t timeout);
    bool receive_raw(HandleFn handle, void* context, uint32_t timeout);

    // Test seam: the lists of the mapped region.
    ring& ring_for_test() { return m_ring; }

private:
    bool WaitStep(named_semaphore& sem, uint32_t timeout, int64_t deadline_ms);
    void MarkCorrupt(const char* where);

    const Role m_role;
    const uint32_t m_slots;
    const std::size_t m_slotSize;
    std::string m_name;
    shared_region m_region;
    named_semaphore m_available;
    named_semaphore m_filled;
    ring m_ring;
    bool m_owner = true;
    std::atomic<bool> m_isOpen{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_corrupt{false};
    std::recursive_mutex m_opLock;  // one send or receive at a time; close waits for it
    bool* m_inHandler = nullptr;
};

template <typename T, uint32_t N>
class channel : public channel_base {
public:
    static constexpr uint32_t kSlots = N;
    explicit channel(Role role) : channel_base(role, N, sizeof(T)) {}

    // fill(T& packet) writes the packet in place.
    template <typename F>
    bool send(F&& fill, bool overwrite, uint32_t timeout) {
        return send_raw(
            [](void* c, uint8_t* p) { (*static_cast<std::remove_reference_t<F>*>(c))(*reinterpret_cast<T*>(p)); },
            &fill, overwrite, timeout);
    }
    // handler(T& packet) reads the packet in place; it may write into it.
    template <typename F>
    bool receive(F&& handler, uint32_t timeout) {
        return receive_raw(
            [](void* c, uint8_t* p) { (*static_cast<std::remove_reference_t<F>*>(c))(*reinterpret_cast<T*>(p)); },
            &handler, timeout);
    }
    bool receive(std::nullptr_t, uint32_t timeout) { return receive_raw(nullptr, nullptr, timeout); }
};

template <typename T, uint32_t N>
std::shared_ptr<channel<T, N>> make_channel(const std::string& name, Role role, std::string* reason = nullptr) {
    auto ch = std::make_shared<channel<T, N>>(role);
    if (!ch->open(name, reason)) return nullptr;
    return ch;
}

using CommandChannel = channel<CommandPacket, kCommandSlots>;
using EventChannel = channel<EventPacket, kEventSlots>;
using LogChannel = channel<LogPacket, kLogSlots>;

// Removes a channel's region and semaphore names (test and clean-up helper;
// missing names are fine).
void unlink_channel(const std::string& name);

}  // namespace ipc
