#pragma once
// What channels, chains, adapters and processors reach the bus and the
// engine's settings record through. Built by the engine next to the bus; both
// pointers stay the engine's.
//
// Rules:
//  1. Filled once on the engine's control thread before any channel starts;
//     read on any thread afterwards, never changed.
//  2. The pointed-to objects outlive every channel and processor given it.
namespace ulmarin {

class AudioBusNotifier;
class Varod;

struct AudioBusService {
    AudioBusNotifier* bus;
    Varod* varod;
};

}  // namespace ulmarin
