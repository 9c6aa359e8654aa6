#pragma once
// The device manager of one audio engine: keeps one device engine per device
// (created from the device id's flow, found by device id, deleted when the
// device goes away or the engine shuts down), opens and closes them for the
// engine and for application handlers, forwards per-device requests, handles
// the sharing devices, keeps the virtual sharing device's volume equal to the
// speaker's, and fans the engines' local PCM out to the application's taps.
//
// Rules:
//  1. Every public device operation is a synchronous job on the engine's main
//     dispatcher "a-engine" (Invoke with target -1): callers on other threads
//     wait, callers on "a-engine" run it inline. The operations whose names
//     begin with an underscore are called directly from jobs on "a-engine".
//  2. The switches and the transport and hook operations run on the caller's
//     thread; they touch one settings field or one list under its own lock.
//  3. CaptureSendData / PlaybackSendData run on the device engines' data
//     threads: no allocation, no waiting (a block that meets a list being
//     changed is not delivered).
//  4. The three mobile-unit operations and the hook operations may run on any
//     thread; they read the engine list under its lock, which every change of
//     the list takes too.
//  5. OnDeviceChange comes on the enumerator's notification path and only
//     posts the deletion.
//
// Ownership: the manager owns its device engines (deleted by _uninitDevice,
// DeleteDevice or a removal; never by the destructor) and the hook holders.
// Transports, hooks, receivers, handlers, ids and formats stay the caller's.
// The enumerator is held by one reference; volume controls are borrowed.
//
// The class is abstract: the engine facade supplies the dispatch operations
// and the sink operations.
//
//   class Engine : public ulmarin::AudioDeviceManager { ... Invoke(...) override; ... };
//   engine._init(false);                       // on "a-engine"
//   engine.m_CaptureDeviceID = mic;
//   engine._createDeviceEngine(&engine.m_CaptureDeviceID, &fmt);
//   engine._open(&engine.m_CaptureDeviceID, &fmt, nullptr, ulmarin::kAudioDeviceOpenEngine);
#include <atomic>
#include <cstdint>
#include <vector>

#include "device/AudioCaptureInterface.h"
#include "device/AudioDeviceInterface.h"
#include "device/AudioDeviceTypes.h"
#include "device/AudioPlaybackInterface.h"
#include "device/AudioVirtualDeviceAdaptor.h"
#include "device/DeviceManagerInterface.h"
#include "device/IQIXDeviceEnumerator.h"
#include "device/IQIXVolumeControl.h"
#include "device/LocalDataTransportProxy.h"
#include "foundation/IQixAeDispatch.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/QixWaveFormat.h"
#include "moru/MrMutex.h"
#include "foundation/AudioErrorMessageInterface.h"

class ICaptureReceiver;
class IPlaybackReceiver;
class IQixAeAudioCapturePlatform;
class IQixAeAudioPlayPlatform;
class IQixAeMediaExternalProcessing;
class IQIXVolumeControlProtocol;

