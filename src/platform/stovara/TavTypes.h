#pragma once
// Shared enums of the media engine's "tav" namespace used by the
// configuration library's callers.
#include <cstdint>

namespace tav {

// Session kinds a configuration helper is bound to: the channels use the
// main audio session (0) and the content-sharing session (3).
enum TavSessionType : int {
    TavSessionType_Audio = 0,
    TavSessionType_Video = 1,
    TavSessionType_Data = 2,
    TavSessionType_Share = 3,
};

enum TavDirection : int {
    TavDirection_Send = 0,
    TavDirection_Receive = 1,
    TavDirection_Both = 2,
};

}  // namespace tav
