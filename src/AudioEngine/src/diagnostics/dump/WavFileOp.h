#pragma once
// The exported WAV file interface: IWavFileOp over a C FILE with the
// canonical 44-byte header (SWavFileHead); 16-bit or float files read value
// by value with a loop back to the first sample, and written with a header
// that the caller refreshes at the end.
//
// Threads:
//  1. One user thread per object; no lock.
//
// Ownership: CreateWavFileIOInst hands out an object the caller deletes
// (its destructor closes the file).
//
// Status: after a failed open (-2) or a format or I/O failure (-1) every
// read, write and header call leaves the file alone and returns the status;
// Init may be called again.
//
//   IWavFileOp* w = nullptr;
//   CreateWavFileIOInst(&w);
//   w->Init("/path/out.wav", "wb");
//   w->InitUpdateHeader(1, 16000);          // channels, Hz
//   w->WriteSample(samples, n);             // n 16-bit values
//   w->UpdateHeader();
//   delete w;
#include <cstdint>
#include <cstdio>

#include "foundation/QixAeExport.h"


#pragma pack(push, 1)
struct SWavFileHead {
    char riffId[4];
    uint32_t riffSize;  // data size + 36
    char waveId[4];
    char fmtId[4];
    uint32_t fmtSize;  // 16
    uint16_t formatTag;  // 1 PCM, 3 float
    uint16_t channels;
    uint32_t sampleRate;  // Hz
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    char dataId[4];
    uint32_t dataSize;  // bytes
};
#pragma pack(pop)
static_assert(sizeof(SWavFileHead) == 44, "canonical WAV header");

class IWavFileOp {
public:
    virtual ~IWavFileOp() = default;
    virtual int Init(const char* path, const char* mode) = 0;
    virtual int ReadHeader(SWavFileHead* out) = 0;
    virtual int WriteHeader(SWavFileHead head) = 0;
    // channels x frames values of the file's sample type.
    virtual int ReadSample(unsigned char* buf, int frames) = 0;
    // bytes / (bytes per value x channels) frames; returns values x bytes per value.
    virtual int ReadSample(unsigned char* buf, unsigned bytes) = 0;
    virtual int LoopHead() = 0;
    virtual int ReadSample(short* buf, int n) = 0;
    // Floats scaled by 32767.
    virtual int ReadFloatSample(float* buf, int n) = 0;
    virtual int WriteSample(void* buf, int n) = 0;
    virtual int WriteFloatSample(float* buf, int n) = 0;
    virtual int UpdateHeader(int channels, int rate) = 0;
    virtual int UpdateHeader() = 0;
    virtual int Scan2Data() = 0;
    virtual int InitUpdateHeader(int channels, int rate) = 0;
};

class CWavFileOp : public IWavFileOp {
public:
    CWavFileOp() = default;
    ~CWavFileOp() override;
    CWavFileOp(const CWavFileOp&) = delete;
    CWavFileOp& operator=(const CWavFileOp&) = delete;

    int Init(const char* path, const char* mode) override;
    int ReadHeader(SWavFileHead* out) override;
    int WriteHeader(SWavFileHead head) override;
    int ReadSample(unsigned char* buf, int frames) override;
    int ReadSample(unsigned char* buf, unsigned bytes) override;
    int LoopHead() override;
    int ReadSample(short* buf, int n) override;
    int ReadFloatSample(float* buf, int n) override;
    int WriteSample(void* buf, int n) override;
    int WriteFloatSample(float* buf, int n) override;
    int UpdateHeader(int channels, int rate) override;
    int UpdateHeader() override;
    int Scan2Data() override;
    int InitUpdateHeader(int channels, int rate) override;

    int Status() const { return m_status; }

private:
    int RewriteHeader(int channels, bool flush);

    SWavFileHead m_head{};
    FILE* m_file = nullptr;
    fpos_t m_dataStart{};
    bool m_initialised = false;
    int m_status = 0;
};

// 0 and a new, uninitialised object; TAV_E_POINTER for a null out.
QIXAE_C_API int CreateWavFileIOInst(IWavFileOp** out);
