#pragma once
// Temporary files and folders of the call tool's tests: unique names in the
// test's temporary folder (mkstemps, mkdtemp), removed at the end, so that
// no test depends on a name another process may hold.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qixcall_test {

inline std::vector<char> Template(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return buf;
}

// An empty file named prefix + six unique characters + suffix; path is
// empty when it could not be made.
struct TempFile {
    explicit TempFile(const char* suffix, const char* prefix = "qixcall_") {
        std::vector<char> buf = Template(::testing::TempDir() + prefix + "XXXXXX" + suffix);
        const int fd = mkstemps(buf.data(), static_cast<int>(std::strlen(suffix)));
        if (fd >= 0) {
            close(fd);
            path = buf.data();
        }
    }
    ~TempFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path;
};

// A folder; the files written through it go with it.
struct TempFolder {
    TempFolder() {
        std::vector<char> buf = Template(::testing::TempDir() + "qixcall_dir_XXXXXX");
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~TempFolder() {
        for (const std::string& f : files) std::remove(f.c_str());
        if (!path.empty()) rmdir(path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    void Write(const std::string& name, const std::string& bytes) {
        files.push_back(path + "/" + name);
        std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    std::string path;
    std::vector<std::string> files;
};

}  // namespace qixcall_test
