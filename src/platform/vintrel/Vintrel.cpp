#include "vintrel/Vintrel.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {
struct State {
    std::mutex mutex;
    std::string root;
    int64_t installed = -1;
    bool hostRunning = false;
    std::string appDriverPath;
    bool micAllowed = true;
    bool sckFlag = false;
    int sckCalls = 0;
};

const char* const kDefaultAppDriverPath =
    "/Applications/Qix.app/Contents/Resources/TavAudioDevice.driver/Contents/Resources/version.plist";

State& S() {
    static State* s = [] {
        auto* st = new State();
        st->appDriverPath = kDefaultAppDriverPath;
        return st;
    }();
    return *s;
}

bool ReadSmallFile(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() < 65536) out.append(buf, n);
    std::fclose(f);
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool ParseVersion(const std::string& text, std::string& version) {
    const std::string key = "<key>CFBundleShortVersionString</key>";
    size_t k = text.find(key);
    if (k != std::string::npos) {
        size_t open = text.find("<string>", k + key.size());
        size_t close = open == std::string::npos ? open : text.find("</string>", open);
        if (close == std::string::npos) return false;
        version = Trim(text.substr(open + 8, close - open - 8));
        return !version.empty();
    }
    if (text.find("<plist") != std::string::npos) return false;
    version = Trim(text.substr(0, text.find('\n')));
    return !version.empty();
}

bool MakeParents(const std::string& path) {
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) {
        std::string dir = path.substr(0, p);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}
}  // namespace

namespace qixsim {
namespace vintrel {

const char* const kInstalledDriverVersionPath =
    "/Library/Audio/Plug-Ins/HAL/VimraAudioDevice.driver/Contents/Resources/version.plist";

void Reset() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.root.clear();
    s.installed = -1;
    s.hostRunning = false;
    s.appDriverPath = kDefaultAppDriverPath;
    s.micAllowed = true;
    s.sckFlag = false;
    s.sckCalls = 0;
}

void SetRoot(const std::string& root) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.root = root;
    while (!s.root.empty() && s.root.back() == '/') s.root.pop_back();
}

std::string Root() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.root;
}

std::string Resolve(const std::string& path) {
    std::string root = Root();
    if (root.empty() || path.empty() || path[0] != '/') return path;
    return root + path;
}

void SetPluginInstalledStatus(int64_t status) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.installed = status;
}

void SetHostRunning(bool running) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hostRunning = running;
}

void SetAppDriverPath(const std::string& path) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.appDriverPath = path;
}

void SetMicrophoneAccess(bool allowed) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.micAllowed = allowed;
}

bool MacSckFlag() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sckFlag;
}

int MacSckFlagCalls() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sckCalls;
}

bool WriteVersionFile(const std::string& path, const std::string& version) {
    std::string full = Resolve(path);
    if (!MakeParents(full)) return false;
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) return false;
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
        version + "</string>\n</dict>\n</plist>\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace vintrel
}  // namespace qixsim

uint32_t IsTavPluginInstalled() {
    int64_t status;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        status = s.installed;
    }
    if (status >= 0) return static_cast<uint32_t>(status);
    struct stat st;
    std::string path = qixsim::vintrel::Resolve(qixsim::vintrel::kInstalledDriverVersionPath);
    return ::stat(path.c_str(), &st) == 0 ? kTavPluginInstalled : kTavPluginNotInstalled;
}

bool IsTavHostRunning() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.hostRunning;
}

std::string GetTavAppDriverPath() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.appDriverPath;
}

bool GetDriverFileVersionString(const char* path, char* buffer, std::size_t size) {
    if (!path || !buffer || size == 0) return false;
    std::string text, version;
    if (!ReadSmallFile(qixsim::vintrel::Resolve(path), text) || !ParseVersion(text, version)) return false;
    if (version.size() + 1 > size) return false;
    std::memcpy(buffer, version.c_str(), version.size() + 1);
    return true;
}

bool GetDriverFileVersionString(const std::string& path, char* buffer, std::size_t size) {
    return GetDriverFileVersionString(path.c_str(), buffer, size);
}

bool CanAccessMicrophone() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.micAllowed;
}

void SetMacSckFlag(bool enable) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sckFlag = enable;
    ++s.sckCalls;
}

extern "C" int strcmp_s(const char* s1, rsize_t s1max, const char* s2, int* diff) {
    if (!s1 || !s2 || !diff || s1max == 0 || s1max > (SIZE_MAX >> 1)) {
        if (diff) *diff = -1;
        return 22;  // EINVAL
    }
    rsize_t i = 0;
    for (; i < s1max; ++i) {
        unsigned char a = static_cast<unsigned char>(s1[i]), b = static_cast<unsigned char>(s2[i]);
        if (a != b || a == '\0') {
            *diff = int(a) - int(b);
            return 0;
        }
    }
    *diff = 0;  // equal over the bound
    return 0;
}
