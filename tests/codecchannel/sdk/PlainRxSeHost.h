#pragma once
// A receive channel as the enhancement component sees it, with nothing
// behind it: a fixed payload type, 48 kHz media, no metrics sink, events and
// reports dropped.
#include "codecchannel/ReceiveSpeechEnhancement.h"

namespace csdk_test {

class PlainRxSeHost : public IReceiveSpeechEnhancementHost {
public:
    int32_t RxSePayloadType() const override { return pt; }
    uint32_t RxSeMediaRate() const override { return 48000; }
    IQixAudioMetricsDataSink* RxSeMetricsSink() const override { return nullptr; }
    void RxSeOnDisabledByDpc() override {}
    void RxSeSendRemoteMetrics(const QixAEChannelMetricsInfo&) override {}
    int32_t pt = 101;
};

}  // namespace csdk_test
