/*
 * Lets tests drive ulmarin::AudioDeviceManager without real devices: TestManager overrides its
 * factory methods, so the manager gets capture and playback doubles, plus the enumerator and
 * volume protocol a test supplies. The engine doubles write calls into a common CallLog and answer
 * from an EngineScript picked by flow when they are created. Jobs pass through Invoke to the
 * "a-engine" thread, and a test reaches that thread itself with OnEngine or Drain. Set scripts,
 * enumerator and platform before the call that makes the manager ask for them. The log and
 * counters have no lock, so read them after a waited job.
 */
#pragma once
// Test doubles for the device manager: capture and playback engines that
// record their calls, an enumerator, volume controls, and a manager whose
// "a-engine" is a moru task thread (jobs from the test thread are sent and
// waited for; jobs from "a-engine" run inline).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "channel/ICaptureReceiver.h"
#include "channel/IPlaybackProviderInterface.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "channel/IQixAeMediaExternalProcessing.h"
#include "device/AudioDeviceManager.h"
#include "device/IQIXVolumeControlProtocol.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "moru/TaskThread.h"

namespace dmtest {

// The error codes are cast to int because the interfaces here return int; this keeps comparisons
// free of signed/unsigned mixing.
constexpr int kAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);
constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);

// Copies at most one byte less than each buffer and leaves the last byte as QixAEdeviceID set it.
// The lengths are measured on the stored text, so a name that was cut gets its cut length.
inline QixAEdeviceID MakeId(uint32_t flow, const char* core, const char* name = "Desk Mic") {
    QixAEdeviceID id;
    id.flow = flow;
    std::strncpy(id.sCoreID, core, sizeof(id.sCoreID) - 1);
    id.nCoreIDLen = static_cast<uint32_t>(std::strlen(id.sCoreID));
    std::strncpy(id.sFriendlyName, name, sizeof(id.sFriendlyName) - 1);
    id.nFriendlyNameLen = static_cast<uint32_t>(std::strlen(id.sFriendlyName));
    return id;
}

// Everything the doubles saw, in order, as "<core>:<call>" texts.
struct CallLog {
    std::vector<std::string> calls;
    void Add(const QixAEdeviceID& id, const std::string& what) { calls.push_back(std::string(id.sCoreID) + ":" + what); }
    // Matches whole entries, not parts: "BuiltInMic-1:Open0" is not counted when asking for
    // "BuiltInMic-1:Open".
    int Count(const std::string& needle) const {
        int n = 0;
        for (const auto& c : calls) n += c == needle ? 1 : 0;
        return n;
    }
};

// Results the doubles answer, settable per step.
struct EngineScript {
    // Zero means success, so a default script lets every step pass. An engine keeps its own copy,
    // so editing a script later does not change engines that already exist.
    int init = 0, initParam = 0, setDevice = 0, open = 0, close = 0, restart = 0, exclusive = 0;
    // Starting rate for GetWaveFormat; a format handed to SetDevice replaces it in the engine's
    // copy.
    uint32_t rate = 48000;
};

