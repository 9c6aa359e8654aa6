#include "diagnostics/dump/UlmarinDataDumpFile.h"

#include <cstring>
#include <new>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "tavutil/ComTaskThread.h"

namespace {
enum Msg {
    kCharNoData,
    kCharNoLen,
    kCharNoFile,
    kFloatNoData,
    kFloatNoLen,
    kFloatNoFile,
    kQueueFull,
    kMsgCount,
};
const char* const kMsgText[kMsgCount] = {
    "CUlmarinDataDumpFile::Dump8BitData() Error:No data!",
    "CUlmarinDataDumpFile::Dump8BitData() Error:length is 0!",
    "CUlmarinDataDumpFile::Dump8BitData() Error:file pointer is invalid!",
    "CUlmarinDataDumpFile::DumpFloatData Error:No data!",
    "CUlmarinDataDumpFile::DumpFloatData Error:length is 0!",
    "CUlmarinDataDumpFile::DumpFloatData Error:file pointer is invalid!",
    "CUlmarinDataDumpFile::DumpData queue full, frame dropped",
};
}  // namespace

CUlmarinDataDumpFile::CUlmarinDataDumpFile(FILE* file, int fileFormat, const QixWaveFormat* wf)
    : m_file(file), m_fileFormat(fileFormat) {
    if (wf) {
        const uint32_t byteRate = wf->nAvgBytesPerSec
                                      ? wf->nAvgBytesPerSec
                                      : static_cast<uint32_t>(wf->nChannels) * wf->wBitsPerSample / 8 * wf->nSamplesPerSec;
        if (byteRate > 0) {
            const size_t limit = static_cast<size_t>(byteRate) * 2;
            m_queueLimit = limit < kMinQueueBytes ? kMinQueueBytes : limit;
        }
    }
    if (wf && fileFormat == DUMP_FILE_WAV) {
        const bool isFloat = wf->formattag == 3;
        m_format = WAVE_FORMAT{static_cast<uint16_t>(isFloat ? 3 : 1), wf->nChannels, wf->nSamplesPerSec,
                               wf->nAvgBytesPerSec, wf->nBlockAlign, wf->wBitsPerSample, 0};
        m_writer.Init(m_format, isFloat ? DATA_FMT_FLOAT : DATA_FMT_PCM16, isFloat ? FLOAT_DATA_AS_IS : -1);
    }
}

CUlmarinDataDumpFile::~CUlmarinDataDumpFile() {
    DestroyDumpThread();
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

bool CUlmarinDataDumpFile::Thin(int which) {
    uint32_t n = m_count[which].load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = n >= 1000 ? 1 : n + 1;
    } while (!m_count[which].compare_exchange_weak(n, next, std::memory_order_relaxed));
    return next == 1;
}

int CUlmarinDataDumpFile::Post(const void* data, unsigned len, int type) {
    const bool isFloat = type == CUlmarinDumpDataEvent::AE_DUMPDATA_FLOAT;
    const int failure = isFloat ? -1 : static_cast<int>(TAV_E_AUDIO_FAIL);
    const int base = isFloat ? kFloatNoData : kCharNoData;
    int err = -1;
    if (!data) {
        err = base;
    } else if (len == 0) {
        err = base + 1;
    } else if (!m_file) {
        err = base + 2;
    }
    if (err >= 0) {
        if (Thin(err)) QIXAE_TRACE_THIS(0, kMsgText[err]);
        return failure;
    }
    CMrEventQueue* queue = m_thread ? m_thread->GetEventQueue() : nullptr;
    if (!queue) return static_cast<int>(TAV_E_AUDIO_FAIL);
    if (m_queued.load(std::memory_order_relaxed) + len > m_queueLimit) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        if (Thin(kQueueFull)) QIXAE_TRACE_THIS(0, kMsgText[kQueueFull] << ", dropped=" << DroppedFrames());
        return failure;
    }
    char* copy = new (std::nothrow) char[len];
    if (!copy) return failure;
    std::memcpy(copy, data, len);
    auto* ev = new (std::nothrow) CUlmarinDumpDataEvent(this, copy, static_cast<int>(len), type);
    if (!ev) {
        delete[] copy;
        return failure;
    }
    m_queued.fetch_add(len, std::memory_order_relaxed);
    const int r = queue->PostEvent(ev, CM_EVENT_PRIORITY_NORMAL);
    // A refused job is freed by the queue without firing.
    if (r != 0) m_queued.fetch_sub(len, std::memory_order_relaxed);
    return r;
}

int CUlmarinDataDumpFile::DumpData(const char* data, unsigned len) {
    return Post(data, len, CUlmarinDumpDataEvent::AE_DUMPDATA_BYTES);
}

int CUlmarinDataDumpFile::DumpFloatData(const float* data, unsigned bytes) {
    return Post(data, bytes, CUlmarinDumpDataEvent::AE_DUMPDATA_FLOAT);
}

