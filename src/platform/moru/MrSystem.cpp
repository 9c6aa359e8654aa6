/*
 * Answers questions about the running process and the machine through Linux calls and system
 * files, and rewrites paths for trace lines. The model text has two sources: an override pointer
 * is looked at first, and when it is null the default is read once from the system and kept.
 * Setting an override takes a lock, while reading it is one atomic load. Functions that fill a
 * caller's buffer empty it before the steps that can fail, so a failed call leaves no stale text.
 */
#include "moru/MrSystem.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Null means no override. Otherwise it points into a string held by ModelTexts, which is why
// readers need no lock.
std::atomic<const char*> g_modelOverride{nullptr};

const char* DefaultModel() {
    static const std::string s_model = [] {
        std::string m;
        if (FILE* f = std::fopen("/sys/class/dmi/id/product_name", "r")) {
            char buf[256] = {0};
            if (std::fgets(buf, sizeof buf, f)) m = buf;
            std::fclose(f);
        }
        // fgets keeps the newline, so the tail is trimmed first, then the front: "  X1 \n" gives
        // "X1". A text of blanks only ends up empty and falls back to "Linux".
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ' || m.back() == '\t'))
            m.pop_back();
        std::size_t b = m.find_first_not_of(" \t");
        m = (b == std::string::npos) ? std::string() : m.substr(b);
        return m.empty() ? std::string("Linux") : m;
    }();
    return s_model.c_str();
}

// Texts set through the seam are kept for the life of the process, so a
// pointer handed out earlier stays valid.
std::mutex g_modelLock;
// The caller holds g_modelLock. The vector is on the heap and is not destroyed at exit, so its
// texts outlive the statics.
std::vector<std::string*>& ModelTexts() {
    static auto* s = new std::vector<std::string*>();
    return *s;
}

}  // namespace

int tav_set_thread_name(const char* name) {
    // 15 characters and the terminator. pthread_setname_np refuses a longer name instead of
    // cutting it, so "mr-capture-thread" is passed as "mr-capture-thre".
    char cut[16];
    std::snprintf(cut, sizeof cut, "%s", name ? name : "");
    return pthread_setname_np(pthread_self(), cut) == 0 ? 0 : -1;
}

const char* tav_get_thread_name(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    char tmp[64] = {0};
    if (pthread_getname_np(pthread_self(), tmp, sizeof tmp) == 0) std::snprintf(buffer, size, "%s", tmp);
    return buffer;
}

int SetCurrentThreadPriority(int /*priority*/) { return 0; }

uint32_t MrGetProcessID() { return static_cast<uint32_t>(getpid()); }

const char* tav_get_devicemodel() {
    const char* o = g_modelOverride.load(std::memory_order_acquire);
    return o ? o : DefaultModel();
}

void tav_set_devicemodel(const char* model) {
    if (!model) {
        g_modelOverride.store(nullptr, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> g(g_modelLock);
    auto* s = new std::string(model);
    ModelTexts().push_back(s);
    g_modelOverride.store(s->c_str(), std::memory_order_release);
}

int tav_get_module_path(const void* address, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return -1;
    buffer[0] = '\0';
    if (!address) return -1;
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0]) return -1;
    std::string path = info.dli_fname;
    if (path.empty() || path[0] != '/') {
        // The main program is named as it was started (maybe relative).
        char exe[4096];
        // readlink writes no terminator, hence the byte held back here and the explicit one below.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return -1;
        exe[n] = '\0';
        path = exe;
    }
    // "/opt/x/bin/app" gives "/opt/x/bin" without a trailing slash; "/app" gives "/" rather than
    // an empty text.
    std::size_t slash = path.find_last_of('/');
    std::string folder = (slash == 0) ? std::string("/") : path.substr(0, slash);
    // A folder that does not fit is refused, not cut: the 10 characters of "/opt/x/bin" need a
    // size of 11.
    if (folder.size() + 1 > size) return -1;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 0;
}

char* tav_get_filepath_trace(const char* path, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return nullptr;
    buffer[0] = '\0';
    if (!path) return buffer;
    std::string p = path;
    for (const char* root : {"/home/", "/Users/"}) {
        std::size_t rootLen = std::strlen(root);
        if (p.compare(0, rootLen, root) == 0) {
            std::size_t end = p.find('/', rootLen);
            p = std::string(root) + "***" + (end == std::string::npos ? std::string() : p.substr(end));
            break;
        }
    }
    std::snprintf(buffer, size, "%s", p.c_str());
    return buffer;
}
