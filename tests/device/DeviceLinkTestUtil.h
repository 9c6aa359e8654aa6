#pragma once
// Helpers of the driver-link tests: unique channel names, /dev/shm checks
// and bounded polling for cross-process readiness.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "device/IpcChannel.h"

namespace device_test {

// A channel name of this process and test.
inline std::string UniqueName(const std::string& tag) {
    return "qixt_" + std::to_string(getpid()) + "_" + tag;
}

// Entries of /dev/shm whose name contains needle.
inline std::vector<std::string> ShmEntries(const std::string& needle) {
    std::vector<std::string> out;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.find(needle) != std::string::npos) out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

inline bool ShmExists(const std::string& entry) { return access(("/dev/shm/" + entry).c_str(), F_OK) == 0; }

// Polls pred every 5 ms for at most limit; true once it held. For readiness
// across processes, not for timing.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace device_test
