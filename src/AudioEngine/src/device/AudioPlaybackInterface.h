#pragma once
// The playback device-engine face (flows 1 and 5): receiver, providers, local
// transports, processing hooks, delay figures and the platform in use.
//
// Rules:
//  1. The device manager calls these on "a-engine"; the hook operations may
//     come on the caller's thread of the engine's data ports.
//  2. The receiver, providers, transports and hooks are called on the
//     engine's I/O thread until their removal returns.
//
// Ownership: everything passed in stays the caller's. GetPlayPlatform hands
// out the engine's platform without a reference (null when none).
//
//   playback->AddLocalDataTransport(proxy, static_cast<DataExternalTransportType>(0));
//   if (IQixAeAudioPlayPlatform* p = playback->GetPlayPlatform()) ...
#include "device/AudioDeviceInterface.h"

class IPlaybackReceiver;
class IPlaybackProviderInterface;
class IQixAeAudioDataExternalTransport;
class IQixAeMediaExternalProcessing;
class IQixAeAudioPlayPlatform;
namespace ulmarin {

// Local data tap kinds (0: after the playback chain); defined with the
// playback channel (channel/AudioPlaybackChannelImpl.h).
enum DataExternalTransportType : int32_t;

class AudioPlaybackInterface : public AudioDeviceInterface {
public:
    virtual int AddPlaybackReceiver(IPlaybackReceiver* receiver) = 0;
    virtual int RemovePlaybackReceiver() = 0;
    virtual int AddLocalProvider(IPlaybackProviderInterface* provider) = 0;
    virtual int RemoveLocalProvider(IPlaybackProviderInterface* provider) = 0;
    virtual void SetExternalPlayPlatform(IQixAeAudioPlayPlatform* platform) = 0;
    // ms.
    virtual int GetPlaybackDelay(int& delay) = 0;
    // ms of system callbacks summed over the engine's window.
    virtual int GetSystemCallbackSumDuration(float& duration) = 0;
    virtual int AddLocalDataTransport(IQixAeAudioDataExternalTransport* transport,
                                      DataExternalTransportType type) = 0;
    virtual int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* transport,
                                         DataExternalTransportType type) = 0;
    // Once per hook; remove takes every copy out.
    virtual int AddExternalDataProcessing(IQixAeMediaExternalProcessing* hook) = 0;
    virtual int RemoveExternalDataProcessing(IQixAeMediaExternalProcessing* hook) = 0;
    virtual int SendDataToExternalProcessing(unsigned char* data, int bytes, QixWaveFormat* format) = 0;
    virtual IQixAeAudioPlayPlatform* GetPlayPlatform() = 0;
    virtual void SetPlaybackStreamMode(QIXAEPlaybackStreamMode mode) = 0;
    virtual QIXAEPlaybackStreamMode GetPlaybackStreamMode() = 0;
};

}  // namespace ulmarin
