#pragma once
// The dump-file service: chooses the dump folder (a sub-folder named after
// the local date and time, YYYYMMDD-HHMMSS, under a configurable directory
// or "/tmp/"), names each file from a prefix and a file-name header, opens
// it and hands back a CUlmarinDataDumpFile with its writer thread.
//
// Threads:
//  1. Every operation: control threads; the folder strings are guarded by
//     one recursive mutex.
//
// Safety: the folder is created 0700 and an existing one is used only when
// it is a real directory (not a symlink) of this user; files are created
// exclusively (never truncating or following an existing name: a name in
// use gets "-2", "-3", ... before its extension); '/' and '\' in name parts
// become '_'; the dump directory must be an absolute path.
//
// Ownership: OpenDataDumpFile hands out a file object that the caller gives
// back to CloseDataDumpFile.
//
//   tagHeader4DumpfileName h{"float32", 1, 48000, 32, callId};
//   CUlmarinDataDumpFile* f = nullptr;
//   if (CUlmarinDataDumpManager::OpenDataDumpFile((const unsigned char*)"capture_in_data", 15, &h, &f) == 0) {
//       f->DumpFloatData(frame, 480 * 4);
//       CUlmarinDataDumpManager::CloseDataDumpFile(f);
//   }
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "diagnostics/dump/UlmarinDataDumpFile.h"

struct tagHeader4DumpfileName {
    std::string format;  // "short16..." or "float32..." selects the sample format
    uint16_t channels = 0;
    uint32_t sampleRate = 0;  // Hz
    uint16_t bitsPerSample = 0;
    uint32_t callId = 0;  // 0: not named
};

class CUlmarinDataDumpManager {
public:
    // -1 for null or len 0; otherwise the folder prefix of new files.
    static int SetDataDumpPath(const unsigned char* path, size_t len);
    // Copies the folder prefix ("/tmp/" when none) without terminator; len in:
    // capacity of out, out: bytes copied. -1 for null out, len 0, or a
    // capacity below the text (len is then set to the length needed).
    static int GetDataDumpPath(unsigned char* out, size_t& len);
    static int SetDefaultDataDumpPath();
    // Creates dir + "/" + the time text and selects it; -1 (nothing changed)
    // for null, a relative dir, or a folder that cannot be created or used.
    static int TryDataDumpPath(const char* dir);
    static int GetCurrentTimeStr(std::string& out);
    // 0, -1 (bad arguments, folder or file failure) or -2 (a one-blank prefix).
    static int OpenDataDumpFile(const unsigned char* prefix, size_t prefixLen, const tagHeader4DumpfileName* header,
                                CUlmarinDataDumpFile** out);
    static int CloseDataDumpFile(CUlmarinDataDumpFile* file);

    // The folder in use ("" until one was created).
    static std::string CurrentDumpFolder();
    // The full path of the last file opened (for tests and traces).
    static std::string LastOpenedPath();
    // Forgets the folder in use (tests; a new process starts this way).
    static void ResetForTest();
    // The default-settings dump format (0 WAV, else raw PCM) used for names.
    static void SetFileFormatForTest(int format);

private:
    static std::string g_strDumpfilePath;
    static std::string m_sDataDumpPath;
    static std::string m_lastOpened;
    static int m_fileFormatOverride;
    static std::recursive_mutex m_dumpPathMutex;
};
