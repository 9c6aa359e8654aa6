/*
 * Reads and writes WAV files through a C FILE, working from one header held in memory. Opening for
 * reading fills that header and stops at the first sample; opening for writing only prepares it.
 * Write calls add to its data size and set its format tag, from which the header refresh derives
 * the other fields. A failed open or parse sets a status that turns later calls away until a new
 * Init clears it.
 */
#include "diagnostics/dump/WavFileOp.h"

#include <cstring>
#include <new>

#include "foundation/TavErrorCodes.h"

CWavFileOp::~CWavFileOp() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

int CWavFileOp::Init(const char* path, const char* mode) {
    // A second Init on an open file keeps that file and ignores the new path and mode. After a
    // failed parse the flag is false, so the handle left open is closed below before the retry.
    if (m_initialised) return 0;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_status = 0;
    if (!path || !mode || !(m_file = std::fopen(path, mode))) {
        m_status = -2;
        return m_status;
    }
    if (std::strchr(mode, 'r')) {
        char id[8];
        uint32_t size = 0;
        if (std::fread(m_head.riffId, 1, 4, m_file) != 4 || std::fread(&m_head.riffSize, 4, 1, m_file) != 1 ||
            std::fread(id, 1, 8, m_file) != 8 || std::memcmp(id, "WAVEfmt", 7) != 0) {
            m_status = -1;
        } else {
            std::memcpy(m_head.waveId, id, 4);
            std::memcpy(m_head.fmtId, id + 4, 4);
            if (std::fread(&size, 4, 1, m_file) != 1 || std::fread(&m_head.formatTag, 2, 1, m_file) != 1 ||
                std::fread(&m_head.channels, 2, 1, m_file) != 1 || std::fread(&m_head.sampleRate, 4, 1, m_file) != 1 ||
                std::fread(&m_head.byteRate, 4, 1, m_file) != 1 || std::fread(&m_head.blockAlign, 2, 1, m_file) != 1 ||
                std::fread(&m_head.bitsPerSample, 2, 1, m_file) != 1) {
                m_status = -1;
            } else {
                m_head.fmtSize = size;
                // The first 16 bytes of the format chunk are already read, so only its extension
                // is skipped: size 18 skips 2 bytes, size 40 skips 24.
                if (size >= 17 && size <= 48 && std::fseek(m_file, static_cast<long>(size - 16), SEEK_CUR) != 0) {
                    m_status = -1;
                }
                if (m_status == 0 && (std::fread(m_head.dataId, 1, 4, m_file) != 4 ||
                                      std::fread(&m_head.dataSize, 4, 1, m_file) != 1)) {
                    m_status = -1;
                }
                // Saved only after the scan, when the file stands on the first sample, because
                // LoopHead returns to this point.
                if (m_status == 0 && Scan2Data() == 0 && std::fgetpos(m_file, &m_dataStart) != 0) m_status = -1;
            }
        }
    } else if (std::strchr(mode, 'w')) {
        // Nothing reaches the file here. A header must be written before the first sample to
        // occupy the 44 bytes, or the later rewrite would cover samples.
        m_head = SWavFileHead{};
        std::memcpy(m_head.riffId, "RIFF", 4);
        std::memcpy(m_head.waveId, "WAVE", 4);
        std::memcpy(m_head.fmtId, "fmt ", 4);
        std::memcpy(m_head.dataId, "data", 4);
    }
    m_initialised = m_status >= 0;
    return m_status;
}

int CWavFileOp::Scan2Data() {
    if (m_status != 0) return m_status;
    if (!m_file) return -1;
    // Each step reads a new chunk header, so a damaged file ends at its end.
    while (std::memcmp(m_head.dataId, "data", 4) != 0) {
        if (std::fseek(m_file, static_cast<long>(m_head.dataSize), SEEK_CUR) != 0 ||
            std::fread(m_head.dataId, 1, 4, m_file) != 4 || std::fread(&m_head.dataSize, 4, 1, m_file) != 1) {
            m_status = -1;
            return -1;
        }
    }
    return 0;
}

int CWavFileOp::ReadHeader(SWavFileHead* out) {
    if (m_status != 0) return m_status;
    if (!out) return -1;
    *out = m_head;
    return 0;
}

int CWavFileOp::WriteHeader(SWavFileHead head) {
    if (m_status != 0) return m_status;
    if (!m_file) return -1;
    m_head = head;
    return std::fwrite(&m_head, sizeof m_head, 1, m_file) == 1 ? 0 : -1;
}

int CWavFileOp::ReadSample(unsigned char* buf, int frames) {
    if (m_status != 0) return m_status;
    if (!buf || frames <= 0) return 0;
    const int n = frames * m_head.channels;
    if (m_head.formatTag == 3) return ReadFloatSample(reinterpret_cast<float*>(buf), n);
    if (m_head.formatTag == 1) return ReadSample(reinterpret_cast<short*>(buf), n);
    return 0;
}