// Behaviour common to both doubles.
template <class Face>
class EngineDouble : public Face {
public:
    using Face::GetDigitalVolume;
    using Face::SetDigitalVolume;
    // The log and the live counter are borrowed, and the destructor still writes to the counter,
    // so both must outlive the engine.
    EngineDouble(CallLog& log, EngineScript script, int* liveCount) : m_log(log), m_script(script), m_live(liveCount) {
        ++*m_live;
    }
    // Together with the constructor this keeps the count of engines not yet deleted, which shows a
    // test whether the manager leaked one.
    ~EngineDouble() override { --*m_live; }
    // The comma form logs first and then returns the scripted result, so failing calls are
    // recorded too. Calls made before SetDevice are logged under the id the engine was constructed
    // with.
    int Init() override { return Log("Init"), m_script.init; }
    int UnInit() override { return Log("UnInit"), 0; }
    int InitParam() override { return Log("InitParam"), m_script.initParam; }
    // The open type is added as its number, so a type of value 1 is logged as "Open1" and can be
    // matched with the "Close1" that follows.
    int Open(ulmarin::Audio_DeviceOpenType t) override { return Log("Open" + std::to_string(t)), m_script.open; }
    int Close(ulmarin::Audio_DeviceOpenType t) override { return Log("Close" + std::to_string(t)), m_script.close; }
    // The id is copied before logging, so the entry already carries the new device's core. A null
    // id keeps the old one and a null format keeps the old rate; the new values stay even when the
    // scripted result is a failure.
    int SetDevice(QixAEdeviceID* id, QixWaveFormat* f) override {
        if (id != nullptr) CopyDeviceId(&m_id, id);
        m_bSet = true;
        if (f != nullptr) m_script.rate = f->nSamplesPerSec;
        Log("SetDevice");
        return m_script.setDevice;
    }
    void GetDeviceID(QixAEdeviceID* out) override { CopyDeviceId(out, &m_id); }
    void SetMetricsSink(IQixAudioMetricsDataSink* s) override { m_metrics = s; }
    int SetErrorMessageSink(AudioErrorMessageInterface* s) override { return m_errors = s, 0; }
    // False until SetDevice has run, even if the ids would compare equal. The flow must match as
    // well, so one core used for both capture and playback counts as two devices.
    bool IsSameDevice(const QixAEdeviceID* id) override {
        return id != nullptr && m_bSet && id->flow == m_id.flow && CompareDeviceId(m_id, *id);
    }
    // The using declarations at the top of the class keep the Face overloads of this name visible;
    // without them this override would hide them.
    int SetDigitalVolume(unsigned int v) override { return Log("SetDigitalVolume" + std::to_string(v)), 0; }
    // Answers a fixed 1234 that does not follow SetDigitalVolume, so a test can recognise a value
    // read from the engine.
    int GetDigitalVolume(unsigned int& v) override { return v = 1234, 0; }
    // The rate follows the device: after SetDevice with a 44100 format this reports 44100,
    // otherwise the scripted rate.
    int GetWaveFormat(QixWaveFormat& f) override {
        f = MakeQixWaveFormat(m_script.rate, 1, 16);
        return 0;
    }
    int Restart(bool force) override { return Log(force ? "Restart1" : "Restart0"), m_script.restart; }
    int SetExclusiveMode(bool) override { return Log("SetExclusiveMode"), m_script.exclusive; }
    // Writes true even when the scripted result is a failure, so a caller has to look at the
    // result before using the flag.
    int GetExclusiveMode(bool& b) override { return b = true, m_script.exclusive; }
    void EnableDump(bool on) override { Log(on ? "EnableDump1" : "EnableDump0"); }
    int DisposeIOSAudioUnit() override { return Log("Dispose"), 0; }
    // The results 7 here and 5 below differ from the usual 0, so a test can tell a forwarded
    // engine result from a default one.
    int ForceStartOrStopIOSAudioUnit(bool) override { return Log("ForceStart"), 7; }
    int SpecialInit4Platform() override { return Log("SpecialInit"), 5; }

    void Log(const std::string& what) { m_log.Add(m_id, what); }
    IQixAudioMetricsDataSink* m_metrics = nullptr;
    AudioErrorMessageInterface* m_errors = nullptr;

protected:
    CallLog& m_log;
    EngineScript m_script;
    int* m_live;
    QixAEdeviceID m_id;
    // Set by the first SetDevice call, whatever id it got or result it returned.
    bool m_bSet = false;
};

