#pragma once
// The application's sinks: IQixAudioEngineSink receives the engine's error
// messages, device and engine status, engine events and configuration-data
// queries; IQixAeQosSink receives QoS items.
//
// Rules (what the engine guarantees the application):
//  1. OnEngineErrorMessage and QueryEngineConfigData run on the thread that
//     raised them (any engine or caller thread); the engine holds no lock of
//     its own around the call, so a sink may call back into the engine.
//  2. OnEngineMetricsNotification, OnEngineEvent and OnDeviceStatus run on the
//     engine's idle thread "a-engine-onidle", one call at a time, in the
//     order they were raised.
//  3. Each call is bracketed by AddRef/Release (a queued call holds its own
//     reference), so a sink removed meanwhile stays alive until its last
//     queued call ran. No call is made once the engine has terminated.
//  4. Every record handed to a sink is a private copy valid for the call only.
//
//   struct MySink : IQixAudioEngineSink { ... };
//   engine->AddAudioEngineSink(sink);      // the engine holds one reference
//   engine->RemoveAudioEngineSink(sink);   // and drops it here
#include <cstdint>

#include "foundation/IQixAeEventSink.h"
#include "engine/QixAudioEngineTypes.h"
#include "foundation/QixAEdeviceID.h"

// The 5712-byte device status record of metrics type 0 (device, kind, code,
// value, extra); defined by the device engines.
struct tagQIXAEDeviceStatusNotification;
using QixAEDeviceStatusRecord = tagQIXAEDeviceStatusNotification;

class IQixAudioEngineSink {
public:
    virtual ~IQixAudioEngineSink() = default;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // channel: channel id or -1; device: may be null; subCode -1 when none.
    virtual void OnEngineErrorMessage(int code, const char* text, int channel, const QixAEdeviceID* device,
                                      int subCode, int flag) = 0;
    virtual void OnEngineMetricsNotification(const QixAEDeviceStatusRecord* record, long kind, long code,
                                             long value, int extra) = 0;
    virtual void OnEngineEvent(QIXAEEventType type, const void* data, unsigned int length) = 0;
    // size in: capacity of buffer in bytes (0 when buffer is null); out: bytes written.
    virtual void QueryEngineConfigData(QIXAEEventType type, void* buffer, unsigned int& size,
                                       uint64_t idleThreadId) = 0;
    // tick: low 32 bits of the engine's tick count (ms) when the status was raised.
    virtual void OnDeviceStatus(const QixAEdeviceID* device, tav::TavMediaEngineEventType event, int value,
                                unsigned int tick) = 0;
};

class IQixAeQosSink {
public:
    virtual ~IQixAeQosSink() = default;
    // size: -1 (the engine does not know it).
    virtual void OnQosInfo(QIXAE_QosType type, void* data, int size) = 0;
};
