#include "device/ProcessLaunch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <spawn.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "device/ChildReaper.h"
#include "foundation/AeTrace.h"
#include "moru/MrSystem.h"

extern char** environ;

namespace {

std::atomic<bool> g_console{false};

}  // namespace

void SetDriverLinkConsole(bool on) { g_console.store(on); }
bool DriverLinkConsole() { return g_console.load(); }

void DriverLinkConsoleLine(const char* format, ...) {
    if (!g_console.load()) return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

bool CheckTrustedExecutable(const std::string& path, std::string* reason) {
    auto refuse = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (path.empty() || path[0] != '/') return refuse("not an absolute path");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (st.st_uid != geteuid() && st.st_uid != 0) return refuse("owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("writable by group or others");
    if (access(path.c_str(), X_OK) != 0) return refuse("not executable");
    return true;
}

bool LaunchProcessWatched(const std::string& path, const std::vector<std::string>& args,
                          std::function<void(pid_t, int)> on_exit, LaunchedProcess* out, std::string* reason) {
    std::string why;
    bool ok = CheckTrustedExecutable(path, &why);
    pid_t pid = -1;
    if (ok) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // The child starts with no blocked signals and default handlers,
        // whatever this process's threads have set.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            ok = false;
            why = std::strerror(rc);
        }
    }
    if (!ok) {
        char shown[512];
        tav_get_filepath_trace(path.c_str(), shown, sizeof shown);
        QIXAE_TRACE(2, "LaunchProcess failed, reason=" << why.c_str() << ", path=" << shown);
        DriverLinkConsoleLine("+++++ LaunchProcess failed, reason=%s, path=%s\n", why.c_str(), shown);
        if (reason) *reason = why;
        return false;
    }
    uint64_t watch = ChildReaper::Instance().Watch(pid, std::move(on_exit));
    if (out) {
        out->pid = pid;
        out->watch = watch;
    }
    return true;
}

bool LaunchProcess(const std::string& path, const std::vector<std::string>& args) {
    return LaunchProcessWatched(path, args, nullptr, nullptr, nullptr);
}

bool CreateFolderInOsx(const std::string& path) {
    if (path.empty()) {
        syslog(LOG_WARNING, "CreateFolderInOsx: empty path");
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        syslog(LOG_INFO, "Exists!");
        return true;
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        syslog(LOG_WARNING, "CreateFolderInOsx failed: %s", std::strerror(errno));
        return false;
    }
    return true;
}
