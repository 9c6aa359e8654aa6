// I/O cycles of the simulated devices: clock threads, stepping, IOProcs.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <string>

#include "coreaudio/SimHalState.h"
#include "coreaudio/SimUnitRender.h"

using namespace qixsim;
using namespace qixsim::detail;

namespace {

// Read on the cycle threads; written while no cycle runs.
std::atomic<ClientCallScope> g_clientScope{nullptr};
// Handed to g_clientScope on each call, and stored before it so that a reader who sees the
// function also sees its context.
std::atomic<void*> g_clientScopeContext{nullptr};

// Taken from the steady clock, so host times do not jump back when the wall clock is changed.
UInt64 HostTimeNs() {
    return UInt64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

bool Contains(const std::vector<QixAudioUnitInstance*>& v, QixAudioUnitInstance* u) {
    return std::find(v.begin(), v.end(), u) != v.end();
}

// One I/O cycle; io.mutex held. Returns the frames run (0: nothing to run).
UInt32 RunCycleBody(DeviceIO& io);

// The body is a separate function so that scope is destroyed after all of its loops are done with
// their unit pointers.
UInt32 RunCycleLocked(DeviceIO& io) {
    // Units disposed from inside a callback are freed once the cycle is done.
    CycleScope scope;
    return RunCycleBody(io);
}

// Order matters: input is read once, IOProcs and then units run on that data, and the sink gets
// the output buffer after the last client has added to it.
UInt32 RunCycleBody(DeviceIO& io) {
    // The lock is recursive, so a callback that steps its own device gets this far; inCycle stops
    // it from overwriting the buffers in use.
    if (io.removed || !io.HasClients() || io.inCycle) return 0;  // no cycle inside a cycle of the same device
    UInt32 frames = io.bufferFrames;
    // A pattern {480, 512} gives 480, 512, 480 and so on, the position wrapping by the modulo. An
    // empty pattern uses the device's buffer size.
    if (!io.pattern.empty()) frames = io.pattern[io.patternPos++ % io.pattern.size()];
    if (frames == 0) return 0;
    // Set after the last early return and cleared at the end. A return added in between would
    // leave the flag set and block later cycles.
    io.inCycle = true;
    const UInt32 inCh = io.inChannels, outCh = io.outChannels;
    io.inBuf.resize(size_t(frames) * inCh);
    if (inCh) io.source->Read(io.inBuf.data(), frames, inCh, io.rate);
    // Starts as silence because each IOProc's output is added to it.
    io.outBuf.assign(size_t(frames) * outCh, 0.0f);

    AudioTimeStamp ts{};
    ts.mSampleTime = io.sampleTime;
    ts.mHostTime = HostTimeNs();
    ts.mRateScalar = 1.0;
    ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    // A unit's stamps start at zero when it joined, unless it asked for the
    // device's own time.
    auto unitStamp = [&](const QixAudioUnitInstance* u) {
        AudioTimeStamp t = ts;
        if (u->startAtZero) t.mSampleTime = io.sampleTime - u->startSampleTime;
        return t;
    };

    // IOProcs: device format, one interleaved buffer per direction. The lists
    // are walked over a copy (a callback may change them) that keeps its capacity.
    if (!io.procs.empty()) {
        io.procScratch.assign(io.procs.begin(), io.procs.end());
        for (const auto& c : io.procScratch) {
            // Looked up again by token, since an earlier callback in this cycle may have stopped
            // or destroyed this one. The scratch copy still lists it.
            auto live = std::find_if(io.procs.begin(), io.procs.end(),
                                     [&](const IOProcClient& p) { return p.token == c.token && p.started; });
            if (live == io.procs.end()) continue;
            // Each proc gets its own zeroed buffer, so one that writes nothing adds silence, not
            // its predecessor's audio.
            io.procOut.assign(size_t(frames) * outCh, 0.0f);
            // Sizes are in bytes of 32-bit float: 512 frames of 2 channels is 4096. A direction
            // without channels is passed to the proc as a null list.
            AudioBufferList inList{1, {{inCh, UInt32(frames * inCh * 4), inCh ? io.inBuf.data() : nullptr}}};
            AudioBufferList outList{1, {{outCh, UInt32(frames * outCh * 4), outCh ? io.procOut.data() : nullptr}}};
            ClientCallMark client;
            c.proc(io.id, &ts, inCh ? &inList : nullptr, &ts, outCh ? &outList : nullptr, &ts, c.client);
            // A proc may lower mDataByteSize to say it wrote less: 2048 bytes of stereo is 256
            // frames, and just those are mixed. The min guards the buffer against a larger value.
            UInt32 valid = outCh ? std::min<UInt32>(frames, outList.mBuffers[0].mDataByteSize / (4 * outCh)) : 0;
            for (size_t i = 0; i < size_t(valid) * outCh; ++i) io.outBuf[i] += io.procOut[i];
        }
    }

    if (!io.inputUnits.empty()) {
        io.unitScratch.assign(io.inputUnits.begin(), io.inputUnits.end());
        for (auto* u : io.unitScratch) {
            // Skips units detached by an earlier callback in this cycle, whose pointers are still
            // in the scratch copy.
            if (!Contains(io.inputUnits, u) || !u->inputCallback.inputProc) continue;
            AudioUnitRenderActionFlags flags = 0;
            const float* data = io.inBuf.data();
            UInt32 clientFrames = ConvertInput(u, data, inCh, frames, io.rate);
            // Conversion can yield no frames for this cycle, and then the callback is left out.
            if (clientFrames == 0) continue;
            const AudioTimeStamp uts = unitStamp(u);
            // The callback receives a null buffer list and fetches its audio with AudioUnitRender.
            // This object holds the unit's data for as long as the callback runs.
            RenderScope scope(u, data, inCh, clientFrames);
            ClientCallMark client;
            u->inputCallback.inputProc(u->inputCallback.inputProcRefCon, &flags, &uts, 1, clientFrames, nullptr);
        }
    }

    if (!io.outputUnits.empty() && outCh) {
        io.unitScratch.assign(io.outputUnits.begin(), io.outputUnits.end());
        for (auto* u : io.unitScratch) {
            if (!Contains(io.outputUnits, u) || !u->renderCallback.inputProc) continue;
            PullOutputUnit(u, unitStamp(u), frames, io.outBuf.data(), outCh, io.rate);
        }
    }

    if (outCh) io.sink->Write(io.outBuf.data(), frames, outCh, io.rate);
    // Advanced last, so that the clients of one cycle are stamped with its first frame.
    io.sampleTime += frames;
    io.cycles.fetch_add(1, std::memory_order_relaxed);
    io.inCycle = false;
    return frames;
}

// Takes both pointers by value, so the device state and stop flag outlive the loop even if the
// device is removed.
void ClockLoop(std::shared_ptr<DeviceIO> io, std::shared_ptr<std::atomic<bool>> stop) {
    LayerThreadMark mark;
    std::string name = "qixsim-io-" + std::to_string(io->id);
    // Linux allows 15 characters plus the terminator, and pthread_setname_np fails on longer
    // names. The prefix takes 10, leaving 5 digits of the id.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (!stop->load()) {
        UInt32 frames;
        Float64 rate;
        {
            std::lock_guard<std::recursive_mutex> lock(io->mutex);
            // The flag may have been set while this thread waited for the lock; without the second
            // look one more cycle would run after the stop.
            if (stop->load()) break;
            frames = RunCycleLocked(*io);
            rate = io->rate;
        }
        // An idle device still needs a pace, or the loop would spin.
        if (frames == 0) frames = 512;
        // The deadline moves by exact cycle lengths, 480 frames at 48000 Hz being 10 ms, so
        // lateness in one sleep does not add up over time.
        next += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(frames / (rate > 0 ? rate : 48000.0)));
        auto now = clock::now();
        if (now > next) {
            // The cycle ran past its deadline: the HAL reports an overload.
            SimHalState::Get().notifier.Notify(io->id, {{kAudioDeviceProcessorOverload, kAudioObjectPropertyScopeGlobal, 0}});
            // Small delays are caught up by running the next cycles at once. Beyond 100 ms the
            // schedule restarts from now, which avoids a long burst.
            if (now - next > std::chrono::milliseconds(100)) next = now;
        }
        while (!stop->load()) {
            auto left = next - clock::now();
            if (left <= clock::duration::zero()) break;
            // Sleeps in slices of at most 5 ms so that a stop is noticed soon and the joining
            // thread does not wait out a long cycle.
            std::this_thread::sleep_for(std::min<clock::duration>(left, std::chrono::milliseconds(5)));
        }
    }
}

