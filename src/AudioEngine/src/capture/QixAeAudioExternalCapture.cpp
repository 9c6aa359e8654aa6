#include "capture/QixAeAudioExternalCapture.h"

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

CQixAeAudioExternalCapture::CQixAeAudioExternalCapture(Varod* varod) : CQixAeAudioCapture(varod) {
    QIXAE_TRACE(2, "CQixAeAudioExternalCapture::CQixAeAudioExternalCapture()");
}

CQixAeAudioExternalCapture::~CQixAeAudioExternalCapture() {
    QIXAE_TRACE(2, "CQixAeAudioExternalCapture::~CQixAeAudioExternalCapture()");
}

int CQixAeAudioExternalCapture::Init() {
    QIXAE_TRACE(2, "CQixAeAudioExternalCapture::Init()");
    // No local platform exists, so this forgets whatever platform was in use.
    if (PlatformInUse() != nullptr) _setExternalCapturePlatform(nullptr);
    return 0;
}

int CQixAeAudioExternalCapture::Open(Audio_DeviceOpenType type) {
    QIXAE_TRACE(2, "CQixAeAudioExternalCapture::Open() type = " << static_cast<int>(type));
    return _startCapture();
}

int CQixAeAudioExternalCapture::Close(Audio_DeviceOpenType type) {
    QIXAE_TRACE(2, "CQixAeAudioExternalCapture::Close() type = " << static_cast<int>(type));
    return _stopCapture();
}

int CQixAeAudioExternalCapture::SetDevice(QixAEdeviceID* id, QixWaveFormat* format) {
    if (id == nullptr || format == nullptr) {
        QIXAE_TRACE(0, "CQixAeAudioExternalCapture::SetDevice()"
                           << ", pDeviceID = << " << static_cast<const void*>(id) << ", pFormat = << "
                           << static_cast<const void*>(format) << ", point erro, return:" << TAV_E_SET_DEVICE_FAILED);
        return static_cast<int>(TAV_E_SET_DEVICE_FAILED);
    }
    if (PlatformInUse() == nullptr) return 0;
    // The base's device change: stop, platform SetDevice, take the caller's
    // format when supported (block align and byte rate recomputed), restart.
    int r = CQixAeAudioCapture::SetDevice(id, format);
    if (AsyncMode()) r = _setDevice();  // no control thread here: run inline
    if (r != 0) {
        QIXAE_TRACE(0, "CQixAeAudioExternalCapture::SetDevice() platform setdevice error = " << r);
        return r;
    }
    QixWaveFormat f{};
    GetWaveFormat(f);
    QIXAE_TRACE(2, "CQixAeAudioExternalCapture::SetDevice()"
                       << ", sample rate = " << f.nSamplesPerSec << ", channels = " << f.nChannels
                       << ", averatgebytes = " << f.nAvgBytesPerSec << ", format tag = " << f.formattag
                       << ", wBitsPerSample = " << f.wBitsPerSample);
    return 0;
}

bool CQixAeAudioExternalCapture::IsSameDevice(const QixAEdeviceID* id) {
    return id != nullptr && id->flow == QIXAE_DEVICE_EXTERNAL_CAPTURE;
}

void CQixAeAudioExternalCapture::SetExternalCapturePlatform(IQixAeAudioCapturePlatform* platform) {
    QIXAE_TRACE(2, "CQixAeAudioExternalCapture::SetExternalCapturePlatform(), set external capture platform to: "
                       << static_cast<const void*>(platform));
    _setExternalCapturePlatform(platform, true);
}

}  // namespace ulmarin
