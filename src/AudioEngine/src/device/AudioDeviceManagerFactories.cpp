// Exported single-engine factories.
#include "device/AudioDeviceManagerFactories.h"

#include "capture/QixAeAudioCapture.h"
#include "capture/QixAeAudioSharingCapture.h"
#include "playback/QixAeAudioPlayback.h"

#include "foundation/TavErrorCodes.h"

namespace ulmarin {
namespace device_detail {

int BindNewDeviceEngine(AudioDeviceInterface* engine, const QixAEdeviceID* id, const QixWaveFormat* format) {
    int r = engine->Init();
    if (r == 0) r = engine->InitParam();
    if (r == 0) {
        QixAEdeviceID idCopy;
        CopyDeviceId(&idCopy, id);
        QixWaveFormat formatCopy = *format;
        r = engine->SetDevice(&idCopy, &formatCopy);
    }
    if (r != 0) delete engine;
    return r;
}

namespace {

// The engine classes of this build, by flow; none are built yet.
AudioCaptureInterface* NewCaptureEngine(uint32_t flow, Varod* settings) {
    if (flow == QIXAE_DEVICE_CAPTURE) return new CQixAeAudioCapture(settings);
    if (flow == QIXAE_DEVICE_SHARING_CAPTURE) return new CQixAeAudioSharingCapture(settings);
    return nullptr;
}

AudioPlaybackInterface* NewPlaybackEngine(uint32_t flow, Varod* settings) {
    if (flow == QIXAE_DEVICE_RENDER) return new CQixAeAudioPlayback(settings);
    return nullptr;
}

}  // namespace
}  // namespace device_detail
}  // namespace ulmarin

int CreateAudioCapture(ulmarin::AudioCaptureInterface** out, QixAEdeviceID* id, QixWaveFormat* format,
                       ulmarin::Varod* settings) {
    if (out == nullptr || id == nullptr || format == nullptr) return static_cast<int>(TAV_E_INVALIDARG);
    if (id->flow != QIXAE_DEVICE_CAPTURE && id->flow != QIXAE_DEVICE_SHARING_CAPTURE)
        return static_cast<int>(TAV_E_INVALIDARG);
    ulmarin::AudioCaptureInterface* engine = ulmarin::device_detail::NewCaptureEngine(id->flow, settings);
    if (engine == nullptr) return static_cast<int>(TAV_E_INVALIDARG);
    int r = ulmarin::device_detail::BindNewDeviceEngine(engine, id, format);
    if (r == 0) *out = engine;
    return r;
}

int CreateAudioPlayback(ulmarin::AudioPlaybackInterface** out, QixAEdeviceID* id, QixWaveFormat* format,
                        ulmarin::Varod* settings) {
    if (out == nullptr || id == nullptr || format == nullptr) return static_cast<int>(TAV_E_INVALIDARG);
    if (id->flow != QIXAE_DEVICE_RENDER) return static_cast<int>(TAV_E_INVALIDARG);
    ulmarin::AudioPlaybackInterface* engine = ulmarin::device_detail::NewPlaybackEngine(id->flow, settings);
    if (engine == nullptr) return static_cast<int>(TAV_E_INVALIDARG);
    int r = ulmarin::device_detail::BindNewDeviceEngine(engine, id, format);
    if (r == 0) *out = engine;
    return r;
}
