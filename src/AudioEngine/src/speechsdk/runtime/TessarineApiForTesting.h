#pragma once
// Test-only: replaces the table that Tessarine() returns.
//
// Threads: call it on the test thread while no channel is processing; the
// swap itself is atomic, but a call already made through the old table may
// still be running.
//
// Ownership: the table stays the caller's and must outlive its use; pass
// null to restore the default.
//
//   TessarineApi fake = TessarineDefaultApi();
//   fake.Initialize = &MyInitialize;
//   SetTessarineApiForTesting(&fake);
//   ...
//   SetTessarineApiForTesting(nullptr);
#include "speechsdk/runtime/TessarineApi.h"

// The table in force before the call.
const TessarineApi* SetTessarineApiForTesting(const TessarineApi* api);