namespace ulmarin {

class Varod;

// Holder of one external processing hook (not owned: deleting the holder
// leaves the hook alone).
class CDataExternalProcessingProxy {
public:
    explicit CDataExternalProcessingProxy(IQixAeMediaExternalProcessing* hook) : m_pHook(hook) {}
    virtual ~CDataExternalProcessingProxy() = default;
    IQixAeMediaExternalProcessing* m_pHook;
};

class AudioDeviceManager : public DeviceManagerInterface,
                           public IQixAeDispatch,
                           public IQixAudioMetricsDataSink,
                           public AudioErrorMessageInterface,
                           public IQIXDeviceEnumeratorInternalSink {
public:
    // settings: the engine's record, not owned; may be null (no engines work then).
    explicit AudioDeviceManager(Varod* settings);
    ~AudioDeviceManager() override;
    AudioDeviceManager(const AudioDeviceManager&) = delete;
    AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

    // --- Registry and life cycle -------------------------------------------
    int Init(QixAEdeviceID* id, QixWaveFormat* format) override;
    int _init(QixAEdeviceID* id, QixWaveFormat* format);
    // Links the enumerator (created once); flag: the engine's enumerator flag.
    void _init(bool flag);
    AudioDeviceInterface* _getDeviceEngine(const QixAEdeviceID* id);
    AudioDeviceInterface* _createDeviceEngine(QixAEdeviceID* id, QixWaveFormat* format);
    // async true: the deletion is posted and happens later on "a-engine".
    int DeleteDevice(const QixAEdeviceID* id, bool async);
    int _deleteDevice(const QixAEdeviceID* id);
    void OnDeviceChange(const QixAEdeviceID* id, QIXAEDeviceChangeType type, bool flag) override;
    int Restart(QixAEdeviceID* id);
    void _uninitDevice();
    void _uninit();
    // Fan-out targets of the two proxies (device data threads).
    int CaptureSendData(const unsigned char* data, unsigned length, const QixWaveFormat* format, unsigned reserved);
    int PlaybackSendData(const unsigned char* data, unsigned length, const QixWaveFormat* format, unsigned reserved);

    // --- Open and close ---------------------------------------------------
    int Open(QixAEdeviceID* id, QixWaveFormat* format, DeviceHandler* handler) override;
    int Close(QixAEdeviceID* id, DeviceHandler* handler) override;
    int SetFormat(QixAEdeviceID* id, QixWaveFormat* format) override;
    int _open(QixAEdeviceID* id, QixWaveFormat* format, DeviceHandler* handler, Audio_DeviceOpenType type);
    int _close(QixAEdeviceID* id, DeviceHandler* handler, Audio_DeviceOpenType type);
    int _setFormat(QixAEdeviceID* id, QixWaveFormat* format);

    // --- Forwarding ---------------------------------------------------------
    int AddCaptureReceiver(QixAEdeviceID* id, ICaptureReceiver* receiver);
    int RemoveCaptureReceiver(QixAEdeviceID* id, ICaptureReceiver* receiver);
    int sendDeviceNotification(QixAEdeviceID* id, AudioDeviceNotification kind, int a, int b);
    int setPlaybackDeviceForBuildInAEC(QixAEdeviceID* id, const QixAEdeviceID* playback);
    int setExternalCapturePlatform(QixAEdeviceID* id, IQixAeAudioCapturePlatform* platform);
    int getCaptureCount(QixAEdeviceID* id, int& count);
    int getPlaybackSystemCallbackSumDuration(QixAEdeviceID* id, float& duration);
    // volume: 0..65535.
    int setDigitalVolume(QixAEdeviceID* id, unsigned int volume);
    int getDigitalVolume(QixAEdeviceID* id, unsigned int& volume);
    int getPlaybackDelay(QixAEdeviceID* id, int& delay);
    int getCaptureDelay(QixAEdeviceID* id, int& delay);
    int SetExternalPlayPlatform(QixAEdeviceID* id, IQixAeAudioPlayPlatform* platform);
    int AddPlaybackReceiver(QixAEdeviceID* id, IPlaybackReceiver* receiver);
    int RemovePlaybackReceiver(QixAEdeviceID* id);
    void DisposeIOSAudioUnit(QixAEdeviceID* id, QixWaveFormat* format);
    int SpecialInit4Platform(QixAEdeviceID* id, QixWaveFormat* format);
    int ForceStartOrStopIOSAudioUnit(QixAEdeviceID* id, bool start);

    // --- Sharing devices ----------------------------------------------------
    int PrepareSharingDevice(ICaptureReceiver* first, ICaptureReceiver* second);
    int DeleteSharingDevice(ICaptureReceiver* first, ICaptureReceiver* second);

    // --- Virtual-device volume alignment -----------------------------------
    int _AlignSoundcardVolumeP2V();
    // type: volume-control type (only 1 acts); volume 0..65535, or negative
    // for a mute change carried by `mute`. Always 0.
    int _AlignSoundcardVolumeV2P(const unsigned short& type, const int& volume, bool mute);
    int GetMacShareVolumeControl(IQIXVolumeControl*& control) override;
    int attachVolumeControl4Playback(QixAEdeviceID* id, IQIXVolumeControl* control);

    // --- Switches, per-device modes, transports and hooks ------------------
    int SetVPIOEnable(bool enable) override;
    int SetRawDataModeForPlayback(bool enable) override;
    int SetRawDataModeForCapture(bool enable) override;
    int GetRawDataModeForCapture(bool& enable) override;
    int SetMusicModeForMultiChannelPreprocess(bool enable) override;
    int SetMultiChannelPreprocess(bool enable) override;
    int GetMultiChannelPreprocess(bool& enable) override;
    int GetRawDataModeForPlayback(bool& enable) override;
    int SetUsingLeftChannelOnly(bool enable) override;
    int GetUsingLeftChannelOnly(bool& enable) override;
    int SetTrainSolutionFlag(bool enable) override;
    int GetTrainSolutionFlag(bool& enable) override;
    int SetExclusiveMode(QixAEdeviceID* id, bool exclusive) override;
    int GetExclusiveMode(QixAEdeviceID* id, bool& exclusive) override;
    int EnableDump(QixAEdeviceID* id, bool enable) override;
    int setPlaybackStreamMode(const QixAEdeviceID* id, QIXAEPlaybackStreamMode mode);
    int getPlaybackStreamMode(const QixAEdeviceID* id, QIXAEPlaybackStreamMode& mode);
    int setCaptureSourceMode(const QixAEdeviceID* id, QIXAECaptureSourceMode mode);
    int getCaptureSourceMode(const QixAEdeviceID* id, QIXAECaptureSourceMode& mode);
    int setAECStatus(const QixAEdeviceID* id, int status);
    int setNSStatus(const QixAEdeviceID* id, int status);
    int setAGCStatus(const QixAEdeviceID* id, int status);
    int AddCaptureLocalDataTransport(IQixAeAudioDataExternalTransport* transport);
    int RemoveCaptureLocalDataTransport(IQixAeAudioDataExternalTransport* transport);
    int AddPlaybackLocalDataTransport(IQixAeAudioDataExternalTransport* transport);
    int RemovePlaybackLocalDataTransport(IQixAeAudioDataExternalTransport* transport);
    int AddCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* hook);
    int RemoveCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* hook);
    int AddPlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* hook);
    int RemovePlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* hook);

    // The selected devices, written by the engine facade on "a-engine":
    // capture (flow 0), playback (1), external capture (4), external playback (5).
    QixAEdeviceID m_CaptureDeviceID;
    QixAEdeviceID m_PlaybackDeviceID;
    QixAEdeviceID m_ExternalCaptureDeviceID;
    QixAEdeviceID m_ExternalPlaybackDeviceID;
    // The physical speaker's volume control, written by the engine facade
    // when the playback engine starts; borrowed.
    IQIXVolumeControl* m_pSpeakerVolumeCtrl = nullptr;

