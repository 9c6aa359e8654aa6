#pragma once
// Types the playback side shares with the capture side and the engine facade:
// the device-property accessor part of every platform, the data hand-over
// between a platform and its Core Audio channel, the injectable hook factory,
// the device status record (metrics type 0), the status answer and the error
// message face.
//
// Rules:
//  1. AudioDevicePropertyManager: setters on the control thread; the
//     playback I/O thread writes word 5 and reads words 5..7 and the float.
//     Fields are plain bytes of one record; concurrent word access is by
//     single 32-bit stores (relaxed).
//  2. CAUCommandHandle::ReadInputAudioData runs on the device I/O thread.
//  3. InterfaceHookFactory: setInjectHook and Create from control threads;
//     their "UTIL" lines go through the trace mask like every other line.
// Ownership: records are values; Create hands out a shared pointer that
// deletes the hook with its last reference.
//
//   std::shared_ptr<IMyHook> h = InterfaceHookFactory<IMyHook>::Create();
//   if (h) h->Create(...);
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/AudioDeviceProperty.h"
#include "foundation/AudioErrorMessageInterface.h"
#include "foundation/QixAEdeviceID.h"
#include "moru/MrTrace.h"

// The status answer of the engines' status faces.
enum CAPTUREPLAYBACKSTATUS : int32_t {
    kCapturePlaybackStatusRunning = 0,
    kCapturePlaybackStatusStopped = 1,
};

// Device status notification, metrics type 0.
struct tagQIXAEDeviceStatusNotification {
    QixAEdeviceID device;
    uint32_t errorKind;  // 0: status notification
    int64_t code;        // TAV_S_* status for kind 0, else an error code
    int64_t detail;      // 999 asks the engine to restart the device
    int32_t extra;
};
static_assert(sizeof(tagQIXAEDeviceStatusNotification) == 5712, "device status record is 5712 bytes");

// QIXAEErrorMessageType and AudioErrorMessageInterface: foundation/AudioErrorMessageInterface.h.

// Accessors of one 56-byte device-property record (zero after construction).
class AudioDevicePropertyManager {
public:
    virtual ~AudioDevicePropertyManager() = default;
    virtual void SetRawDataMode(bool on) { m_prop.bMicRawDataMode = on ? 1 : 0; }
    virtual void SetDeviceProperty(const tagAudioDeviceProperty& p) { m_prop = p; }
    virtual tagAudioDeviceProperty GetDeviceProperty() const { return m_prop; }
    // Second 16-bit value: the playback device start value.
    void SetPropertyHalf2(uint16_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&m_prop) + 26, &v, 2); }
    uint16_t GetPropertyHalf2() const {
        uint16_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&m_prop) + 26, 2);
        return v;
    }
    void SetPropertyWord5(uint32_t v) { Word(36).store(v, std::memory_order_relaxed); }
    uint32_t GetPropertyWord5(uint32_t& v) const { return v = Word(36).load(std::memory_order_relaxed); }
    void SetPropertyWord6(uint32_t v) { Word(40).store(v, std::memory_order_relaxed); }
    uint32_t GetPropertyWord6(uint32_t& v) const { return v = Word(40).load(std::memory_order_relaxed); }
    void SetPropertyWord7(uint32_t v) { Word(44).store(v, std::memory_order_relaxed); }
    uint32_t GetPropertyWord7(uint32_t& v) const { return v = Word(44).load(std::memory_order_relaxed); }
    void SetPropertyFloat(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        Word(48).store(v, std::memory_order_relaxed);
    }
    float GetPropertyFloat(float& f) const {
        uint32_t v = Word(48).load(std::memory_order_relaxed);
        std::memcpy(&f, &v, 4);
        return f;
    }

private:
    std::atomic<uint32_t>& Word(size_t offset) const {
        static_assert(sizeof(std::atomic<uint32_t>) == 4, "lock-free 32-bit words");
        return *reinterpret_cast<std::atomic<uint32_t>*>(reinterpret_cast<uint8_t*>(&m_prop) + offset);
    }
    alignas(8) mutable tagAudioDeviceProperty m_prop{};
};

// Data hand-over between a platform and its Core Audio channel.
class CAUCommandHandle {
public:
    virtual ~CAUCommandHandle() = default;
    // data: bytes of room to fill. Returns the bytes delivered (0: none).
    virtual int ReadInputAudioData(void*& data, unsigned int bytes) {
        (void)bytes;
        data = nullptr;
        return 0;
    }
    virtual int WriteRecordedAudioData(void* data, unsigned int bytes) {
        (void)data;
        (void)bytes;
        return 0;
    }
};

template <class = void>
class Iinit {
public:
    virtual ~Iinit() = default;
    virtual int32_t init() { return 0; }
};

// Process-wide injectable creator per hook type T with default D.
template <class T>
struct InterfaceHookTraits;  // ::Default, ::Name(), ::DefaultName()

template <class T>
class InterfaceHookFactory {
public:
    using Creator = std::function<int32_t(T*&)>;
    static Creator setInjectHook(Creator creator) {
        std::lock_guard<std::mutex> g(Lock());
        Creator old = std::move(Slot());
        const bool set = static_cast<bool>(creator);
        Slot() = std::move(creator);
        if (get_external_trace_mask() >= 2) {
            char buf[256];
            CMrTextFormator f(buf, sizeof buf);
            f << "setInjectHook<" << InterfaceHookTraits<T>::Name() << "," << InterfaceHookTraits<T>::DefaultName()
              << ">" << (set ? " ptr" : " nullptr");
            util_adapter_trace(2, "UTIL", buf, f.tell());
        }
        return old;
    }
    static int32_t newInterface(T*& out) {
        Creator c;
        {
            std::lock_guard<std::mutex> g(Lock());
            c = Slot();
        }
        if (c) return c(out);
        out = new typename InterfaceHookTraits<T>::Default();
        return 0;
    }
    static std::shared_ptr<T> Create() {
        T* p = nullptr;
        if (newInterface(p) == 0 && p != nullptr && p->init() == 0) return std::shared_ptr<T>(p);
        delete p;
        if (get_external_trace_mask() >= 0) {
            char buf[256];
            CMrTextFormator f(buf, sizeof buf);
            f << "InterfaceHookFactory<" << InterfaceHookTraits<T>::Name() << ">::Create Failed!";
            util_adapter_trace(0, "UTIL", buf, f.tell());
        }
        return nullptr;
    }

private:
    static Creator& Slot() {
        static Creator s;
        return s;
    }
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
};
