#pragma once
// Internal state of the simulated HAL shared by the property API, the audio
// units and the device clocks. Not for callers outside this folder.
// Locks: SimHalState::mutex guards the registry; each DeviceIO::mutex guards
// one device's cycle state and is held for a whole cycle (callbacks included).
// Order: a device's lock, then the HAL's; never the other way round.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "coreaudio/SimHal.h"
#include "coreaudio/SimNotifier.h"

struct QixAudioUnitInstance;

namespace qixsim {
namespace detail {

struct IOProcClient {
    AudioDeviceIOProcID token;
    AudioDeviceIOProc proc;
    void* client;
    bool started;
};

// Everything one I/O cycle reads; guarded by mutex (recursive so that a
// callback may stop its own unit). Lock order: never take the HAL mutex and
// then an io mutex.
struct DeviceIO {
    std::recursive_mutex mutex;
    AudioDeviceID id = 0;
    std::vector<QixAudioUnitInstance*> inputUnits;
    std::vector<QixAudioUnitInstance*> outputUnits;
    std::vector<IOProcClient> procs;
    SourcePtr source;
    SinkPtr sink;
    UInt32 inChannels = 0;
    UInt32 outChannels = 0;
    Float64 rate = 48000.0;
    UInt32 bufferFrames = 512;
    std::vector<UInt32> pattern;
    size_t patternPos = 0;
    ClockMode mode = ClockMode::RealTime;
    std::vector<float> inBuf;
    std::vector<float> outBuf;
    std::vector<float> procOut;
    Float64 sampleTime = 0;
    bool inCycle = false;
    std::atomic<UInt64> cycles{0};
    bool removed = false;
    // Clock thread; its stop flag is its own so a restart never races an exiting thread.
    std::thread clock;
    std::shared_ptr<std::atomic<bool>> clockStop;
    std::thread::id clockThreadId;
    std::atomic<bool> running{false};  // HasClients(), readable without the lock
    // Per-cycle copies of the client lists (a callback may change the lists);
    // kept here so a cycle does not allocate once their capacity is reached.
    std::vector<IOProcClient> procScratch;
    std::vector<QixAudioUnitInstance*> unitScratch;

    bool HasClients() const;
};

struct ControlState {
    std::vector<Float32> scalar;  // index 0 = main element, 1..n = channels
    std::vector<UInt8> mute;  // 0 or 1 per element
};

struct Device {
    AudioDeviceID id = 0;
    AudioStreamID inStream = 0;
    AudioStreamID outStream = 0;
    DeviceConfig cfg;
    AudioStreamBasicDescription inFormat{};
    AudioStreamBasicDescription outFormat{};
    UInt32 inSource = 0;
    UInt32 outSource = 0;
    ControlState inCtl, outCtl;
    std::shared_ptr<DeviceIO> io;
};

struct PlugIn {
    AudioObjectID id = 0;
    std::string bundleId;
    AudioObjectPropertySelector hideSelector = 0;
    bool hidden = false;
};

struct FaultEntry {
    int id;
    PropertyFault fault;
};
struct UnitFaultEntry {
    int id;
    UnitFault fault;
};

class SimHalState {
public:
    static SimHalState& Get();

    std::mutex mutex;  // devices, plug-ins, defaults, faults, units
    std::map<AudioObjectID, std::shared_ptr<Device>> devices;
    std::map<AudioStreamID, AudioDeviceID> streams;  // stream -> device
    std::map<AudioObjectID, PlugIn> plugIns;
    AudioDeviceID defaultInput = 0;
    AudioDeviceID defaultOutput = 0;
    AudioDeviceID defaultSystemOutput = 0;
    AudioObjectID nextId = 100;
    bool plugInLookupBroken = false;
    ClockMode defaultMode = ClockMode::RealTime;
    std::vector<FaultEntry> faults;
    std::vector<UnitFaultEntry> unitFaults;
    std::atomic<size_t> unitFaultCount{0};  // lets the render path skip the lock
    int nextFaultId = 1;
    std::vector<QixAudioUnitInstance*> units;
    std::atomic<bool> shuttingDown{false};

