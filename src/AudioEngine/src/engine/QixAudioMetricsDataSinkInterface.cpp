// The engine's metrics intake as an aliasing shared pointer.
#include "engine/QixAudioMetricsDataSinkInterface.h"

#include "engine/QixAudioEngineImpl.h"

std::shared_ptr<IQixAudioMetricsDataSink> CQixAudioMetricsDataSinkInterface::GetAudioMetricsDataSinkInterfaceV11(
    std::shared_ptr<IQixAudioEngine> engine) {
    // A null pointer casts to null, so an empty engine ends here too. The result points at the
    // sink base but counts as a holder of the engine.
    auto* impl = dynamic_cast<CQixAudioEngineImpl*>(engine.get());
    if (impl == nullptr) return nullptr;
    return std::shared_ptr<IQixAudioMetricsDataSink>(engine, static_cast<IQixAudioMetricsDataSink*>(impl));
}