std::mutex g_reapMutex;
// Clock threads that stopped themselves, kept until another thread can join them. Destroying a
// joinable std::thread would end the program.
std::vector<std::thread> g_reaped;

}  // namespace

namespace qixsim {
namespace detail {

std::atomic<size_t> g_layerThreadsRunning{0};

// Call it without holding the device's lock: the thread being joined may need that lock once more
// before it sees its stop flag.
void SimHalState::JoinOrReap(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() != std::this_thread::get_id()) {
        t.join();
        return;
    }
    // A clock thread stopping itself leaves its loop right after this cycle.
    std::lock_guard<std::mutex> lock(g_reapMutex);
    // A thread cannot join itself, so the handle is parked here for JoinReaped.
    g_reaped.push_back(std::move(t));
}

void SimHalState::JoinReaped() {
    // Inside a cycle another device's exiting thread may still want this
    // thread's device lock; join from outside cycles only.
    if (InCycle()) return;
    std::vector<std::thread> ready;
    {
        std::lock_guard<std::mutex> lock(g_reapMutex);
        for (auto it = g_reaped.begin(); it != g_reaped.end();) {
            // A parked thread may get here itself before it exits; its own handle stays for
            // someone else.
            if (it->get_id() == std::this_thread::get_id()) {
                ++it;
                continue;
            }
            ready.push_back(std::move(*it));
            it = g_reaped.erase(it);
        }
    }
    // Joined after g_reapMutex is released, so a thread on its way out can still park a handle.
    for (auto& t : ready) t.join();
}

void SimHalState::AttachUnit(const std::shared_ptr<DeviceIO>& io, QixAudioUnitInstance* unit, bool input) {
    if (!io) return;
    {
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        auto& list = input ? io->inputUnits : io->outputUnits;
        // A removed device takes no new units, and a unit already listed is not added twice, which
        // would call it twice per cycle.
        if (!io->removed && !Contains(list, unit)) list.push_back(unit);
    }
    UpdateClock(io);
}

// Clears the unit from both lists, and one that is in neither is fine. Taking the lock waits for a
// running cycle, except on the cycle's own thread, where the Contains checks skip the unit
// instead.
void SimHalState::DetachUnit(const std::shared_ptr<DeviceIO>& io, QixAudioUnitInstance* unit) {
    if (!io) return;
    {
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        io->inputUnits.erase(std::remove(io->inputUnits.begin(), io->inputUnits.end(), unit), io->inputUnits.end());
        io->outputUnits.erase(std::remove(io->outputUnits.begin(), io->outputUnits.end(), unit), io->outputUnits.end());
    }
    UpdateClock(io);
}

// Brings the clock thread into line with the device's state; call it after any change to clients,
// mode or removal. Repeating it without a change does nothing.
void SimHalState::UpdateClock(const std::shared_ptr<DeviceIO>& io) {
    std::thread old;
    bool changed = false;
    {
        // The cycle holds this lock around the engine's callbacks: keep the
        // section short (the listeners are told after it).
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        bool want = !io->removed && io->mode == ClockMode::RealTime && io->HasClients() &&
                    !SimHalState::Get().shuttingDown.load();
        if (want && !io->clock.joinable()) {
            // Each thread gets its own flag. Reusing one would revive an old thread that has been
            // told to stop but has not yet looked.
            io->clockStop = std::make_shared<std::atomic<bool>>(false);
            io->clock = std::thread(ClockLoop, io, io->clockStop);
            io->clockThreadId = io->clock.get_id();
        } else if (!want && io->clock.joinable()) {
            // Set under the device's lock, so the loop, which checks again once it has that lock,
            // cannot begin another cycle.
            io->clockStop->store(true);
            old = std::move(io->clock);
        }
        // With the last client gone the timeline goes back to zero, so the next start counts from
        // sample 0.
        if (!io->HasClients()) io->sampleTime = 0;
        bool running = io->HasClients() && !io->removed;
        // The exchange returns the earlier value, so listeners hear of real transitions only. Mode
        // plays no part: a stepped device with clients counts as running though it has no thread.
        changed = io->running.exchange(running) != running;
    }
    if (changed)
        SimHalState::Get().notifier.Notify(io->id,
                                           {{kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal, 0}});
    JoinOrReap(old);
    JoinReaped();
}

// Stops the thread whatever the clients or mode, and tells no listeners. A later UpdateClock may
// start a new one.
void SimHalState::StopClock(const std::shared_ptr<DeviceIO>& io) {
    std::thread old;
    {
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        io->running = io->HasClients() && !io->removed;
        if (io->clock.joinable()) {
            io->clockStop->store(true);
            old = std::move(io->clock);
        }
    }
    JoinOrReap(old);
    JoinReaped();
}

UInt32 SimHalState::RunCycles(const std::shared_ptr<DeviceIO>& io, UInt32 cycles) {
    std::lock_guard<std::recursive_mutex> lock(io->mutex);
    // In real-time mode the clock thread runs the cycles, so stepping is refused with 0.
    if (io->mode != ClockMode::Stepped) return 0;
    UInt32 done = 0;
    // Ends at the first cycle with nothing to run. If the last client leaves during the second of
    // 5 cycles, the result is 2.
    for (; done < cycles; ++done)
        if (RunCycleLocked(*io) == 0) break;
    return done;
}

}  // namespace detail
}  // namespace qixsim