int CUlmarinDataDumpFile::DumpCharDataOnFire(const char* data, int len) {
    const int err = !data ? kCharNoData : (len <= 0 ? kCharNoLen : (!m_file ? kCharNoFile : -1));
    if (err >= 0) {
        if (Thin(err)) QIXAE_TRACE_THIS(0, kMsgText[err]);
        return -1;
    }
    if (m_fileFormat != DUMP_FILE_WAV) {
        std::fwrite(data, 1, static_cast<size_t>(len), m_file);
    } else if (m_format.formatTag == 3) {
        // In place, so the frame keeps its order among the queued ones.
        return DumpFloatDataOnFire(reinterpret_cast<const float*>(data), len);
    } else {
        m_writer.DumpDataToWavFile(m_file, data, len);
    }
    return 0;
}

int CUlmarinDataDumpFile::DumpFloatDataOnFire(const float* data, int bytes) {
    const int err = !data ? kFloatNoData : (bytes <= 0 ? kFloatNoLen : (!m_file ? kFloatNoFile : -1));
    if (err >= 0) {
        if (Thin(err)) QIXAE_TRACE_THIS(0, kMsgText[err]);
        return -1;
    }
    const size_t n = static_cast<size_t>(bytes) / 4;
    if (n == 0) return 0;
    if (m_fileFormat == DUMP_FILE_WAV) {
        m_writer.DumpDataToWavFile(m_file, data, static_cast<int>(n));
    } else if (m_floatAsIs) {
        std::fwrite(data, 4, n, m_file);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const float v = data[i] * 3.0517578e-05f;
            std::fwrite(&v, 4, 1, m_file);
        }
    }
    return 0;
}

int CUlmarinDumpDataEvent::OnEventFire() {
    if (!m_file) return static_cast<int>(TAV_E_AUDIO_FAIL);
    int r;
    if (m_type == AE_DUMPDATA_FLOAT) {
        r = m_file->DumpFloatDataOnFire(reinterpret_cast<const float*>(m_data), m_len);
    } else if (m_type == AE_DUMPDATA_BYTES) {
        r = m_file->DumpCharDataOnFire(m_data, m_len);
    } else {
        r = static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    m_file->Dequeued(static_cast<size_t>(m_len));
    return r;
}

int CUlmarinDataDumpFile::CreateDumpthread() {
    QIXAE_TRACE_THIS(3, "CUlmarinDataDumpFile::CreateDumpthread(), begin m_pThread:" << static_cast<const void*>(m_thread));
    if (!m_thread) {
        auto* t = new (std::nothrow) KROUTIL::ComTaskThread();
        char name[64];
        std::snprintf(name, sizeof name, "ulmarin-dump-%p", static_cast<void*>(m_file));
        if (!t || t->Create(name, 1, 1) != 0) {
            QIXAE_TRACE_THIS(0, "CUlmarinDataDumpFile::CreateDumpthread(), create thread fail");
            delete t;
        } else {
            m_thread = t;
            QIXAE_TRACE_THIS(2, "CUlmarinDataDumpFile::CreateDumpthread, create thread :" << static_cast<const void*>(t));
        }
    }
    QIXAE_TRACE_THIS(2, "CUlmarinDataDumpFile::CreateDumpthread, end m_pThread:" << static_cast<const void*>(m_thread));
    return 0;
}

int CUlmarinDataDumpFile::DestroyDumpThread() {
    QIXAE_TRACE_THIS(2, "CUlmarinDataDumpFile::DestroyDumpThread, m_pThread:" << static_cast<const void*>(m_thread));
    if (!m_thread) return 0;
    int rv = 0;
    if (CMrEventQueue* q = m_thread->GetEventQueue()) {
        QIXAE_TRACE_THIS(3, "CUlmarinDataDumpFile::DestroyDumpThread, c all SendEvent, before rv:" << 0);
        rv = q->SendEvent(new CUlmarinDumpDataStopEvent(this));
        QIXAE_TRACE_THIS(3, "CUlmarinDataDumpFile::DestroyDumpThread, call SendEvent,  end rv:" << rv);
    }
    m_thread->Stop();
    const int join = m_thread->Join();
    QIXAE_TRACE_THIS(3, "CUlmarinDataDumpFile::DestroyDumpThread, call stop, rv:" << join);
    if (join != 0) {
        // Closed from the file's own thread: the thread frees itself when it ends.
        m_thread->Terminate();
        m_thread->Destory(0);
        rv = join;
    } else {
        delete m_thread;  // stopped and joined: the object goes with its queue
    }
    m_thread = nullptr;
    QIXAE_TRACE_THIS(2, "CUlmarinDataDumpFile::DestroyDumpThread,end  rv:" << rv);
    return rv;
}
