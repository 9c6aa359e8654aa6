#pragma once
// The device engine of an external capture stream (device flow 4): the
// application produces the audio itself and hands it in through a capture
// platform of its own (SetExternalCapturePlatform). The engine creates no
// platform, control thread or raw-capture broadcaster; open, close, device
// and platform changes run directly on the caller's thread. It keeps the
// microphone engine's data path, receivers, status and statistics.
//
// Threads:
//  1. Public operations: the device manager's dispatcher ("a-engine"), one
//     call at a time; they block until the platform has answered.
//  2. OnData: whatever thread the application's platform calls its sink on;
//     the base engine's real-time rules hold there.
//
// Ownership: the application's platform is never destroyed by the engine;
// it must outlive its registration (SetExternalCapturePlatform(nullptr) or
// UnInit detaches it).
//
//   ulmarin::CQixAeAudioExternalCapture cap(&varod);
//   cap.Init(); cap.SetExternalCapturePlatform(appPlatform);
//   cap.SetDevice(&id, &fmt); cap.AddCaptureReceiver(rec); cap.Open(ulmarin::kAudioDeviceOpenEngine);
#include "capture/QixAeAudioCapture.h"

namespace ulmarin {

class CQixAeAudioExternalCapture : public CQixAeAudioCapture {
public:
    explicit CQixAeAudioExternalCapture(Varod* varod);
    ~CQixAeAudioExternalCapture() override;

    int Init() override;
    // Any open type starts capture; any close type stops it.
    int Open(Audio_DeviceOpenType type) override;
    int Close(Audio_DeviceOpenType type) override;
    // Both records are required (TAV_E_SET_DEVICE_FAILED otherwise). The
    // caller's format is taken when the platform supports it; a running
    // capture is restarted on the new device.
    int SetDevice(QixAEdeviceID* id, QixWaveFormat* format) override;
    // True exactly for a device of flow 4.
    bool IsSameDevice(const QixAEdeviceID* id) override;
    void SetExternalCapturePlatform(IQixAeAudioCapturePlatform* platform) override;
};

}  // namespace ulmarin
