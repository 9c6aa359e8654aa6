#pragma once
// A playback platform: the object through which a playback engine reaches an
// audio output. It reports a format, opens, starts and stops a device and
// pulls 16-bit PCM from its data sink whenever the output needs data.
// Applications may implement it for the external playback stream, so the
// order of the virtual operations is part of the external interface.
//
// Rules:
//  1. Every operation but the sink's OnNeedData is called by the owning
//     engine one at a time (its control thread, or its caller's thread).
//  2. The platform calls IQixAeAudioPlaybackDataSink::OnNeedData on its
//     output thread; the sink must not block there.
// Ownership: the sink, the settings record and the metrics/error sinks are
// not owned by the platform.
//
//   platform->SetSink(engine);
//   QixWaveFormat f{}; platform->GetDefaultFormat(&f);
//   platform->OpenDevice(&f); platform->StartPlayback();
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/QixWaveFormat.h"
#include "foundation/TavErrorCodes.h"
#include "device/IQIXVolumeControlProtocol.h"
#include "playback/PlatformCommon.h"

namespace ulmarin {
class Varod;
}
class IUnifiedTimer;

// Filled by the engine on the platform's output thread.
class IQixAeAudioPlaybackDataSink {
public:
    virtual ~IQixAeAudioPlaybackDataSink() = default;
    // data: room for bytes of 16-bit PCM. flag true forbids the ringtone
    // pull. Returns the bytes filled.
    virtual int OnNeedData(unsigned char* data, int bytes, bool flag) = 0;
};

class IQixAeAudioPlayPlatform : public IQIXVolumeControlProtocol, public AudioDevicePropertyManager {
public:
    ~IQixAeAudioPlayPlatform() override = default;
    // This platform takes no volume control: -1 (the speaker's volume stays
    // the device's own).
    int AttachVolumeControl(IQIXVolumeControl* control) override {
        (void)control;
        return -1;
    }
    virtual bool IsFormatSupport(const QixWaveFormat& format) = 0;
    virtual int GetDefaultFormat(QixWaveFormat* format) = 0;
    // The format may be adjusted to the device.
    virtual int OpenDevice(QixWaveFormat* format) = 0;
    virtual int CloseDevice() = 0;
    virtual int StartPlayback() = 0;
    virtual int StopPlayback() = 0;
    virtual int SetDevice(const QixAEdeviceID* device) = 0;
    virtual bool IsDeviceSet(const QixAEdeviceID* device) = 0;
    virtual int SetSink(IQixAeAudioPlaybackDataSink* sink) = 0;
    // Nothing in the system calls it.
    virtual int Reserved(void) { return 0; }
    virtual void AddCaptureTimer(IUnifiedTimer* timer) = 0;
    virtual void RmvCaptureTimer(IUnifiedTimer* timer) = 0;
    // Property 1: the playback stream mode (4 bytes).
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
    virtual void SetVarodSink(ulmarin::Varod* varod) = 0;
    virtual void DisposeIOSAudioUnit() {}
    virtual int SpecialInit4Platform() { return static_cast<int>(TAV_E_NOTIMPL); }
    virtual int ForceStartOrStopIOSAudioUnit(bool start) {
        (void)start;
        return static_cast<int>(TAV_E_NOTIMPL);
    }
};
