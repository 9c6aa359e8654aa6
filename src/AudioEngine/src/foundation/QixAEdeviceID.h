#pragma once
// The record that names one audio device or stream everywhere: 5684 bytes,
// little-endian, trivially copyable.
//
// Threads and ownership: a plain record and pure functions over records the
// caller passes in; any thread, no shared state, nothing kept or returned
// by pointer. MaskNameForLog returns a new string (it allocates: not for
// audio threads).
//
//   QixAEdeviceID id;                  // flow capture, BT mode -1, 44100 Hz
//   CopyDeviceId(&id, &fromPlatform);  // lengths clamped to the buffers
//   if (CompareDeviceId(id, current)) KeepDevice();
#include <cstddef>
#include <cstdint>
#include <string>

enum QixAEDeviceFlow : uint32_t {
    QIXAE_DEVICE_CAPTURE = 0,
    QIXAE_DEVICE_RENDER = 1,
    QIXAE_DEVICE_SHARING_CAPTURE = 2,
    QIXAE_DEVICE_EXTERNAL_CAPTURE = 4,
    QIXAE_DEVICE_EXTERNAL_RENDER = 5,
    QIXAE_DEVICE_PROCESS_SHARING_CAPTURE = 6,
};

constexpr uint32_t QIXAE_DEVICE_TEXT_LEN = 1024;
constexpr uint32_t QIXAE_DEVICE_SHORT_TEXT_LEN = 256;

struct QixAEdeviceID {
    uint32_t flow;
    uint32_t dwWaveID;
    int32_t nDeviceType;
    char sFriendlyName[QIXAE_DEVICE_TEXT_LEN];
    uint32_t nFriendlyNameLen;
    char sCoreID[QIXAE_DEVICE_TEXT_LEN];
    uint32_t nCoreIDLen;
    char sGUID[QIXAE_DEVICE_TEXT_LEN];
    uint32_t nGUIDLen;
    char sInterfaceID[QIXAE_DEVICE_TEXT_LEN];
    uint32_t nInterfaceIDLen;
    char sReserved[QIXAE_DEVICE_TEXT_LEN];
    uint32_t nReservedLen;
    char sUSBSerialNum[QIXAE_DEVICE_SHORT_TEXT_LEN];
    uint32_t nUSBSerialNumLen;
    int32_t nBTMode;
    char sBTAdapterID[QIXAE_DEVICE_SHORT_TEXT_LEN];
    uint32_t nBTAdapterIDLen;
    int32_t nFormFactor;
    uint32_t nSampleRate;

    // A fresh record: all zero except Bluetooth mode and form factor -1 and
    // a default rate of 44100 Hz.
    QixAEdeviceID() { Reset(); }
    void Reset();
};
typedef QixAEdeviceID QIXAEDEVICEID;

static_assert(sizeof(QixAEdeviceID) == 5684, "QixAEdeviceID is 5684 bytes");
static_assert(offsetof(QixAEdeviceID, sFriendlyName) == 12, "layout");
static_assert(offsetof(QixAEdeviceID, nFriendlyNameLen) == 1036, "layout");
static_assert(offsetof(QixAEdeviceID, sCoreID) == 1040, "layout");
static_assert(offsetof(QixAEdeviceID, nCoreIDLen) == 2064, "layout");
static_assert(offsetof(QixAEdeviceID, sGUID) == 2068, "layout");
static_assert(offsetof(QixAEdeviceID, sInterfaceID) == 3096, "layout");
static_assert(offsetof(QixAEdeviceID, sReserved) == 4124, "layout");
static_assert(offsetof(QixAEdeviceID, sUSBSerialNum) == 5152, "layout");
static_assert(offsetof(QixAEdeviceID, nUSBSerialNumLen) == 5408, "layout");
static_assert(offsetof(QixAEdeviceID, nBTMode) == 5412, "layout");
static_assert(offsetof(QixAEdeviceID, sBTAdapterID) == 5416, "layout");
static_assert(offsetof(QixAEdeviceID, nBTAdapterIDLen) == 5672, "layout");
static_assert(offsetof(QixAEdeviceID, nFormFactor) == 5676, "layout");
static_assert(offsetof(QixAEdeviceID, nSampleRate) == 5680, "layout");

// Whether two records name the same device: flow, form factor, then the core
// id and the friendly name (both must be non-empty and equal).
bool CompareDeviceId(const QixAEdeviceID& a, const QixAEdeviceID& b);

// Field-by-field copy; each length is clamped to its text's capacity and
// exactly that many bytes are copied. A null source copies nothing.
void CopyDeviceId(QixAEdeviceID* destination, const QixAEdeviceID* source);

// Device names never reach a trace in the clear.
std::string MaskNameForLog(std::string name);
