#pragma once
// Records the engine's device part hands to its own metrics intake: the
// hardware report (metrics type 17) about a selected, sharing or default
// device, the system version or the sound cards.
//
// Threads and ownership: plain records; the sender owns the record it passes
// by pointer with its size (sizeof, never a literal: std::string members
// make the size compiler-dependent); the intake copies what it keeps.
//
//   QixAEHardwareMetricsRecord r;
//   r.kind = kQixAEHardwareCaptureDevice;
//   CopyDeviceId(&r.device, &mic);
//   engine->OnMetricsDataChanged(kQixAeMetricsHardware, &r, sizeof r);
#include <cstdint>
#include <string>

#include "foundation/QixAEdeviceID.h"

// What a hardware report is about.
enum QixAEHardwareMetricsKind : uint32_t {
    kQixAEHardwareNone = 0,
    kQixAEHardwareSoundCards = 1,
    kQixAEHardwareCaptureDevice = 2,
    kQixAEHardwarePlaybackDevice = 3,
    kQixAEHardwareSharingDevice = 4,
    kQixAEHardwareSystemVersion = 5,
    kQixAEHardwareCommunicationDevice = 6,  // a speaker when the device's flow is 1
};

// One sound card of a kind-1 report; the list is linked through next.
struct QixAESoundCardMetricsInfo {
    std::string id;
    std::string name;
    std::string version;
    std::string dateTime;
    std::string status;
    QixAESoundCardMetricsInfo* next = nullptr;  // owned by the node before it
    QixAESoundCardMetricsInfo() = default;
    ~QixAESoundCardMetricsInfo() { delete next; }
    QixAESoundCardMetricsInfo(const QixAESoundCardMetricsInfo&) = delete;
    QixAESoundCardMetricsInfo& operator=(const QixAESoundCardMetricsInfo&) = delete;
};

struct QixAEHardwareMetricsRecord {
    uint32_t kind = kQixAEHardwareNone;
    QixAESoundCardMetricsInfo soundCards;  // kind 1
    QixAEdeviceID device;                  // kinds 2, 3, 4, 6
    std::string systemVersion;             // kind 5
    std::string systemFamily;              // kind 5
    std::string sharingDeviceNewVersion;   // kind 4
    std::string sharingDeviceOldVersion;   // kind 4
};
