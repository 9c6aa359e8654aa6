#include "diagnostics/dump/UlmarinDataDumpManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "moru/MrTime.h"

std::string CUlmarinDataDumpManager::g_strDumpfilePath;
std::string CUlmarinDataDumpManager::m_sDataDumpPath;
std::string CUlmarinDataDumpManager::m_lastOpened;
int CUlmarinDataDumpManager::m_fileFormatOverride = -1;
std::recursive_mutex CUlmarinDataDumpManager::m_dumpPathMutex;

namespace {

// Creates the last folder of path (the parent must exist), 0700; an existing
// one must be a real directory of this user.
bool CreateDumpFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    const int err = errno;
    if (err == EEXIST) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return true;
        QIXAE_TRACE(0, "[Audio]" << "CUlmarinDataDumpManager, dump folder exists but is not ours: " << path.c_str());
        return false;
    }
    QIXAE_TRACE(0, "[Audio]" << "CUlmarinDataDumpManager, cannot create dump folder " << path.c_str() << ": "
                             << std::strerror(err));
    return false;
}

void AppendSafe(std::string& name, const char* part, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = part[i];
        name.push_back((c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c);
    }
}

}  // namespace

int CUlmarinDataDumpManager::SetDataDumpPath(const unsigned char* path, size_t len) {
    if (!path || len == 0) return -1;
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    m_sDataDumpPath.assign(reinterpret_cast<const char*>(path), len);
    const char last = m_sDataDumpPath.back();
    if (last != '/' && last != '\\') m_sDataDumpPath.push_back('/');
    return 0;
}

int CUlmarinDataDumpManager::GetDataDumpPath(unsigned char* out, size_t& len) {
    if (!out || len == 0) return -1;
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    if (m_sDataDumpPath.empty()) m_sDataDumpPath = "/tmp/";
    if (m_sDataDumpPath.size() > len) {
        len = m_sDataDumpPath.size();
        return -1;
    }
    std::memcpy(out, m_sDataDumpPath.data(), m_sDataDumpPath.size());
    len = m_sDataDumpPath.size();
    return 0;
}

int CUlmarinDataDumpManager::SetDefaultDataDumpPath() {
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    m_sDataDumpPath = "/tmp/";
    return 0;
}

int CUlmarinDataDumpManager::GetCurrentTimeStr(std::string& out) {
    const MrWallTime now = mr_get_wall_time();
    const time_t t = static_cast<time_t>(now.sec);
    struct tm lt {};
    localtime_r(&t, &lt);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", (lt.tm_year + 1900) % 10000, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    out = text;
    return 0;
}

int CUlmarinDataDumpManager::TryDataDumpPath(const char* dir) {
    if (!dir || dir[0] != '/') return -1;
    std::string stamp;
    GetCurrentTimeStr(stamp);
    const std::string folder = std::string(dir) + "/" + stamp;
    if (!CreateDumpFolder(folder)) return -1;
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    g_strDumpfilePath = folder;
    return 0;
}

std::string CUlmarinDataDumpManager::CurrentDumpFolder() {
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    return g_strDumpfilePath;
}

std::string CUlmarinDataDumpManager::LastOpenedPath() {
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    return m_lastOpened;
}

void CUlmarinDataDumpManager::ResetForTest() {
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    g_strDumpfilePath.clear();
    m_sDataDumpPath.clear();
    m_lastOpened.clear();
}

void CUlmarinDataDumpManager::SetFileFormatForTest(int format) {
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    m_fileFormatOverride = format;
}

int CUlmarinDataDumpManager::OpenDataDumpFile(const unsigned char* prefix, size_t prefixLen,
                                              const tagHeader4DumpfileName* header, CUlmarinDataDumpFile** out) {
    if (!prefix || prefixLen == 0 || !out) return -1;
    if (prefixLen == 1 && prefix[0] == ' ') return -2;
    std::lock_guard<std::recursive_mutex> g(m_dumpPathMutex);
    if (g_strDumpfilePath.empty() && TryDataDumpPath("/tmp/") != 0) return -1;
    m_sDataDumpPath = g_strDumpfilePath + "/";

    std::string name = m_sDataDumpPath;
    AppendSafe(name, reinterpret_cast<const char*>(prefix), prefixLen);
    name += "-";
    if (header) {
        if (header->callId != 0) name += "CallID-" + std::to_string(header->callId) + "-";
        if (!header->format.empty()) {
            AppendSafe(name, header->format.data(), header->format.size());
            name += "-";
        }
        name += "Chn";
        name += header->channels ? std::to_string(header->channels) + "-" : std::string("Invalid");
        name += header->sampleRate ? std::to_string(header->sampleRate) : std::string("Invalid");
    } else {
        name += "NoHeaderInfo";
    }
    const int fileFormat =
        m_fileFormatOverride >= 0 ? m_fileFormatOverride : CAudioDefaultSettings::getInstance(0xFFFFFFFFu)->GetDumpFileFormat();
    const char* ext = fileFormat != 0 ? ".pcm" : ".wav";

    // Exclusive creation: an earlier dump of the same name is kept.
    std::string path = name + ext;
    int fd = -1;
    for (int n = 2; n <= 1000; ++n) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
        path = name + "-" + std::to_string(n) + ext;
    }
    if (fd < 0) return -1;
    FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        ::close(fd);
        return -1;
    }
    m_lastOpened = path;

    const bool isShort = header && header->format.compare(0, 7, "short16") == 0;
    const bool isFloat = header && !isShort && header->format.compare(0, 7, "float32") == 0;
    CUlmarinDataDumpFile* file = nullptr;
    if (!header) {
        file = new (std::nothrow) CUlmarinDataDumpFile(f, fileFormat != 0 ? DUMP_FILE_PCM : DUMP_FILE_WAV, nullptr);
        if (file) file->CreateDumpthread();
    } else if (isShort || isFloat) {
        QixWaveFormat wf{};
        wf.dwSize = sizeof wf;
        wf.formattag = isFloat ? 3 : 1;
        wf.nChannels = header->channels;
        wf.nSamplesPerSec = header->sampleRate;
        wf.wBitsPerSample = header->bitsPerSample;
        file = new (std::nothrow) CUlmarinDataDumpFile(f, fileFormat != 0 ? DUMP_FILE_PCM : DUMP_FILE_WAV, &wf);
        if (file) file->CreateDumpthread();
    } else {
        file = new (std::nothrow) CUlmarinDataDumpFile(f, fileFormat != 0 ? DUMP_FILE_PCM : DUMP_FILE_WAV, nullptr);
    }
    if (!file) {
        std::fclose(f);
        return -1;
    }
    *out = file;
    return 0;
}

int CUlmarinDataDumpManager::CloseDataDumpFile(CUlmarinDataDumpFile* file) {
    if (!file) return -1;
    file->DestroyDumpThread();
    delete file;
    return 0;
}
