// The application's sinks: registry, error messages, QoS items, engine
// events, configuration-data queries, device status and metrics
// notifications. Direct calls are made on a snapshot of the sink list taken
// under the sink lock and released before any sink runs, so a sink may call
// any engine operation (also a synchronous one) without deadlocking against a
// job that waits for the sink lock.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"
#include "moru/TaskThread.h"
#include "playback/PlatformCommon.h"

namespace {

// One reference per sink, dropped when the snapshot goes.
class SinkSnapshot {
public:
    explicit SinkSnapshot(std::vector<IQixAudioEngineSink*>&& sinks) : m_sinks(std::move(sinks)) {}
    ~SinkSnapshot() {
        for (IQixAudioEngineSink* s : m_sinks) s->Release();
    }
    SinkSnapshot(const SinkSnapshot&) = delete;
    SinkSnapshot& operator=(const SinkSnapshot&) = delete;
    const std::vector<IQixAudioEngineSink*>& Sinks() const { return m_sinks; }

private:
    std::vector<IQixAudioEngineSink*> m_sinks;
};

}  // namespace

size_t CQixAudioEngineImpl::SinkCount() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
    return m_SinkList.size();
}

unsigned int CQixAudioEngineImpl::AddAudioEngineSink(IQixAudioEngineSink* sink) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::AddAudioEngineSink sink = " << static_cast<const void*>(sink));
    if (sink == nullptr) return 0xFFFFFFFFu;
    sink->AddRef();
    CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
    for (IQixAudioEngineSink* s : m_SinkList) {
        if (s == sink) {
            QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::AddAudioEngineSink  Existed! sink = "
                                    << static_cast<const void*>(sink));
            sink->Release();
            return static_cast<unsigned int>(m_SinkList.size());
        }
    }
    m_SinkList.push_back(sink);
    return static_cast<unsigned int>(m_SinkList.size());
}

unsigned int CQixAudioEngineImpl::RemoveAudioEngineSink(IQixAudioEngineSink* sink) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::RemoveAudioEngineSink  sink = " << static_cast<const void*>(sink));
    if (sink == nullptr) return 0xFFFFFFFFu;
    sink->AddRef();
    size_t size = 0;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
        for (auto it = m_SinkList.begin(); it != m_SinkList.end(); ++it) {
            if (*it == sink) {
                QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::RemoveAudioEngineSink  Found! sink = "
                                        << static_cast<const void*>(sink));
                m_SinkList.erase(it);
                sink->Release();
                break;
            }
        }
        size = m_SinkList.size();
    }
    sink->Release();
    return static_cast<unsigned int>(size);
}

int CQixAudioEngineImpl::CleanAudioEngineSinkList() {
    std::list<IQixAudioEngineSink*> dropped;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
        dropped.swap(m_SinkList);
    }
    for (IQixAudioEngineSink* s : dropped) s->Release();
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CleanAudioEngineSinkList, list size = " << SinkCount());
    return 0;
}

int CQixAudioEngineImpl::SetErrorMessage(int code, const char* text, int channel, const QixAEdeviceID* device,
                                         int subCode, int flag) {
    std::vector<IQixAudioEngineSink*> sinks;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
        m_nLastError = code;
        sinks.reserve(m_SinkList.size());
        for (IQixAudioEngineSink* s : m_SinkList) {
            s->AddRef();
            sinks.push_back(s);
        }
    }
    SinkSnapshot snapshot(std::move(sinks));
    for (IQixAudioEngineSink* s : snapshot.Sinks()) s->OnEngineErrorMessage(code, text, channel, device, subCode, flag);
    return 0;
}

int CQixAudioEngineImpl::SetQosInfo(QIXAE_QosType type, void* data) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
    if (m_pQosSink != nullptr) m_pQosSink->OnQosInfo(type, data, -1);
    return 0;
}

int CQixAudioEngineImpl::OnEvent4ConfigChange(QIXAEEventType type, const void* data, unsigned int length) {
    if (data == nullptr) return static_cast<int>(TAV_E_POINTER);
    if (IsTerminated() || onIdledispatcher_ == nullptr) return 0;
    std::vector<IQixAudioEngineSink*> sinks;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
        for (IQixAudioEngineSink* s : m_SinkList) {
            s->AddRef();
            sinks.push_back(s);
        }
    }
    SinkSnapshot snapshot(std::move(sinks));
    for (IQixAudioEngineSink* s : snapshot.Sinks()) s->OnEngineEvent(type, data, length);
    return 0;
}

