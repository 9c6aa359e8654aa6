#include "device/IpcSemaphore.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/IpcProtocol.h"

namespace ipc {
namespace {

void SetReason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

// glibc keeps a named semaphore as /dev/shm/sem.<name>.
bool SafeToAdopt(const std::string& name, std::string* reason) {
    std::string file = "/dev/shm/sem." + name;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0) {
        SetReason(reason, "cannot stat " + file + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetReason(reason, file + " is not a regular file");
        return false;
    }
    if (st.st_uid != geteuid()) {
        SetReason(reason, file + " belongs to another user");
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        SetReason(reason, file + " is open to other users");
        return false;
    }
    return true;
}

}  // namespace

bool named_semaphore::Open(const std::string& name, std::string* reason) {
    Close();
    if (name.empty() || name.size() > 250 || name.find('/') != std::string::npos) {
        SetReason(reason, "bad semaphore name");
        return false;
    }
    sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (s == SEM_FAILED && errno == EEXIST) {
        if (!SafeToAdopt(name, reason)) return false;
        s = sem_open(name.c_str(), 0);
    }
    if (s == SEM_FAILED) {
        SetReason(reason, "sem_open " + name + ": " + std::strerror(errno));
        return false;
    }
    m_sem = s;
    m_name = name;
    return true;
}

void named_semaphore::Close() {
    if (m_sem != SEM_FAILED) {
        sem_close(m_sem);
        m_sem = SEM_FAILED;
    }
}

void named_semaphore::Unlink() {
    if (!m_name.empty()) sem_unlink(m_name.c_str());
}

bool named_semaphore::Post() { return m_sem != SEM_FAILED && sem_post(m_sem) == 0; }

bool named_semaphore::TryWait() {
    if (m_sem == SEM_FAILED) return false;
    while (sem_trywait(m_sem) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool named_semaphore::Wait(uint32_t timeout_ms) {
    if (m_sem == SEM_FAILED) return false;
    if (timeout_ms == kWaitForever) {
        while (sem_wait(m_sem) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(m_sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace ipc
