#pragma once
// The in-band FEC record as the jitter buffer defines it (same members in the
// same order, so both definitions are one type). Include this header only
// where the jitter buffer's header is not included: a unit may see one
// definition, not two.
//
// The jitter buffer fills the record on the decoding thread and hands it to
// Decode, which only reads it; the record and its data stay the caller's.
#include <cstdint>

struct tagQixAEFecRecoveStruct {
    uint16_t usSequence;
    uint32_t ulFlag;
    uint64_t ullDataLen;
    uint8_t* pData;  // allocated with new[]; the caller frees it with delete[]
};

static_assert(sizeof(tagQixAEFecRecoveStruct) == 24, "u16, u32, u64 and a pointer");