int CWavFileOp::ReadSample(unsigned char* buf, unsigned bytes) {
    const int b = m_head.formatTag == 1 ? 2 : (m_head.formatTag == 3 ? 4 : 0);
    if (b == 0) return -1;
    // A status of -1 comes back as -2 or -4, so callers have to test for a negative result.
    if (m_status != 0) return m_status * b;
    if (m_head.channels == 0) return 0;
    // The cast to int selects the frame overload; an unsigned count would call this same method
    // again. For stereo float, 3840 bytes give 3840 / 8 = 480 frames, and a full read returns 960
    // x 4 = 3840.
    const int frames = static_cast<int>(bytes / static_cast<unsigned>(b * m_head.channels));
    const int values = ReadSample(buf, frames);
    return values * b;
}

int CWavFileOp::LoopHead() {
    if (m_status != 0) return m_status;
    if (m_file) std::fsetpos(m_file, &m_dataStart);
    return 0;
}

int CWavFileOp::ReadSample(short* buf, int n) {
    if (m_status != 0) return m_status;
    if (!m_file || !buf || n <= 0) return 0;
    return static_cast<int>(std::fread(buf, 2, static_cast<size_t>(n), m_file));
}

int CWavFileOp::ReadFloatSample(float* buf, int n) {
    if (m_status != 0) return m_status;
    if (!m_file || !buf || n <= 0) return 0;
    const int got = static_cast<int>(std::fread(buf, 4, static_cast<size_t>(n), m_file));
    // Only the values actually read are scaled, 0.5 becoming 16383.5; the rest of the buffer keeps
    // its content.
    for (int i = 0; i < got; ++i) buf[i] *= 32767.0f;
    return got;
}

int CWavFileOp::WriteSample(void* buf, int n) {
    if (n > 0) m_head.dataSize += 2u * static_cast<uint32_t>(n);
    // RewriteHeader picks the bit depth from this tag, so the last write call decides the type for
    // the whole file.
    m_head.formatTag = 1;
    if (m_status != 0) return m_status;
    if (!m_file || !buf || n <= 0) return 0;
    return static_cast<int>(std::fwrite(buf, 2, static_cast<size_t>(n), m_file));
}

int CWavFileOp::WriteFloatSample(float* buf, int n) {
    if (n > 0) m_head.dataSize += 4u * static_cast<uint32_t>(n);
    m_head.formatTag = 3;
    if (m_status != 0) return m_status;
    if (!m_file || !buf || n <= 0) return 0;
    return static_cast<int>(std::fwrite(buf, 4, static_cast<size_t>(n), m_file));
}

// The order matters: byteRate needs blockAlign, which needs bitsPerSample. Mono 16-bit at 16000 Hz
// with 32000 data bytes gives blockAlign 2, byteRate 32000 and riffSize 32036. The file is left at
// byte 44, so a sample written after a refresh would land on the first one.
int CWavFileOp::RewriteHeader(int channels, bool flush) {
    if (m_head.formatTag == 1) m_head.bitsPerSample = 16;
    if (m_head.formatTag == 3) m_head.bitsPerSample = 32;
    m_head.fmtSize = 16;
    m_head.channels = static_cast<uint16_t>(channels);
    m_head.blockAlign = static_cast<uint16_t>(m_head.bitsPerSample * channels / 8);
    m_head.riffSize = m_head.dataSize + 36;
    m_head.byteRate = static_cast<uint32_t>(m_head.blockAlign) * m_head.sampleRate;
    if (!m_file) return -1;
    std::rewind(m_file);
    if (std::fwrite(&m_head, sizeof m_head, 1, m_file) != 1) return -1;
    if (flush) std::fflush(m_file);
    return 0;
}

int CWavFileOp::UpdateHeader(int channels, int /*rate*/) {
    if (m_status != 0) return m_status;
    return RewriteHeader(channels, true);
}

int CWavFileOp::UpdateHeader() { return UpdateHeader(m_head.channels, static_cast<int>(m_head.sampleRate)); }

// On a newly opened output file the format tag is still 0, so bit depth and block size go out as 0
// and only hold the place until UpdateHeader runs after the samples.
int CWavFileOp::InitUpdateHeader(int channels, int rate) {
    if (m_status != 0) return m_status;
    m_head.sampleRate = static_cast<uint32_t>(rate);
    return RewriteHeader(channels, false);
}

int CreateWavFileIOInst(IWavFileOp** out) {
    if (!out) return static_cast<int>(TAV_E_POINTER);
    *out = new (std::nothrow) CWavFileOp();
    return *out ? 0 : static_cast<int>(TAV_E_OUTOFMEMORY);
}