// ---------------------------------------------------------------------------
namespace qixsim {
void SetClientCallScope(ClientCallScope scope, void* context) {
    // Context first: a cycle that loads the new function must not find the old context.
    g_clientScopeContext.store(context);
    g_clientScope.store(scope);
}
namespace detail {
ClientCallMark::ClientCallMark() {
    // With no function set, the mark does nothing.
    if (auto scope = g_clientScope.load(std::memory_order_acquire)) scope(g_clientScopeContext.load(), true);
}
ClientCallMark::~ClientCallMark() {
    if (auto scope = g_clientScope.load(std::memory_order_acquire)) scope(g_clientScopeContext.load(), false);
}
}  // namespace detail
}  // namespace qixsim

// IOProcs

namespace {
// The HAL mutex is dropped before returning, so callers can take the device's lock without
// breaking the device-then-HAL order.
std::shared_ptr<DeviceIO> IOFor(AudioObjectID device) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    auto d = hal.FindDevice(device);
    return d ? d->io : nullptr;
}
// Starts at 1 because a null id means all procs to SetProcRunning. Tokens are not reused, so a
// stale one cannot match a newer proc.
std::atomic<uintptr_t> g_nextToken{1};
}  // namespace

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc, void* inClientData,
                                   AudioDeviceIOProcID* outIOProcID) {
    if (!inProc || !outIOProcID) return kAudio_ParamError;
    auto io = IOFor(inDevice);
    if (!io) return kAudioHardwareBadDeviceError;
    auto token = reinterpret_cast<AudioDeviceIOProcID>(g_nextToken.fetch_add(1));
    std::lock_guard<std::recursive_mutex> lock(io->mutex);
    // Added as not started: cycles pass over it until AudioDeviceStart. The same function may be
    // registered more than once, each time with its own token.
    io->procs.push_back({token, inProc, inClientData, false});
    *outIOProcID = token;
    return noErr;
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID) {
    auto io = IOFor(inDevice);
    if (!io) return kAudioHardwareBadDeviceError;
    {
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        auto it = std::find_if(io->procs.begin(), io->procs.end(), [&](const IOProcClient& c) { return c.token == inIOProcID; });
        if (it == io->procs.end()) return kAudioHardwareIllegalOperationError;
        // Holding the lock means no cycle on another thread is inside this proc, so its client
        // data is free once the call returns.
        io->procs.erase(it);
    }
    SimHalState::UpdateClock(io);
    return noErr;
}

