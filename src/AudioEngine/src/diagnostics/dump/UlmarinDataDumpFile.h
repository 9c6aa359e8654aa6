#pragma once
// One open dump file with its own "ulmarin-dump-%p" writer thread.
// Producers post copies of their frames and return at once; the thread
// appends them in posting order (as WAV through CQIXAeWavWriter, or as raw
// PCM). Closing (CUlmarinDataDumpManager::CloseDataDumpFile) drains the
// queue, stops the thread and closes the file.
//
// Threads:
//  1. DumpData, DumpFloatData: any producer thread. Each allocates the copy
//     of the frame and takes the queue's short lock (a bounded exception for
//     this diagnostic mode); nothing waits for the disk.
//  2. DumpCharDataOnFire, DumpFloatDataOnFire: the file's own thread only.
//  3. CreateDumpthread, DestroyDumpThread: the control thread that opened
//     and closes the file.
//
// Bounds: at most about 2 s of the file's audio waits in the queue; a frame
// that would pass the bound is dropped (thinned message, failure result).
// Error messages a producer can repeat are written once per 1000.
//
// Ownership: the object owns its FILE and its thread.
//
//   CUlmarinDataDumpFile* f = nullptr;
//   CUlmarinDataDumpManager::OpenDataDumpFile(prefix, len, &header, &f);
//   f->DumpData(bytes, n);                       // bytes of 16-bit samples
//   CUlmarinDataDumpManager::CloseDataDumpFile(f);
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "diagnostics/dump/QIXAeWavWriter.h"
#include "foundation/QixWaveFormat.h"
#include "moru/MrEvent.h"

namespace KROUTIL {
class ComTaskThread;
}

// 0 WAV, other values raw PCM.
enum tagFileFormat { DUMP_FILE_WAV = 0, DUMP_FILE_PCM = 1 };

class CUlmarinDataDumpFile {
public:
    static constexpr size_t kDefaultQueueBytes = 2 * 48000 * 2 * 4;  // 2 s of 48 kHz stereo float
    static constexpr size_t kMinQueueBytes = 64 * 1024;

    // wf: the stream format (null: none; WAV writes then fail).
    CUlmarinDataDumpFile(FILE* file, int fileFormat, const QixWaveFormat* wf);
    virtual int DumpData(const char* data, unsigned len);
    virtual int DumpFloatData(const float* data, unsigned bytes);
    virtual ~CUlmarinDataDumpFile();
    CUlmarinDataDumpFile(const CUlmarinDataDumpFile&) = delete;
    CUlmarinDataDumpFile& operator=(const CUlmarinDataDumpFile&) = delete;

    int DumpCharDataOnFire(const char* data, int len);
    int DumpFloatDataOnFire(const float* data, int bytes);
    int CreateDumpthread();
    int DestroyDumpThread();

    bool HasThread() const { return m_thread != nullptr; }
    size_t QueueLimitBytes() const { return m_queueLimit; }
    uint64_t DroppedFrames() const { return m_dropped.load(std::memory_order_relaxed); }
    // Bytes posted and not yet written.
    size_t QueuedBytes() const { return m_queued.load(std::memory_order_relaxed); }
    void Dequeued(size_t bytes) { m_queued.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    int Post(const void* data, unsigned len, int type);

    FILE* m_file;
    int m_fileFormat;
    WAVE_FORMAT m_format{};
    CQIXAeWavWriter m_writer;
    KROUTIL::ComTaskThread* m_thread = nullptr;
    uint32_t m_floatAsIs = 1;
    size_t m_queueLimit = kDefaultQueueBytes;
    std::atomic<size_t> m_queued{0};
    std::atomic<uint64_t> m_dropped{0};
    // Thinning counters of the repeatable messages (1..1000, written at 1).
    std::atomic<uint32_t> m_count[8] = {};
    bool Thin(int which);
};

// A posted frame (type 0 bytes, 1 floats) with its owned copy.
class CUlmarinDumpDataEvent : public ICmEvent {
public:
    enum AE_DUMPDATA_TYPE { AE_DUMPDATA_BYTES = 0, AE_DUMPDATA_FLOAT = 1 };
    CUlmarinDumpDataEvent(CUlmarinDataDumpFile* file, char* data, int len, int type)
        : m_file(file), m_data(data), m_len(len), m_type(type) {}
    ~CUlmarinDumpDataEvent() override { delete[] m_data; }
    int OnEventFire() override;

private:
    CUlmarinDataDumpFile* m_file;
    char* m_data;
    int m_len;
    int m_type;
};

// Sent synchronously at close: returns once every earlier frame was written.
class CUlmarinDumpDataStopEvent : public ICmEvent {
public:
    explicit CUlmarinDumpDataStopEvent(CUlmarinDataDumpFile* file) : m_file(file) {}
    int OnEventFire() override { return 0; }
    CUlmarinDataDumpFile* File() const { return m_file; }

private:
    CUlmarinDataDumpFile* m_file;
};
