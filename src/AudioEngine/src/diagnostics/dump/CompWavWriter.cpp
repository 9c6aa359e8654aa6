#include "diagnostics/dump/CompWavWriter.h"

#include <new>

#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "foundation/Varod.h"

namespace ulmarin {

CWavFileWriter::CWavFileWriter(const char* path) {
    if (m_file.Init(path, "wbx") == 0) {
        m_buffer.resize(kBufferSamples);
        m_file.InitUpdateHeader(1, 0);  // placeholder: samples start after it
    }
}

CWavFileWriter::~CWavFileWriter() = default;

bool CWavFileWriter::WriteFloatSample(const float* x, unsigned n) {
    if (n == 0 || n > kBufferSamples || !x || !IsOpen() || m_buffer.empty()) return false;
    if (m_count + n > kBufferSamples) {
        m_file.WriteFloatSample(m_buffer.data(), static_cast<int>(m_count));
        m_count = 0;
    }
    for (unsigned i = 0; i < n; ++i) m_buffer[m_count + i] = x[i];
    m_count += n;
    return true;
}

void CWavFileWriter::Close(unsigned rate) {
    if (!IsOpen()) return;
    if (m_count) m_file.WriteFloatSample(m_buffer.data(), static_cast<int>(m_count));
    m_count = 0;
    m_file.InitUpdateHeader(1, static_cast<int>(rate));
    m_file.UpdateHeader();  // flushes
}

CompWavWriter::~CompWavWriter() = default;

std::string CompWavWriter::GetDumpDir() {
    const std::string folder = CUlmarinDataDumpManager::CurrentDumpFolder();
    return folder.empty() ? GetDefaultDir() : folder + "/";
}

std::string CompWavWriter::GetFilePath(const char* name, unsigned rate, const Varod* settings) {
    std::string path = GetDumpDir();
    path += name ? name : "unknow_file_name";
    path += "-CallID-";
    path += settings ? std::to_string(settings->m_uEngineId) : std::string("-1");
    path += "--float-";
    path += std::to_string(rate);
    path += ".wav";
    return path;
}

bool CompWavWriter::TryOpen(const char* name, unsigned rate, const Varod* settings, std::string suffix) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_writer) return true;
    const std::string path = GetFilePath(name, rate, settings) + suffix;
    m_writer.reset(new (std::nothrow) CWavFileWriter(path.c_str()));
    m_rate = rate;
    return true;
}

void CompWavWriter::Write(float* x, unsigned n) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_writer) m_writer->WriteFloatSample(x, n);
}

void CompWavWriter::TryClose(bool skip) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_writer || skip) return;
    m_writer->Close(m_rate);
    m_writer.reset();
}

bool CompWavWriter::HasWriter() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_writer != nullptr;
}

}  // namespace ulmarin