namespace {
// A null id applies to all procs on the device; if there are none, the call fails just as it does
// for an unknown token.
OSStatus SetProcRunning(AudioObjectID device, AudioDeviceIOProcID id, bool run) {
    auto io = IOFor(device);
    if (!io) return kAudioHardwareBadDeviceError;
    {
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        bool found = false;
        for (auto& c : io->procs)
            if (c.token == id || id == nullptr) {
                c.started = run;
                found = true;
            }
        if (!found) return kAudioHardwareIllegalOperationError;
    }
    SimHalState::UpdateClock(io);
    return noErr;
}
}  // namespace

OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
    return SetProcRunning(inDevice, inProcID, true);
}
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
    return SetProcRunning(inDevice, inProcID, false);
}

// ---------------------------------------------------------------------------
// Clock control

namespace qixsim {

OSStatus SetDeviceClockMode(AudioDeviceID device, ClockMode mode) {
    auto io = IOFor(device);
    if (!io) return kAudioHardwareBadDeviceError;
    {
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        io->mode = mode;
    }
    // Going to Stepped ends the clock thread, and going to RealTime starts one if the device has
    // clients.
    SimHalState::UpdateClock(io);
    return noErr;
}

void SetDefaultClockMode(ClockMode mode) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    // Changes the stored default and leaves the mode of existing DeviceIO objects alone.
    hal.defaultMode = mode;
}

