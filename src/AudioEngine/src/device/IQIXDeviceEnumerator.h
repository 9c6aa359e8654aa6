#pragma once
// The device enumerator as the device manager uses it: linking, the sharing
// devices, the volume controls, and the sink it notifies on device changes.
//
// Rules:
//  1. The device manager calls every operation on "a-engine".
//  2. The enumerator calls OnDeviceChange on each registered sink from its
//     notification job, with the change type 1 for a removal.
//
// Ownership: reference counted (AddRef/Release). Volume controls stay the
// enumerator's until EraseVolumeControl; callers borrow them.
//
//   enumerator->AddDispatcher(dispatch); enumerator->Init();
//   enumerator->RegisterNotification(sink);
//   QixAEdeviceID id; if (enumerator->GetSharingDevice(id, true) == 0) ...
#include <cstdint>

#include "foundation/QixAEdeviceID.h"

class IQixAeDispatch;
class IQIXVolumeControl;

// What changed about a device; 1 = removed.
enum QIXAEDeviceChangeType : int32_t {
    kQixAEDeviceAdded = 0,
    kQixAEDeviceRemoved = 1,
    kQixAEDeviceReReported = 3,  // a data-source change re-reported the device
};

// A platform audio-route event and the route it concerns (mobile platforms
// raise them; nothing does on this one, so no value is named here).
enum QIX_MACIOS_EVENT : int32_t {};
enum MACIOS_RouteType : int32_t {};

// The enumerator's notification face: the default-device change, the route
// event, then the device change.
class IQIXDeviceEnumeratorInternalSink {
public:
    virtual ~IQIXDeviceEnumeratorInternalSink() = default;
    virtual void OnDefaultDeviceChange() {}
    // event: always 2 (the enumerator does not pass on the event it was
    // given); route: as given to NotifyMacIOSEvent.
    virtual void OnMacIOSEvent(int event, MACIOS_RouteType route) {
        (void)event;
        (void)route;
    }
    // flag: set by the enumerator; only a removal with flag false deletes.
    virtual void OnDeviceChange(const QixAEdeviceID* id, QIXAEDeviceChangeType type, bool flag) = 0;
    // A device's stream changed under the engine; the sink owns device.
    virtual void OnAudioSessionDisconnected(int reason, QixAEdeviceID* device) {
        (void)reason;
        delete device;
    }
};

class IQIXDeviceEnumerator {
public:
    virtual ~IQIXDeviceEnumerator() = default;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual int AddDispatcher(IQixAeDispatch* dispatch) = 0;
    virtual int RemoveDispatcher(IQixAeDispatch* dispatch) = 0;
    virtual int Init() = 0;
    virtual int RegisterNotification(IQIXDeviceEnumeratorInternalSink* sink) = 0;
    virtual int UnregisterNotification(IQIXDeviceEnumeratorInternalSink* sink, bool flag) = 0;
    virtual int PrepareSharingDevice() = 0;
    // preparing: true when preparing, false when deleting; 0 when id was filled.
    virtual int GetSharingDevice(QixAEdeviceID& id, bool preparing) = 0;
    virtual int DeleteSharingDevice() = 0;
    // The second, process-based sharing device (TAV_E_NOTIMPL where there is none).
    virtual int GetProcessBasedSharingDevice(QixAEdeviceID& id, bool preparing) = 0;
    virtual int GetVolumeControl(const QixAEdeviceID& id, IQIXVolumeControl*& control, bool create) = 0;
    virtual int EraseVolumeControl(QixAEdeviceID id) = 0;
};

namespace ulmarin {

// The platform enumerator: told before the device engines are deleted.
class AudioDeviceEnumerator : public IQIXDeviceEnumerator {
public:
    virtual void PrepareForShutdown() = 0;
};

}  // namespace ulmarin