// Capture engine double. The repeated using declarations are needed because the float volume
// overloads below would otherwise hide the unsigned ones inherited from EngineDouble.
class CaptureDouble : public EngineDouble<ulmarin::AudioCaptureInterface> {
public:
    using EngineDouble::EngineDouble;
    using EngineDouble::GetDigitalVolume;
    using EngineDouble::SetDigitalVolume;
    // A null receiver is refused before logging, so the log holds just the receivers that were
    // accepted.
    int AddCaptureReceiver(ICaptureReceiver* r) override {
        if (r == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
        return Log("AddCaptureReceiver"), 0;
    }
    int RemoveCaptureReceiver(ICaptureReceiver*) override { return Log("RemoveCaptureReceiver"), 0; }
    // Keeps the pointer so a test can push data through whatever the manager attached.
    int AddLocalDataTransport(IQixAeAudioDataExternalTransport* t) override {
        transports.push_back(t);
        return Log("AddLocalDataTransport"), 0;
    }
    int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport*) override {
        return Log("RemoveLocalDataTransport"), 0;
    }
    int AddExternalDataTransport(IQixAeAudioDataExternalTransport*) override {
        return Log("AddExternalDataTransport"), 0;
    }
    int RemoveExternalDataTransport(IQixAeAudioDataExternalTransport*) override {
        return Log("RemoveExternalDataTransport"), 0;
    }
    // hookResult is read at call time, so a test can change it on a live engine, unlike the values
    // in the script.
    int AddExternalDataProcessing(IQixAeMediaExternalProcessing*) override { return Log("AddHook"), hookResult; }
    int RemoveExternalDataProcessing(IQixAeMediaExternalProcessing*) override { return Log("RemoveHook"), 0; }
    // Returns 11 so that a test can see this very result come back through the manager.
    int SendDeviceNotification(AudioDeviceNotification, int, int) override { return Log("Notify"), 11; }
    int SetPlaybackDeviceForBuildInAEC(const QixAEdeviceID*) override { return Log("BuildInAEC"), 0; }
    void SetExternalCapturePlatform(IQixAeAudioCapturePlatform*) override { Log("SetExternalCapturePlatform"); }
    int GetCaptureCount(int& c) override { return c = 42, 0; }
    void SetAECStatus(int s) override { Log("AEC" + std::to_string(s)); }
    int GetAECStatus() override { return 0; }
    void SetNSStatus(int s) override { Log("NS" + std::to_string(s)); }
    int GetNSStatus() override { return 0; }
    void SetAGCStatus(int s) override { Log("AGC" + std::to_string(s)); }
    int GetAGCStatus() override { return 0; }
    void SetCaptureSourceMode(QIXAECaptureSourceMode) override { Log("SourceMode"); }
    QIXAECaptureSourceMode GetCaptureSourceMode() override { return QIXAE_CAPTURE_SOURCE_MODE_DEFAULT; }
    // The float overloads are not logged and keep nothing; the getter answers 1.0 whatever was
    // set.
    int SetDigitalVolume(float) override { return 0; }
    int GetDigitalVolume(float& g) override { return g = 1.0f, 0; }
    int GetCaptureDelay(int& d) override { return d = 20, 0; }

    // Every local transport ever added, in order. Removal is logged but does not take the entry
    // out, and the pointers are not owned.
    std::vector<IQixAeAudioDataExternalTransport*> transports;
    int hookResult = 0;
};

class PlatformDouble : public IQIXVolumeControlProtocol {
public:
    // Keeps the control for the test to inspect but returns -1, so the caller sees a nonzero
    // result although the control was recorded.
    int AttachVolumeControl(IQIXVolumeControl* c) override { return attached = c, -1; }
    IQIXVolumeControl* attached = nullptr;
};

class PlaybackDouble : public EngineDouble<ulmarin::AudioPlaybackInterface> {
public:
    using EngineDouble::EngineDouble;
    // Adding and removing a receiver both answer 9, which lets a test recognise a passed-through
    // result.
    int AddPlaybackReceiver(IPlaybackReceiver*) override { return Log("AddPlaybackReceiver"), 9; }
    int RemovePlaybackReceiver() override { return Log("RemovePlaybackReceiver"), 9; }
    int AddLocalProvider(IPlaybackProviderInterface*) override { return Log("AddLocalProvider"), 0; }
    int RemoveLocalProvider(IPlaybackProviderInterface*) override { return Log("RemoveLocalProvider"), 0; }
    void SetExternalPlayPlatform(IQixAeAudioPlayPlatform*) override { Log("SetExternalPlayPlatform"); }
    int GetPlaybackDelay(int& d) override { return d = 60, 0; }
    int GetSystemCallbackSumDuration(float& d) override { return d = 9.5f, 0; }
    // The transport type is neither stored nor logged, so tests cannot tell the types apart from
    // this record.
    int AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType) override {
        transports.push_back(t);
        return Log("AddLocalDataTransport"), 0;
    }
    int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport*, ulmarin::DataExternalTransportType) override {
        return Log("RemoveLocalDataTransport"), 0;
    }
    // Fixed result 3; unlike the capture double, this one cannot be scripted.
    int AddExternalDataProcessing(IQixAeMediaExternalProcessing*) override { return Log("AddHook"), 3; }
    int RemoveExternalDataProcessing(IQixAeMediaExternalProcessing*) override { return Log("RemoveHook"), 0; }
    int SendDataToExternalProcessing(unsigned char*, int, QixWaveFormat*) override { return 0; }
    IQixAeAudioPlayPlatform* GetPlayPlatform() override { return nullptr; }
    void SetPlaybackStreamMode(QIXAEPlaybackStreamMode) override { Log("SetStreamMode"); }
    QIXAEPlaybackStreamMode GetPlaybackStreamMode() override { return QIXAE_PLAYBACK_STREAM_MODE_DEFAULT; }

    std::vector<IQixAeAudioDataExternalTransport*> transports;
    PlatformDouble* platform = nullptr;
};

