#pragma once
// The virtual-audio-device plug-in library as the engine calls it: plug-in
// and host states, driver paths and versions, microphone permission, the
// system-audio capture flag and the bounded comparison. Every state is
// settable through qixsim::vintrel; file paths resolve under a settable root
// so tests never touch the machine's own folders.
//
// Threads: every call may come from any thread (one lock guards the states).
// The queries read files or take that lock: not for real-time threads.
// Ownership: strings are returned by value; GetDriverFileVersionString writes
// only the caller's buffer, never more than size bytes.
//
//   char version[256];
//   if (IsTavPluginInstalled() == kTavPluginInstalled &&
//       GetDriverFileVersionString(GetTavAppDriverPath(), version, sizeof version)) { ... }
#include <cstddef>
#include <cstdint>
#include <string>

#ifndef QIX_RSIZE_T_DEFINED
#define QIX_RSIZE_T_DEFINED
typedef std::size_t rsize_t;
#endif

// Plug-in install status: 0 not installed, 1 installed.
enum : uint32_t {
    kTavPluginNotInstalled = 0,
    kTavPluginInstalled = 1,
};

uint32_t IsTavPluginInstalled();
bool IsTavHostRunning();
// The version file of the driver the application carries.
std::string GetTavAppDriverPath();
// Reads the version text of a driver version file (a property list with
// CFBundleShortVersionString, or a plain text whose first line is the version).
// False, buffer untouched, when the file is missing, has no version or the
// text and its terminator do not fit in size bytes.
bool GetDriverFileVersionString(const char* path, char* buffer, std::size_t size);
bool GetDriverFileVersionString(const std::string& path, char* buffer, std::size_t size);
bool CanAccessMicrophone();
void SetMacSckFlag(bool enable);

// Bounded comparison: 0 and the sign of the difference in *diff, or an error
// (22, *diff set to -1 when given) for a null argument, a zero bound or a
// bound with its highest bit set.
// Compares at most s1max bytes of s1.
// C linkage, as the bounded functions of the configuration library.
extern "C" int strcmp_s(const char* s1, rsize_t s1max, const char* s2, int* diff);

namespace qixsim {
namespace vintrel {

// Back to defaults: root "" (paths used as given), nothing installed, host
// not running, microphone allowed, capture flag off, no calls recorded.
void Reset();
// Absolute paths given to the library resolve under this folder.
void SetRoot(const std::string& root);
std::string Root();
std::string Resolve(const std::string& path);
// Installed status answered; -1 (default): installed when the installed
// driver's version file exists under the root.
void SetPluginInstalledStatus(int64_t status);
void SetHostRunning(bool running);
// Default "/Applications/Qix.app/Contents/Resources/TavAudioDevice.driver/Contents/Resources/version.plist".
void SetAppDriverPath(const std::string& path);
void SetMicrophoneAccess(bool allowed);
bool MacSckFlag();
int MacSckFlagCalls();
// Writes a version file at path (under the root), creating its folders.
bool WriteVersionFile(const std::string& path, const std::string& version);

extern const char* const kInstalledDriverVersionPath;

}  // namespace vintrel
}  // namespace qixsim