protected:
    // The device engine class of a flow, built on the settings record; null
    // for a flow without an engine, or whose engine this build does not have.
    virtual AudioDeviceInterface* NewDeviceEngine(uint32_t flow);
    // Creates the platform's device enumerator (0 and one reference in out);
    // this build has none and answers TAV_E_NOTIMPL.
    virtual int NewDeviceEnumerator(bool flag, IQIXDeviceEnumerator*& out);
    // The volume-control face of a playback engine's platform; null when the
    // engine has no platform.
    virtual IQIXVolumeControlProtocol* PlayPlatformVolumeProtocol(AudioPlaybackInterface* playback);

    // Runs body as a synchronous job on "a-engine"; slot starts at
    // defaultResult and takes the body's result. Returns Invoke's result.
    template <class F>
    int RunDeviceJob(int& slot, F&& body);

    Varod* m_pVarod;
    IQIXDeviceEnumerator* m_pDeviceEnum = nullptr;
    std::vector<AudioDeviceInterface*> m_DeviceEngineList;
    // Taken by every change of m_DeviceEngineList and by the readers off
    // "a-engine" (mobile-unit and hook operations).
    CMrMutexThreadRecursive m_DeviceEngineListLock;
    LocalDataTransportProxy m_CaptureDataProxy;
    std::vector<IQixAeAudioDataExternalTransport*> m_CaptureLocalTransportList;
    CMrMutexThreadRecursive m_CaptureLocalTransportLock;
    LocalDataTransportProxy m_PlaybackDataProxy;
    std::vector<IQixAeAudioDataExternalTransport*> m_PlaybackLocalTransportList;
    CMrMutexThreadRecursive m_PlaybackLocalTransportLock;
    std::vector<CDataExternalProcessingProxy*> m_CaptureExternalProcessingList;
    CMrMutexThreadRecursive m_CaptureExternalProcessingLock;
    std::vector<CDataExternalProcessingProxy*> m_PlaybackExternalProcessingList;
    CMrMutexThreadRecursive m_PlaybackExternalProcessingLock;
    int32_t m_nCallID = -1;
    IQIXVolumeControl* m_pShareVolumeCtrl = nullptr;
    bool share_device_opened_ = false;
    IAudioVirtualDeviceAdaptor* m_pVirtualDeviceAdaptor = nullptr;

private:
    void DropShareVolumeControl();
    int FanOut(std::vector<IQixAeAudioDataExternalTransport*>& list, CMrMutexThreadRecursive& lock,
               const unsigned char* data, unsigned length, const QixWaveFormat* format, unsigned reserved);
    void OpenAttachPlayback(AudioDeviceInterface* engine, DeviceHandler* handler, Audio_DeviceOpenType type);
    void OpenAttachCapture(AudioDeviceInterface* engine, QixWaveFormat* format, DeviceHandler* handler,
                           Audio_DeviceOpenType type);
    void EngineTearDown(AudioDeviceInterface* engine);
    int OpenSharingDevice(QixAEdeviceID& id, ICaptureReceiver* receiver);
    void CloseSharingDevice(QixAEdeviceID& id, ICaptureReceiver* receiver, const char* closeFailText);
    int GetMacShareVolumeControlJob(IQIXVolumeControl*& control);
    template <class Iface, class Call>
    int ForwardJob(QixAEdeviceID* id, int defaultResult, std::initializer_list<uint32_t> flows, Call&& call);
    template <class Iface, class Call>
    int ModeJob(const QixAEdeviceID* id, uint32_t flow, const char* kindText, Call&& call);
};

}  // namespace ulmarin
