#include "device/IpcSharedRegion.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ipc {
namespace {

void SetReason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

std::string Errno(const char* what, const std::string& name) {
    return std::string(what) + " " + name + ": " + std::strerror(errno);
}

}  // namespace

bool shared_region::Open(const std::string& name, std::size_t bytes, std::string* reason) {
    Close();
    if (name.size() < 2 || name[0] != '/' || name.find('/', 1) != std::string::npos || name.size() > 250 ||
        bytes == 0 || bytes > (std::size_t{1} << 30)) {
        SetReason(reason, "bad region name or size");
        return false;
    }
    // Adopt an existing object, else create one exclusively; a creator that
    // races us makes the create fail with EEXIST, and we adopt its object.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) != 0) {
                SetReason(reason, Errno("fstat", name));
                close(fd);
                return false;
            }
            const char* refusal = nullptr;
            if (!S_ISREG(st.st_mode)) refusal = " is not a regular object";
            else if (st.st_uid != geteuid()) refusal = " belongs to another user";
            else if ((st.st_mode & 077) != 0) refusal = " is open to other users";
            else if (static_cast<std::size_t>(st.st_size) != bytes) refusal = " has the wrong size";
            if (refusal != nullptr) {
                SetReason(reason, name + refusal);
                close(fd);
                return false;
            }
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                SetReason(reason, Errno("mmap", name));
                close(fd);
                return false;
            }
            m_fd = fd;
            m_base = static_cast<uint8_t*>(p);
            m_size = bytes;
            m_created = false;
            m_name = name;
            return true;
        }
        if (errno != ENOENT) {
            SetReason(reason, Errno("shm_open", name));
            return false;
        }
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            SetReason(reason, Errno("shm_open(create)", name));
            return false;
        }
        // umask may only narrow 0600; make sure of it anyway.
        if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            SetReason(reason, Errno("ftruncate", name));
            close(fd);
            shm_unlink(name.c_str());
            return false;
        }
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            SetReason(reason, Errno("mmap", name));
            close(fd);
            shm_unlink(name.c_str());
            return false;
        }
        std::memset(p, 0, bytes);
        m_fd = fd;
        m_base = static_cast<uint8_t*>(p);
        m_size = bytes;
        m_created = true;
        m_name = name;
        return true;
    }
    SetReason(reason, name + " keeps appearing and vanishing");
    return false;
}

void shared_region::Close() {
    if (m_base != nullptr) munmap(m_base, m_size);
    if (m_fd >= 0) close(m_fd);
    m_base = nullptr;
    m_fd = -1;
    m_size = 0;
    m_created = false;
}

void shared_region::Unlink() {
    if (!m_name.empty()) shm_unlink(m_name.c_str());
}

}  // namespace ipc
