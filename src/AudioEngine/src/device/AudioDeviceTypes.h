#pragma once
// Values and small types shared by the device manager and the device engines:
// the open type of Open/Close, the handler base, the notification kinds and
// the capture/playback modes handed to a device's platform.
//
// Threads and ownership: plain types; nothing is kept or handed out.
//
//   engine->Open(ulmarin::kAudioDeviceOpenEngine);     // the engine's own use
//   engine->Close(ulmarin::kAudioDeviceCloseForce);    // stop whatever uses it
#include <cstdint>

namespace ulmarin {

// Who opens or closes a device engine.
enum Audio_DeviceOpenType : int32_t {
    kAudioDeviceOpenEngine = 0,             // the engine facade's own use (no handler)
    kAudioDeviceOpenLocalTransport = 1,     // no caller in this system
    kAudioDeviceOpenExternalTransport = 2,  // an application handler (public Open/Close)
    kAudioDeviceOpenSharing = 3,            // a sharing-capture device (flows 2 and 6)
    kAudioDeviceCloseForce = 4,             // close only: stop whatever still uses it
};

}  // namespace ulmarin

// Common base of the objects passed as handler to the device manager's Open
// and Close. A capture device takes an IQixAeAudioDataExternalTransport, a
// playback device an IPlaybackProviderInterface; the concrete handler derives
// from DeviceHandler and from that face. The caller keeps ownership.
class DeviceHandler {
public:
    virtual ~DeviceHandler() = default;
};

// Kinds of notification the engine sends to a capture device.
enum AudioDeviceNotification : int32_t {
    kAudioDeviceNotificationNone = 0,
};

// Capture source mode, handed to the capture platform as property 1.
enum QIXAECaptureSourceMode : int32_t {
    QIXAE_CAPTURE_SOURCE_MODE_DEFAULT = 0,
};

// Playback stream mode, handed to the playback platform as property 1; -1
// when the engine has no platform.
enum QIXAEPlaybackStreamMode : int32_t {
    QIXAE_PLAYBACK_STREAM_MODE_NONE = -1,
    QIXAE_PLAYBACK_STREAM_MODE_DEFAULT = 0,
};