// Volume control double with one level and one mute flag for all control types; the type shows up
// in the SetVolume log text and nowhere else.
class VolumeDouble : public IQIXVolumeControl {
public:
    int SetVolume(unsigned v, QixAEVolumeCtrlType t) override {
        // For example, level 30 with a type of value 1 is logged as "SetVolume30/1".
        calls.push_back("SetVolume" + std::to_string(v) + "/" + std::to_string(t));
        volume = static_cast<int>(v);
        return 0;
    }
    // The return value is the level itself, not a status code.
    int GetVolume(QixAEVolumeCtrlType) override { return volume; }
    int Mute(QixAEVolumeCtrlType) override { return calls.push_back("Mute"), muted = true, 0; }
    int UnMute(QixAEVolumeCtrlType) override { return calls.push_back("UnMute"), muted = false, 0; }
    bool IsMute(QixAEVolumeCtrlType) override { return muted; }
    // The sink is stored even when registerResult reports a failure, so a test can still see who
    // tried to register.
    int RegisterNotification(IQIXVolumeControlSink* s) override { return sink = s, registerResult; }
    int UnregisterNotification(IQIXVolumeControlSink* s) override {
        // A sink other than the registered one leaves the registration alone, though the call is
        // logged either way.
        if (sink == s) sink = nullptr;
        return calls.push_back("Unregister"), 0;
    }
    std::vector<std::string> calls;
    int volume = 0;
    bool muted = false;
    int registerResult = 0;
    IQIXVolumeControlSink* sink = nullptr;
};

// Device enumerator double. The test owns it: Release just counts down and deletes nothing, so a
// test can compare refs with the starting value of 1 to check the balance.
class EnumeratorDouble : public IQIXDeviceEnumerator {
public:
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    int AddDispatcher(IQixAeDispatch*) override { return calls.push_back("AddDispatcher"), 0; }
    int RemoveDispatcher(IQixAeDispatch*) override { return calls.push_back("RemoveDispatcher"), 0; }
    int Init() override { return calls.push_back("Init"), 0; }
    int RegisterNotification(IQIXDeviceEnumeratorInternalSink* s) override { return sink = s, 0; }
    // Logs the call and leaves sink as it was, so a test can still reach the sink afterwards.
    int UnregisterNotification(IQIXDeviceEnumeratorInternalSink*, bool) override {
        return calls.push_back("Unregister"), 0;
    }
    int PrepareSharingDevice() override { return calls.push_back("PrepareSharingDevice"), prepareResult; }
    int GetSharingDevice(QixAEdeviceID& id, bool) override {
        // The id is filled in on success only; on a scripted failure the caller's id stays
        // untouched.
        if (sharingResult == 0) CopyDeviceId(&id, &sharingId);
        return sharingResult;
    }
    int DeleteSharingDevice() override { return calls.push_back("DeleteSharingDevice"), deleteResult; }
    int GetProcessBasedSharingDevice(QixAEdeviceID& id, bool) override {
        if (processResult == 0) CopyDeviceId(&id, &processId);
        return processResult;
    }
    // The device id is ignored: the same control is handed out for any device. Without one, c
    // becomes null and the call fails with kAudioFail.
    int GetVolumeControl(const QixAEdeviceID&, IQIXVolumeControl*& c, bool) override {
        c = control;
        return control != nullptr ? 0 : kAudioFail;
    }
    int EraseVolumeControl(QixAEdeviceID) override { return calls.push_back("Erase"), eraseResult; }

