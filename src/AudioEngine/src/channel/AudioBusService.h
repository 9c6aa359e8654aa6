#pragma once
// What channels, chains, adapters and processors reach the bus and the
// engine's settings record through. Built by the engine next to the bus; both
// pointers stay the engine's.
namespace ulmarin {

class AudioBusNotifier;
class Varod;

struct AudioBusService {
    AudioBusNotifier* bus;
    Varod* varod;
};

}  // namespace ulmarin
