#pragma once
// Trace prefixes of the macOS capture classes: information lines carry the
// call id, error and warning lines the plain platform tag.
#include "foundation/AeTrace.h"

#define QIXAE_MAC_TRACE(level, cid, body) QIXAE_TRACE(level, "[MACOSX ]: callID = " << (cid) << "," << body)
#define QIXAE_MAC_TRACE_PLAIN(level, body) QIXAE_TRACE(level, "[MACOSX ]:" << body)
