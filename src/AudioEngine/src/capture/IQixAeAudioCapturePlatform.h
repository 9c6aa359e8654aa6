#pragma once
// The capture platform interface: what a capture engine drives to get audio
// from a device. The engine's local platforms (the macOS input unit) and
// platforms an application supplies for external capture implement it; the
// order of the virtual operations is part of the application interface.
//
// Threads:
//  1. Control operations (format, open, close, start, stop, device, sinks,
//     properties): the engine's control thread or the caller's thread, one at
//     a time.
//  2. The platform calls its IQixAeAudioDataSink on its own audio I/O thread.
//
// Ownership: the sinks and the settings record are not owned; a platform from
// the factory is destroyed by QixAeDestroyCapturePlatform[Ex].
//
//   IQixAeAudioCapturePlatform* p = nullptr;
//   QixAeCreateCapturePlatformExWithVarod(&p, 1, varod);
//   p->SetSink(engine); p->SetDevice(&id); p->OpenDevice(&fmt); p->StartCapture();
#include <cstdint>
#include <cstring>

#include "device/AudioDeviceTypes.h"
#include "foundation/QixWaveFormat.h"
#include "foundation/TavErrorCodes.h"
#include "playback/PlatformCommon.h"

class IQixAeAudioDataSink;
class IQixAudioMetricsDataSink;
namespace ulmarin {
class Varod;
}

// Property ids of SetProperty / GetProperty (4-byte int values).
enum : int {
    kCapturePropertySourceMode = 1,
    kCapturePropertyAEC = 10,
    kCapturePropertyAGC = 11,
    kCapturePropertyNS = 12,
};

class IQixAeAudioCapturePlatform : public AudioDevicePropertyManager {
public:
    ~IQixAeAudioCapturePlatform() override = default;
    virtual bool IsFormatSupport(const QixWaveFormat& format) = 0;
    virtual int GetDefaultFormat(QixWaveFormat* format) = 0;
    // format in: the wish; out: what the device delivers.
    virtual int OpenDevice(QixWaveFormat* format) = 0;
    virtual int CloseDevice() = 0;
    virtual int StartCapture() = 0;
    virtual int StopCapture() = 0;
    virtual int SetDevice(const QixAEdeviceID* device) = 0;
    virtual bool IsDeviceSet(const QixAEdeviceID* device) = 0;
    virtual int SetSink(IQixAeAudioDataSink* sink) = 0;
    virtual int SendDeviceNotification(AudioDeviceNotification kind, int a, int b) {
        (void)kind;
        (void)a;
        (void)b;
        return 0;
    }
    virtual void OnUnifiedTimer() {}
    virtual int Reserved40() { return 0; }
    virtual int SetProperty(int id, void* data, int size) {
        (void)id;
        (void)data;
        (void)size;
        return -1;
    }
    virtual int GetProperty(int id, void* data, int size) {
        (void)id;
        (void)data;
        (void)size;
        return -1;
    }
    virtual void SetMetricsDataSink(IQixAudioMetricsDataSink* sink) = 0;
    virtual int SetErrorMessageSink(AudioErrorMessageInterface* sink) = 0;
    virtual int Reserved45() { return static_cast<int>(TAV_E_NOTIMPL); }
    virtual void SetVarodSink(ulmarin::Varod* varod) = 0;
    virtual void DisposeIOSAudioUnit() {}
    virtual int SpecialInit4Platform() { return static_cast<int>(TAV_E_NOTIMPL); }
    virtual int ForceStartOrStopIOSAudioUnit(bool start) {
        (void)start;
        return static_cast<int>(TAV_E_NOTIMPL);
    }

    // Accessors of the record fields the shared property base leaves out
    // (control threads only; read-modify-write of the whole record).
    int SetExclusiveMode(bool on) {
        SetByte(kExclusiveOffset, on);
        return 0;
    }
    bool GetExclusiveMode() const { return GetByte(kExclusiveOffset); }
    void SetShareCaptureFlag(bool on) { SetByte(kShareOffset, on); }
    bool GetShareCaptureFlag() const { return GetByte(kShareOffset); }
    // First 16-bit value: the capture device start value of the start metrics.
    uint16_t GetPropertyHalf1() const {
        const tagAudioDeviceProperty p = GetDeviceProperty();
        uint16_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + 24, 2);
        return v;
    }
    void SetPropertyHalf1(uint16_t v) {
        tagAudioDeviceProperty p = GetDeviceProperty();
        std::memcpy(reinterpret_cast<uint8_t*>(&p) + 24, &v, 2);
        SetDeviceProperty(p);
    }

private:
    static constexpr size_t kExclusiveOffset = 52;
    static constexpr size_t kShareOffset = 53;
    void SetByte(size_t off, bool on) {
        tagAudioDeviceProperty p = GetDeviceProperty();
        reinterpret_cast<uint8_t*>(&p)[off] = on ? 1 : 0;
        SetDeviceProperty(p);
    }
    bool GetByte(size_t off) const {
        const tagAudioDeviceProperty p = GetDeviceProperty();
        return reinterpret_cast<const uint8_t*>(&p)[off] != 0;
    }
};