    std::vector<std::string> calls;
    uint32_t refs = 1;
    IQIXDeviceEnumeratorInternalSink* sink = nullptr;
    // Results are read at each call, so a test can change them midway. processResult starts as
    // kNotImpl, so process-based sharing is unavailable until a test sets it to 0.
    int prepareResult = 0, sharingResult = 0, deleteResult = 0, processResult = kNotImpl, eraseResult = 0;
    QixAEdeviceID sharingId = MakeId(2, "VirtualShare-1", "Share Device");
    QixAEdeviceID processId = MakeId(6, "ProcShare-1", "Process Share");
    VolumeDouble* control = nullptr;
};

// The manager under test: "a-engine" is a moru task thread.
class TestManager : public ulmarin::AudioDeviceManager {
public:
    // sharedLog / sharedLive: outlive the manager (for engines its base
    // destructor deletes); by default its own members.
    explicit TestManager(ulmarin::Varod* v, CallLog* sharedLog = nullptr, int* sharedLive = nullptr)
        : AudioDeviceManager(v), m_log(sharedLog != nullptr ? sharedLog : &log),
          m_live(sharedLive != nullptr ? sharedLive : &live) {
        // Fills in m_thread, which Invoke, OnEngine, Drain and IsInMainThread all use without a
        // null check.
        CreateUserTaskThread("a-engine", &m_thread);
    }
    ~TestManager() override {
        // Posted jobs may use this class's overrides and members, so they must finish before the
        // thread ends and those members go away. The base destructor runs after that, when log and
        // live no longer exist; engines it deletes need the shared ones.
        Drain();
        m_thread->Destory(0);
    }

    // A null job is turned away uncounted. Others are counted even when refused, so invokes shows
    // how many jobs the manager tried to run.
    int Invoke(ICmEvent* job, bool async, int) override {
        if (job == nullptr) return kPointer;
        ++invokes;
        if (refuseJobs) {
            // A refused job never reaches the queue, so it is disposed of here.
            job->OnDestorySelf();
            return kPointer;
        }
        if (async) return m_thread->GetEventQueue()->PostEvent(job, 128);
        return m_thread->GetEventQueue()->SendEvent(job);
    }
    // The fallback fires on the calling thread when the job gives a nonzero result, for example
    // when refuseJobs is set. It is disposed of in both cases, so the caller must not use it
    // afterwards.
    int SendToMainDispatcher(ICmEvent* job, ICmEvent* fallback) override {
        int r = Invoke(job, false, -1);
        if (r != 0 && fallback != nullptr) fallback->OnEventFire();
        if (fallback != nullptr) fallback->OnDestorySelf();
        return r;
    }
    bool IsTerminated() override { return false; }
    // "Main" here means the "a-engine" thread, not the thread that runs the test body.
    bool IsInMainThread() override { return m_thread->GetEventQueue()->IsOwnerThread(); }
    int OnMetricsDataChanged(QIXAEMetricsType, const void*, const int&) override { return 0; }
    int OnErrorMessage(QIXAEErrorMessageType, const QixAEdeviceID*) override { return 0; }

    // Runs fn on "a-engine" (as the engine facade does for internal calls).
    template <class F>
    auto OnEngine(F fn) -> decltype(fn()) {
        // Starts value-initialised, so fn must return a non-void type; callers with nothing to
        // return end their lambda with ", 0".
        decltype(fn()) out{};
        // The lambda captures fn and out by reference, which holds because SendEvent returns after
        // the job ran. The job's own result is always 0; fn's result travels through out.
        auto* job = new CMrInvokeEvent<std::function<int()>>([&]() {
            out = fn();
            return 0;
        });
        m_thread->GetEventQueue()->SendEvent(job);
        return out;
    }
    // Waits until the jobs posted so far ran.
    void Drain() {
        // The job does nothing; the wait for it is what counts. Call this from another thread than
        // "a-engine", where the job would run inline and wait for nothing.
        auto* job = new CMrInvokeEvent<std::function<int()>>([] { return 0; });
        m_thread->GetEventQueue()->SendEvent(job);
    }

