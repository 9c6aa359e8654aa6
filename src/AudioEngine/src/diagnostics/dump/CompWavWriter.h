#pragma once
// A buffered mono float WAV writer (CWavFileWriter) and its guarded,
// named form (CompWavWriter) for ad-hoc dumps of one signal.
//
// Threads:
//  1. CWavFileWriter: one user thread, no lock.
//  2. CompWavWriter: TryOpen, Write and TryClose from any threads; one
//     recursive mutex serialises them (Write allocates nothing).
//
// The file gets a placeholder header when it is opened and its final header
// at Close, so every sample follows the 44-byte header. Files are created
// exclusively: an existing file of that name is left alone (writes then go
// nowhere).
//
// Ownership: each writer owns its file; the settings record is only read.
//
//   ulmarin::CompWavWriter w;
//   w.TryOpen("aec_out", 48000, varod, "");
//   w.Write(frame, 480);                 // floats, written as given
//   w.TryClose(false);
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/dump/WavFileOp.h"

namespace ulmarin {

class Varod;

class CWavFileWriter {
public:
    static constexpr unsigned kBufferSamples = 480000;
    explicit CWavFileWriter(const char* path);
    ~CWavFileWriter();
    CWavFileWriter(const CWavFileWriter&) = delete;
    CWavFileWriter& operator=(const CWavFileWriter&) = delete;

    // False for n 0, n above 480000, null x or no open file.
    bool WriteFloatSample(const float* x, unsigned n);
    // Writes what is buffered and the mono header for rate (Hz).
    void Close(unsigned rate);
    bool IsOpen() const { return m_file.Status() == 0; }

private:
    CWavFileOp m_file;
    std::vector<float> m_buffer;
    unsigned m_count = 0;
};

class CompWavWriter {
public:
    CompWavWriter() = default;
    ~CompWavWriter();
    CompWavWriter(const CompWavWriter&) = delete;
    CompWavWriter& operator=(const CompWavWriter&) = delete;

    bool TryOpen(const char* name, unsigned rate, const Varod* settings, std::string suffix);
    void Write(float* x, unsigned n);
    void TryClose(bool skip);
    static std::string GetFilePath(const char* name, unsigned rate, const Varod* settings);
    static std::string GetDumpDir();
    static std::string GetDefaultDir() { return "/tmp/"; }
    bool HasWriter();

private:
    unsigned m_rate = 0;
    std::unique_ptr<CWavFileWriter> m_writer;
    std::recursive_mutex m_lock;
};

}  // namespace ulmarin
