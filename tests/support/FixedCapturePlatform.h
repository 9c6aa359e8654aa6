#pragma once
// A capture platform for benchmarks and fuzz drivers that feed the engine's
// sink themselves: it accepts every call and reports one fixed format (its
// default and what OpenDevice settles). It keeps no sink; nothing of it runs
// on an audio thread.
//
//   qix_test::FixedCapturePlatform p(MakeQixWaveFormat(48000, 2, 32));
//   engine.SetExternalCapturePlatform(&p);
//   engine.OnData(buffer, bytes);   // the caller plays the device
#include "capture/IQixAeAudioCapturePlatform.h"
#include "foundation/QixWaveFormat.h"

namespace qix_test {

class FixedCapturePlatform : public IQixAeAudioCapturePlatform {
public:
    explicit FixedCapturePlatform(const QixWaveFormat& f, bool formatSupported = false)
        : format(f), supported(formatSupported) {}
    QixWaveFormat format;
    bool supported;  // what IsFormatSupport answers

    bool IsFormatSupport(const QixWaveFormat&) override { return supported; }
    int GetDefaultFormat(QixWaveFormat* f) override {
        *f = format;
        return 0;
    }
    int OpenDevice(QixWaveFormat* f) override {
        *f = format;
        return 0;
    }
    int CloseDevice() override { return 0; }
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
    int SetDevice(const QixAEdeviceID*) override { return 0; }
    bool IsDeviceSet(const QixAEdeviceID*) override { return true; }
    int SetSink(IQixAeAudioDataSink*) override { return 0; }
    void SetMetricsDataSink(IQixAudioMetricsDataSink*) override {}
    int SetErrorMessageSink(AudioErrorMessageInterface*) override { return 0; }
    void SetVarodSink(ulmarin::Varod*) override {}
};

}  // namespace qix_test