    // Gives the manager's own list, not a copy. The manager works on it from "a-engine", so look
    // at it inside OnEngine or after a waited job.
    std::vector<ulmarin::AudioDeviceInterface*>& Engines() { return m_DeviceEngineList; }
    bool ShareOpened() const { return share_device_opened_; }
    IQIXVolumeControl* ShareCtrl() const { return m_pShareVolumeCtrl; }
    ulmarin::IAudioVirtualDeviceAdaptor* Adaptor() const { return m_pVirtualDeviceAdaptor; }
    int32_t CallId() const { return m_nCallID; }
    ulmarin::LocalDataTransportProxy& CaptureProxy() { return m_CaptureDataProxy; }

    // Stays empty when the constructor was given a shared log.
    CallLog log;
    // Keyed by flow and read when an engine is created, so an entry must be in place before the
    // manager opens that flow.
    std::map<uint32_t, EngineScript> scripts;
    int live = 0;
    // Counts jobs that go through Invoke. OnEngine and Drain use the queue directly and do not
    // change it.
    int invokes = 0;
    bool refuseJobs = false;
    // Borrowed from the test, like platform below. Left null, the manager is told that no
    // enumerator can be made.
    EnumeratorDouble* enumerator = nullptr;
    PlatformDouble* platform = nullptr;

protected:
    ulmarin::AudioDeviceInterface* NewDeviceEngine(uint32_t flow) override {
        // The count check keeps operator[] from adding entries to the map; a flow without a script
        // gets the all-success defaults.
        EngineScript s = scripts.count(flow) ? scripts[flow] : EngineScript{};
        // Flows 1 and 5 get a playback engine and any other flow a capture engine. The type must
        // fit the flow, because a test casts the engine back to the double it expects.
        if (flow == 1 || flow == 5) return new PlaybackDouble(*m_log, s, m_live);
        return new CaptureDouble(*m_log, s, m_live);
    }
    int NewDeviceEnumerator(bool, IQIXDeviceEnumerator*& out) override {
        out = enumerator;
        return enumerator != nullptr ? 0 : kNotImpl;
    }
    // The engine argument is ignored, so all playback engines share the one platform double.
    IQIXVolumeControlProtocol* PlayPlatformVolumeProtocol(ulmarin::AudioPlaybackInterface*) override {
        return platform;
    }

private:
    CallLog* m_log;
    int* m_live;
    ACmThread* m_thread = nullptr;
};

class DeviceManagerTest : public ::testing::Test {
protected:
    // Declared before dm, which keeps its address, so it is built first and destroyed last.
    ulmarin::Varod varod{77};
    TestManager dm{&varod};
    QixWaveFormat fmt = MakeQixWaveFormat(48000, 1, 16);
    QixAEdeviceID mic = MakeId(0, "BuiltInMic-1", "MacBook Pro Microphone");
    QixAEdeviceID spk = MakeId(1, "BuiltInSpk-1", "MacBook Pro Speakers");

    // Takes the devices down on "a-engine" while dm is still a complete TestManager; in the base
    // destructor its overrides could no longer be reached.
    void TearDown() override { dm.OnEngine([&] { return dm._uninitDevice(), 0; }); }
};

// Records the length of each delivery and drops the bytes, so a test can check how many blocks
// came through and how large they were.
struct RecordingTransport : IQixAeAudioDataExternalTransport, DeviceHandler {
    int OnAudioData(const unsigned char*, unsigned length, const QixWaveFormat*, unsigned) override {
        bytes.push_back(length);
        return 0;
    }
    std::vector<unsigned> bytes;
};

// Provides no data: it reports success and leaves the buffer, size and format as the caller passed
// them.
struct Provider : IPlaybackProviderInterface, DeviceHandler {
    int ProvideData(unsigned char*&, unsigned&, QixWaveFormat&) override { return 0; }
};

struct Hook : IQixAeMediaExternalProcessing {
    int ProcessAudioData(unsigned char*, unsigned, const QixWaveFormat*, void*, int) override { return 0; }
};

// Inert receiver for tests that need a valid pointer to register.
struct Receiver : ICaptureReceiver {
    int OnCaptureData(CQixAeMediaBlock*) override { return 0; }
    int OnCaptureData(short*, int, unsigned) override { return 0; }
    void OnCaptureRestarted() override {}
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0.0f; }
};

}  // namespace dmtest
