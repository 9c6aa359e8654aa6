#pragma once
// The local data transport the device manager registers on its device
// engines in its own name: every block of PCM it receives goes to its
// callable (the manager binds the capture and playback fan-out).
//
// Rules:
//  1. OnAudioData runs on the device engine's data thread; it adds no lock.
//  2. The callable is assigned before any engine can call the proxy and
//     emptied only when none can any more (the manager's constructor and
//     destructor).
//
// Ownership: the proxy owns its callable and nothing else.
//
//   LocalDataTransportProxy p;
//   p.m_fn = [this](const unsigned char* d, unsigned n, const QixWaveFormat* f, unsigned r) {
//       return CaptureSendData(d, n, f, r); };
#include <functional>

#include "channel/IQixAeAudioDataExternalTransport.h"
#include "device/AudioDeviceTypes.h"

namespace ulmarin {

class LocalDataTransportProxy : public IQixAeAudioDataExternalTransport, public DeviceHandler {
public:
    using Callable = std::function<int(const unsigned char*, unsigned, const QixWaveFormat*, unsigned)>;

    // Always 0: an empty callable makes it a no-op, the callable's result is
    // not passed on.
    int OnAudioData(const unsigned char* data, unsigned length, const QixWaveFormat* format,
                    unsigned reserved) override {
        if (m_fn) (void)m_fn(data, length, format, reserved);
        return 0;
    }

    Callable m_fn;
};

}  // namespace ulmarin
