#pragma once
// RIFF/WAVE writing for the dump files: a 46-byte header (18-byte "fmt "
// chunk) whose RIFF and data sizes are rewritten after every append, so a
// dump cut off at any moment is still a valid file. Appending also accepts
// files with a 16-byte "fmt " chunk and/or a "fact" chunk.
//
// Threads:
//  1. One writer per dump file, used only on that file's dump thread.
//
// Ownership: the writer holds no file; every call gets a path or an open
// FILE that stays the caller's.
//
// Safety: a non-empty file that is not a WAV of the writer's format is never
// written over (its code is returned); an append that would take the file
// past 4 GiB - 1 is refused (kErrTooLarge) so the 32-bit sizes never wrap.
//
//   WAVE_FORMAT wf{1, 1, 48000, 0, 0, 16, 0};
//   CQIXAeWavWriter w;
//   w.Init(wf, DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
//   w.DumpDataToWavFile("/path/x.wav", bytes, n);   // n bytes of 16-bit samples
#include <cstddef>
#include <cstdint>
#include <cstdio>

#pragma pack(push, 1)
// Body of an 18-byte "fmt " chunk.
struct WAVE_FORMAT {
    uint16_t formatTag;      // 1 PCM, 3 IEEE float
    uint16_t channels;
    uint32_t sampleRate;     // Hz
    uint32_t byteRate;       // blockAlign x sampleRate (0: computed)
    uint16_t blockAlign;     // channels x bits / 8 (0: computed)
    uint16_t bitsPerSample;  // 16 or 32
    uint16_t extensionSize;  // 0
};
#pragma pack(pop)
static_assert(sizeof(WAVE_FORMAT) == 18, "fmt chunk body");

enum DATA_FMT { DATA_FMT_PCM16 = 0, DATA_FMT_FLOAT = 1 };
// Float files: 0 the caller's floats are on the 16-bit scale (x 1/32768 when
// written), 1 written as given.
enum FLOAT_DATA_TYPE { FLOAT_DATA_16BIT_SCALE = 0, FLOAT_DATA_AS_IS = 1 };

// Result codes of the WAV writer and reader.
enum WavResult {
    kWavOk = 0,
    kErrIo = -1,
    kErrNotRiff = -2,
    kErrFmt = -3,
    kErrNoData = -4,
    kErrNoFile = -5,
    kErrNullPath = -6,
    kErrTooLarge = -7,  // the 32-bit sizes would wrap
    kErrNotInit = -20,
    kErrFormatMismatch = -21,  // also: end of file while walking chunks
    kErrLength = -22,
};

// -1 for a null pointer or n == 0, else the byte comparison's sign.
int AE_memcmp(const void* a, const void* b, size_t n);

class CQIXAeWavWriter {
public:
    static constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;
    static constexpr int kHeaderBytes = 46;

    CQIXAeWavWriter() = default;
    ~CQIXAeWavWriter() { m_initialised = false; }

    int Init(const WAVE_FORMAT& wf, int fmt, int ft);
    bool IsInitialised() const { return m_initialised; }
    // 0 when f is a WAV of the writer's format that may be appended to.
    int IsVaildWavFile(FILE* f);
    int CreateWavHeader(FILE* f, int dataBytes);
    int UpdateWavHeader(FILE* f, int offset, unsigned value);

    // Appends bytes of sample data (16-bit PCM or raw bytes).
    int DumpDataToWavFile(const char* path, const char* data, int bytes);
    int DumpDataToWavFile(FILE* f, const char* data, int bytes);
    // Appends count float values (float file: as floats; 16-bit file: rounded
    // and limited to 16-bit samples).
    int DumpDataToWavFile(const char* path, const float* data, int count);
    int DumpDataToWavFile(FILE* f, const float* data, int count);

    const WAVE_FORMAT& Format() const { return m_format; }

private:
    template <class Writer>
    int Append(FILE* f, size_t bytes, Writer write);
    template <class Fn>
    int WithPath(const char* path, Fn fn);

    WAVE_FORMAT m_format{};
    bool m_initialised = false;
    bool m_hasFact = false;
    bool m_fmt18 = true;
    int m_dataFmt = -1;
    int m_floatType = 0;
};
