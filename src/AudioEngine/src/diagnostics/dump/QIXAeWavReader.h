#pragma once
// Reads RIFF/WAVE files (16- or 18-byte "fmt " chunk, optional "fact" and
// other chunks before "data") and serves the sample data in blocks,
// optionally looping back to the start of the data at its end.
//
// Threads:
//  1. One reader per user thread (the capture engine's test-data pull).
//
// A looping reader never hands out an empty block while the file holds a
// whole unit of data, also when the file ends before its data size.
//
// Ownership: a file opened from a path is the reader's and closed by it;
// a FILE handed in stays the caller's.
//
//   CQIXAeWavReader r;
//   WAVE_FORMAT wf;
//   if (r.ReadWavFromFile("/path/in.wav", wf) == 0) {
//       r.m_bLoop = true;
//       int got = r.RequestPCMData(buf, 960);   // bytes read, 0 at the end, < 0 error
//   }
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "diagnostics/dump/QIXAeWavWriter.h"

class CQIXAeWavReader {
public:
    CQIXAeWavReader() = default;
    ~CQIXAeWavReader() { Release(); }
    CQIXAeWavReader(const CQIXAeWavReader&) = delete;
    CQIXAeWavReader& operator=(const CQIXAeWavReader&) = delete;

    int GetWavFileInfo(FILE* f);
    int ReadWavFromFile(const char* path, WAVE_FORMAT& out);
    int ReadWavFromFile(FILE* f, WAVE_FORMAT& out);
    // Bytes read (at most bytes), 0 at the end without looping, or a code.
    int RequestPCMData(char* buf, int bytes);
    // 4-byte values read (at most count), 0 at the end without looping, or a code.
    int RequestPCMData(float* buf, int count);

    uint32_t DataBytes() const { return m_dataSize; }
    const WAVE_FORMAT& Format() const { return m_format; }

    bool m_bLoop = false;  // wrap to the start of the data at its end

private:
    void Release();
    int Request(void* buf, int units, int unitBytes);
    // Reads up to units from the current position; false when the seek fails.
    bool ReadUnits(void* buf, int units, int unitBytes, size_t& got);

    WAVE_FORMAT m_format{};
    uint32_t m_factSamples = 0;
    uint32_t m_dataSize = 0;
    FILE* m_file = nullptr;
    long m_position = 0;
    uint32_t m_consumed = 0;
    bool m_ownsFile = true;
    long m_dataStart = 0;
};