OSStatus SetCyclePattern(AudioDeviceID device, const std::vector<UInt32>& frames) {
    auto io = IOFor(device);
    if (!io) return kAudioHardwareBadDeviceError;
    // The whole list is checked before anything is stored, so a bad entry leaves the old pattern
    // running. An empty list passes and brings back the device's buffer size.
    for (UInt32 f : frames)
        if (f == 0 || f > 16384) return kAudioHardwareIllegalOperationError;
    std::lock_guard<std::recursive_mutex> lock(io->mutex);
    io->pattern = frames;
    io->patternPos = 0;
    return noErr;
}

UInt32 StepDevice(AudioDeviceID device, UInt32 cycles) {
    auto io = IOFor(device);
    return io ? SimHalState::RunCycles(io, cycles) : 0;
}

void StepAll(UInt32 rounds) {
    std::vector<std::shared_ptr<DeviceIO>> ios;
    {
        auto& hal = SimHalState::Get();
        std::lock_guard<std::mutex> lock(hal.mutex);
        // Copied under the HAL mutex and stepped without it: cycles hold the device's lock and
        // their callbacks may take the HAL mutex.
        for (auto& d : hal.devices) ios.push_back(d.second->io);
    }
    // Devices take turns: two rounds over A and B run A, B, A, B. A device with nothing to run
    // does not hold up the others.
    for (UInt32 r = 0; r < rounds; ++r)
        for (auto& io : ios) SimHalState::RunCycles(io, 1);
}

bool DeviceRunning(AudioDeviceID device) {
    auto io = IOFor(device);
    // Reads an atomic, so it does not wait for a running cycle.
    return io && io->running.load();
}

UInt64 DeviceCycles(AudioDeviceID device) {
    auto io = IOFor(device);
    // A running total: UpdateClock zeroes the sample time when the clients are gone, but not this
    // count.
    return io ? io->cycles.load() : 0;
}

}  // namespace qixsim