    SimNotifier notifier;

    std::mutex logMutex;  // the write logs only
    std::vector<PropertyWrite> writes;
    std::vector<UnitPropertyWrite> unitWrites;
    static constexpr size_t kMaxLog = 10000;
    void LogWrite(PropertyWrite w);
    void LogUnitWrite(UnitPropertyWrite w);

    // Under mutex. Returns true (and the status) when an injected fault hits.
    bool PropertyFaultHits(AudioObjectID object, const AudioObjectPropertyAddress& a, unsigned op, OSStatus* status);
    bool UnitFaultHits(unsigned call, AudioUnitPropertyID prop, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, UInt32 size, OSStatus* status);
    std::shared_ptr<Device> FindDevice(AudioObjectID id);
    // True while the device's owning plug-in hides it ('hidn' answers 1).
    bool HiddenByPlugIn(const Device& d) const;
    bool UnitAlive(const QixAudioUnitInstance* unit) const;

    // Audio clocking (SimDeviceClock.cpp). Called without the HAL mutex held.
    static void AttachUnit(const std::shared_ptr<DeviceIO>& io, QixAudioUnitInstance* unit, bool input);
    static void DetachUnit(const std::shared_ptr<DeviceIO>& io, QixAudioUnitInstance* unit);
    static void UpdateClock(const std::shared_ptr<DeviceIO>& io);
    static void StopClock(const std::shared_ptr<DeviceIO>& io);
    static UInt32 RunCycles(const std::shared_ptr<DeviceIO>& io, UInt32 cycles);
    // Clock threads that stopped themselves (from a callback) cannot join
    // themselves; they wait here until a control call or teardown joins them.
    static void JoinOrReap(std::thread& t);
    static void JoinReaped();

private:
    SimHalState();
};

AudioStreamBasicDescription DeviceFormat(Float64 rate, UInt32 channels);

// Clock loops and notification loops between their first and last statement.
extern std::atomic<size_t> g_layerThreadsRunning;
struct LayerThreadMark {
    LayerThreadMark() { g_layerThreadsRunning.fetch_add(1); }
    ~LayerThreadMark() { g_layerThreadsRunning.fetch_sub(1); }
};

// Brackets one call into a client with the scope of SetClientCallScope.
struct ClientCallMark {
    ClientCallMark();
    ~ClientCallMark();
    ClientCallMark(const ClientCallMark&) = delete;
    ClientCallMark& operator=(const ClientCallMark&) = delete;
};

}  // namespace detail
}  // namespace qixsim

// One AUHAL instance.
struct QixAudioUnitInstance {
    bool initialized = false;
    bool started = false;
    UInt32 enableInput = 0;   // element 1
    UInt32 enableOutput = 1;  // element 0
    AudioDeviceID device = 0;
    AudioStreamBasicDescription inputClient{};   // output scope, element 1
    AudioStreamBasicDescription outputClient{};  // input scope, element 0
    bool inputClientSet = false;
    bool outputClientSet = false;
    AURenderCallbackStruct inputCallback{nullptr, nullptr};
    AURenderCallbackStruct renderCallback{nullptr, nullptr};
    UInt32 maxFramesPerSlice = 4096;
    UInt32 startAtZero = 1;
    // Device sample time when the unit joined its device's cycles: time stamps
    // count from here when startAtZero is set.
    Float64 startSampleTime = 0;
    std::shared_ptr<qixsim::detail::DeviceIO> attached;  // set while started (HAL mutex)
    // Render scratch of the output side, touched only on the I/O thread.
    std::vector<uint8_t> listStorage;
    std::vector<uint8_t> dataStorage;
    // Rate conversion when the client runs at another rate than the device
    // (linear interpolation; state carried across cycles).
    struct Resampler {
        std::vector<float> fifo;  // interleaved frames not yet consumed
        std::vector<float> out;   // converted frames of this cycle
        double pos = 0;           // read position in fifo frames
        void Reset() {
            fifo.clear();
            out.clear();
            pos = 0;
        }
    };
    Resampler inputRs, outputRs;
};
