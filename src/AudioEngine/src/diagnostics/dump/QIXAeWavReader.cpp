#include "diagnostics/dump/QIXAeWavReader.h"

#include <cstring>

namespace {
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
bool AtEnd(FILE* f) {
    const int c = std::fgetc(f);
    if (c == EOF) return true;
    std::ungetc(c, f);
    return false;
}
}  // namespace

void CQIXAeWavReader::Release() {
    if (m_file && m_ownsFile) std::fclose(m_file);
    m_file = nullptr;
}

int CQIXAeWavReader::GetWavFileInfo(FILE* f) {
    if (!f) return kErrNoFile;
    m_format = WAVE_FORMAT{};
    m_factSamples = 0;
    m_dataSize = 0;
    if (std::fseek(f, 0, SEEK_SET) != 0) return kErrIo;
    unsigned char b[18];
    const size_t got = std::fread(b, 1, 12, f);
    if (got == 0 && std::feof(f)) return kErrFormatMismatch;
    if (got != 12) return kErrIo;
    if (AE_memcmp(b, "RIFF", 4) != 0 || AE_memcmp(b + 8, "WAVE", 4) != 0) return kErrNotRiff;
    for (;;) {
        unsigned char h[8];
        if (std::fread(h, 1, 8, f) != 8) return std::feof(f) ? kErrFormatMismatch : kErrIo;
        const uint32_t size = Get32(h + 4);
        if (AE_memcmp(h, "fmt ", 4) == 0) {
            if (size != 16 && size != 18) return kErrFmt;
            std::memset(b, 0, sizeof b);
            if (std::fread(b, 1, size, f) != size) return kErrIo;
            m_format.formatTag = Get16(b);
            m_format.channels = Get16(b + 2);
            m_format.sampleRate = Get32(b + 4);
            m_format.byteRate = Get32(b + 8);
            m_format.blockAlign = Get16(b + 12);
            m_format.bitsPerSample = Get16(b + 14);
            m_format.extensionSize = size == 18 ? Get16(b + 16) : 0;
        } else if (AE_memcmp(h, "fact", 4) == 0) {
            unsigned char c[4] = {0, 0, 0, 0};
            const uint32_t n = size < 4 ? size : 4;
            if (std::fread(c, 1, n, f) != n) return kErrIo;
            m_factSamples = Get32(c);
            if (size > 4 && std::fseek(f, static_cast<long>(size - 4), SEEK_CUR) != 0) return kErrIo;
        } else if (AE_memcmp(h, "data", 4) == 0) {
            m_dataSize = size;
            m_dataStart = m_position = std::ftell(f);
            return m_dataStart < 0 ? kErrIo : 0;
        } else {
            if (std::fseek(f, static_cast<long>(size), SEEK_CUR) != 0) return kErrIo;
        }
        if (AtEnd(f)) return kErrFormatMismatch;
    }
}

int CQIXAeWavReader::ReadWavFromFile(const char* path, WAVE_FORMAT& out) {
    if (!path) return kErrNullPath;
    Release();
    m_file = std::fopen(path, "rb");
    if (!m_file) return kErrNoFile;
    m_ownsFile = true;
    const int r = GetWavFileInfo(m_file);
    if (r != 0) {
        Release();
        return r;
    }
    out = m_format;
    m_consumed = 0;
    return 0;
}

int CQIXAeWavReader::ReadWavFromFile(FILE* f, WAVE_FORMAT& out) {
    if (!f) return kErrNoFile;
    const int r = GetWavFileInfo(f);
    if (r != 0) return r;
    out = m_format;
    if (m_file != f) Release();
    m_file = f;
    m_ownsFile = false;
    m_consumed = 0;
    return 0;
}

int CQIXAeWavReader::Request(void* buf, int units, int unitBytes) {
    if (!m_file) {
        m_position = 0;
        return kErrNoFile;
    }
    if (!buf || units < 1) return kErrLength;
    if (m_dataSize - m_consumed < static_cast<uint32_t>(unitBytes)) {
        if (!m_bLoop) return 0;
        m_consumed = 0;
        m_position = m_dataStart;
    }
    size_t got = 0;
    if (!ReadUnits(buf, units, unitBytes, got)) return kErrIo;
    // A truncated file ends before its data size. feof is set only by a read
    // past the end, so a read that stopped exactly there leaves it clear:
    // nothing read is the end, and a looping reader starts over at once
    // instead of handing out an empty block.
    if (got == 0 && m_bLoop && m_consumed != 0) {
        m_consumed = 0;
        m_position = m_dataStart;
        if (!ReadUnits(buf, units, unitBytes, got)) return kErrIo;
    }
    return static_cast<int>(got);
}

bool CQIXAeWavReader::ReadUnits(void* buf, int units, int unitBytes, size_t& got) {
    got = 0;
    if (std::fseek(m_file, m_position, SEEK_SET) != 0) return false;
    const uint32_t left = (m_dataSize - m_consumed) / static_cast<uint32_t>(unitBytes);
    const size_t want = left < static_cast<uint32_t>(units) ? left : static_cast<size_t>(units);
    got = std::fread(buf, static_cast<size_t>(unitBytes), want, m_file);
    m_consumed += static_cast<uint32_t>(got) * static_cast<uint32_t>(unitBytes);
    m_position = std::ftell(m_file);
    return true;
}

int CQIXAeWavReader::RequestPCMData(char* buf, int bytes) { return Request(buf, bytes, 1); }
int CQIXAeWavReader::RequestPCMData(float* buf, int count) { return Request(buf, count, 4); }