int CQixAudioEngineImpl::OnAudioEngineEvent(QIXAEEventType type, const void* data, unsigned int size) {
    if (data == nullptr || size == 0) return static_cast<int>(TAV_E_POINTER);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::OnAudioEngineEvent, eventType = " << static_cast<int>(type)
                                                                             << ", nEventDataLen = " << size);
    const int t = static_cast<int>(type);
    // Type 7: the receive enhancement was switched off by the performance
    // trigger; the engine follows before forwarding (also when the size is bad).
    if (t == 7) SetRxSpeechEnhancementsStatus(false);
    // The caller's buffer may be reused after the call: the job carries a copy.
    std::shared_ptr<std::vector<uint8_t>> copy;
    unsigned int length = 0;
    if (t >= 3 && t <= 7) {
        if (size != 1) {
            if (get_external_trace_mask() >= 0)
                QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::OnAudioEngineEvent, Invalid parameters, eventType = "
                                        << t << ", uSize = " << size);
            return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
        }
        copy = std::make_shared<std::vector<uint8_t>>(1, *static_cast<const uint8_t*>(data));
        length = 1;
    } else if (t == 1) {
        // At most 1023 bytes go on, in a zero-filled 1024-byte buffer (always terminated).
        length = size < 1023u ? size : 1023u;
        copy = std::make_shared<std::vector<uint8_t>>(1024, 0);
        std::memcpy(copy->data(), data, length);
    } else {
        return static_cast<int>(TAV_E_NOTIMPL);
    }
    const int r = Invoke(new CMrInvokeEvent<>([this, type, copy, length] {
                             return OnEvent4ConfigChange(type, copy->data(), length);
                         }),
                         true, 0);
    return r == 0 ? 0 : static_cast<int>(TAV_E_OPERATION_FAILED);
}

int CQixAudioEngineImpl::GetAudioConfigData(QIXAEEventType type, void* data, unsigned int& size) {
    if (IsTerminated() || onIdledispatcher_ == nullptr) return 0;
    const uint64_t idleThread = static_cast<uint64_t>(onIdledispatcher_->GetThreadId());
    std::vector<IQixAudioEngineSink*> sinks;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
        for (IQixAudioEngineSink* s : m_SinkList) {
            s->AddRef();
            sinks.push_back(s);
        }
    }
    SinkSnapshot snapshot(std::move(sinks));
    for (IQixAudioEngineSink* s : snapshot.Sinks()) {
        if (!IsTerminated()) s->QueryEngineConfigData(type, data, size, idleThread);
    }
    return 0;
}

namespace {

// Posts one job per registered sink to "a-engine-onidle"; each job holds a
// reference to its sink and its own copy of the record, and calls the sink
// unless the engine has terminated. A refused post stops the walk.
template <class Record, class Call>
void PostToEachSink(CQixAudioEngineImpl& engine, const Record& record, Call call) {
    CMrGuardT<CMrMutexThreadRecursive> g(engine.m_SinkLock);
    for (IQixAudioEngineSink* sink : engine.m_SinkList) {
        if (sink == nullptr) continue;
        sink->AddRef();
        auto* copy = new Record(record);
        const int posted = engine.Invoke(new CMrInvokeEvent<>([&engine, sink, copy, call] {
                                             if (!engine.IsTerminated()) call(sink, *copy);
                                             sink->Release();
                                             delete copy;
                                             return 0;
                                         }),
                                         true, 0);
        if (posted != 0) {
            // A refused job was freed without running: undo what it would have released.
            sink->Release();
            delete copy;
            break;
        }
    }
}

}  // namespace

int CQixAudioEngineImpl::NotifyDeviceStatus(const QixAEdeviceID* device, tav::TavMediaEngineEventType event,
                                            int value) {
    const unsigned int tick = static_cast<unsigned int>(get_tick_count() & 0xFFFFFFFFu);
    QixAEdeviceID record;
    CopyDeviceId(&record, device);
    PostToEachSink(*this, record, [event, value, tick](IQixAudioEngineSink* sink, QixAEdeviceID& copy) {
        sink->OnDeviceStatus(&copy, event, value, tick);
    });
    return 0;
}

int CQixAudioEngineImpl::NotifyEngineMetrics(const QixAEDeviceStatusRecord* record) {
    if (record == nullptr) return static_cast<int>(TAV_E_POINTER);
    PostToEachSink(*this, *record, [](IQixAudioEngineSink* sink, QixAEDeviceStatusRecord& copy) {
        sink->OnEngineMetricsNotification(&copy, static_cast<long>(copy.errorKind), static_cast<long>(copy.code),
                                          static_cast<long>(copy.detail), copy.extra);
    });
    return 0;
}

int CQixAudioEngineImpl::OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) {
    // Every record goes to the metrics intake; the device status record
    // (type 0) moves the engine's view of its devices there and its errors
    // reach the sinks. Per-frame types arrive on device I/O threads: the
    // intake neither allocates, waits nor traces for them.
    return MetricsIntake(type, data, size);
}

void CQixAudioEngineImpl::OnQoEMError(int level, const char* text) {
    if (text != nullptr) QIXAE_TRACE(level < 0 ? 0 : level, "[QoEM] " << text);
}

void CQixAudioEngineImpl::OnQoEMTrace(int level, const char* text) {
    if (text != nullptr) QIXAE_TRACE(level < 0 ? 0 : level, "[QoEM] " << text);
}
