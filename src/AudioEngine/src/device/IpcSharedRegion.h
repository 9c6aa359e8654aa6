#pragma once
// A POSIX shared-memory object mapped read-write, owner-only.
//
// Rules:
//  1. Open and Close run on the thread that owns the channel; the mapping
//     stays valid from a successful Open until Close.
//  2. An existing object is adopted only when it is a regular file of this
//     user, closed to everybody else (mode & 077 == 0) and exactly `bytes`
//     long; otherwise Open fails and the object is left alone.
//  3. A missing object is created with O_EXCL, mode 0600, sized and zero
//     filled; Created() then tells the caller to lay out its content.
//
//   ipc::shared_region r;
//   if (r.Open("/orvh_cmd_1_shm", 34968)) { uint8_t* p = r.Data(); ... }
#include <cstddef>
#include <cstdint>
#include <string>

namespace ipc {

class shared_region {
public:
    shared_region() = default;
    ~shared_region() { Close(); }
    shared_region(const shared_region&) = delete;
    shared_region& operator=(const shared_region&) = delete;

    // name: with the leading "/". bytes: 1..1 GiB. false (with *reason set)
    // when it can neither be adopted nor created.
    bool Open(const std::string& name, std::size_t bytes, std::string* reason = nullptr);
    // Unmaps and closes the descriptor; the name stays.
    void Close();
    // Removes the name from the system.
    void Unlink();

    uint8_t* Data() const { return m_base; }
    std::size_t Size() const { return m_size; }
    bool Created() const { return m_created; }
    const std::string& Name() const { return m_name; }

private:
    int m_fd = -1;
    uint8_t* m_base = nullptr;
    std::size_t m_size = 0;
    bool m_created = false;
    std::string m_name;
};

}  // namespace ipc
