#pragma once
// Shared enums of the media engine's "tav" namespace used by the
// configuration library's callers.
//
// Threads and ownership: plain values without operations; copied freely.
//
//   tav::TAVIdentity id(callId, 15, 0);
//   helper.InitTavConfig(id.m_uCallID, tav::TavSessionType_Audio);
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

// The identity a call object carries: the call id, then the identity kind
// (15 until a channel is given an identity) and a reserved word. No virtual
// operations, so it can sit among an object's bases without a table.
struct TAVIdentity {
    TAVIdentity() = default;
    TAVIdentity(uint32_t callId, uint32_t kind, uint64_t reserve)
        : m_uCallID(callId), m_uIdentityKind(kind), m_uIdentityReserve(reserve) {}

    uint32_t m_uCallID = 0;
    uint32_t m_uIdentityKind = 15;
    uint64_t m_uIdentityReserve = 0;
};

}  // namespace tav
