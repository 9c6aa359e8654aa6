#pragma once
// Hands out an engine's metrics intake (IQixAudioMetricsDataSink) as a shared
// pointer that shares the engine's ownership, for callers that feed metrics
// records from outside the engine.
//
// Rules: any thread; the returned pointer keeps the engine alive.
//
//   std::shared_ptr<IQixAudioMetricsDataSink> sink =
//       CQixAudioMetricsDataSinkInterface::GetAudioMetricsDataSinkInterfaceV11(engine);
#include <memory>

#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAeExport.h"

class IQixAudioEngine;

class CQixAudioMetricsDataSinkInterface {
public:
    // Empty for an empty engine pointer or an engine of another class.
    QIXAE_API static std::shared_ptr<IQixAudioMetricsDataSink> GetAudioMetricsDataSinkInterfaceV11(
        std::shared_ptr<IQixAudioEngine> engine);
};
