#pragma once
// Starting helper programs and creating dump folders for the platform.
//
// Rules:
//  1. Control threads only (they allocate, trace and spawn).
//  2. A program is started only when its file is trusted: an absolute path
//     to a regular, executable file owned by this user or by root that
//     neither group nor others may write (CheckTrustedExecutable). The path
//     comes from the engine's own setting, never from outside input.
//  3. Programs start with posix_spawn, without waiting; every child is
//     reaped by ChildReaper (on_exit, when given, runs on its thread).
//  4. Console lines ("+++++ ...") of the driver link go to standard output
//     only while SetDriverLinkConsole(true) is in force (off by default:
//     a library does not write to its host's standard output unasked).
//
//   std::string why;
//   if (!CheckTrustedExecutable(path, &why)) ...;
//   LaunchProcess(path, {"CID=42", "LOG=1"});
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Starts path with args (argv[0] is path, then args in order, each one
// argument; empty texts stay empty arguments). true when the program runs.
bool LaunchProcess(const std::string& path, const std::vector<std::string>& args);

struct LaunchedProcess {
    pid_t pid = -1;
    uint64_t watch = 0;  // ChildReaper watch id
};
// LaunchProcess with the child's pid and reaper watch; on_exit(pid, status)
// runs on the reaper thread once the child was reaped. reason (may be null)
// gets the refusal text.
bool LaunchProcessWatched(const std::string& path, const std::vector<std::string>& args,
                          std::function<void(pid_t, int)> on_exit, LaunchedProcess* out, std::string* reason);

// true when path names a program this process may start (rule 2).
bool CheckTrustedExecutable(const std::string& path, std::string* reason);

// Creates the one directory path (no parents; default mode). true when it
// exists afterwards ("Exists!" to the system log when it did before).
bool CreateFolderInOsx(const std::string& path);

void SetDriverLinkConsole(bool on);
bool DriverLinkConsole();
// printf to standard output when the console lines are on.
void DriverLinkConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
