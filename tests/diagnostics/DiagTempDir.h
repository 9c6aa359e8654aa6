/*
 * Gives a test a private folder for dump files and small helpers to read them back. TempDir
 * creates the folder in its constructor and deletes the whole tree in its destructor; if creation
 * fails the path stays empty and nothing is deleted.
 */
#pragma once
// A fresh temporary folder per test, removed with its files at the end.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diag_test {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qixdiag-XXXXXX";
        // mkdtemp writes the final name into its argument, so it needs a writable, terminated
        // copy.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) m_path = buf.data();
    }
    ~TempDir() { Remove(m_path); }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    static void Remove(const std::string& path) {
        if (path.empty()) return;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                const std::string p = path + "/" + n;
                struct stat st;
                // lstat does not follow links, so a link to a folder is unlinked and its target is
                // left alone.
                if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    Remove(p);
                } else {
                    unlink(p.c_str());
                }
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }

private:
    std::string m_path;
};

// A file that cannot be opened gives an empty vector.
inline std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Little-endian: bytes 80 BB 00 00 give 48000. The caller makes sure that off + 3 is inside b.
inline uint32_t U32At(const std::vector<unsigned char>& b, size_t off) {
    return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
           (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

}  // namespace diag_test
