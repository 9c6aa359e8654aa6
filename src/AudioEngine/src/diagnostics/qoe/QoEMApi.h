#pragma once
// Entry points of the quality-of-experience monitor.
//
// Threads:
//  1. CreateQoEMInst and DeleteQoEMInst: the engine's control thread; the
//     delete joins the monitor's "QoEM" thread.
//
// Ownership: CreateQoEMInst stores a QoEM::IQoE_Measure* that the caller
// gives back to DeleteQoEMInst, which sets it to null.
//
//   void* qoe = nullptr;
//   if (CreateQoEMInst(&qoe) == 0) { ...; DeleteQoEMInst(&qoe); }
#include "diagnostics/qoe/QoEM_Types.h"
#include "foundation/QixAeExport.h"

// 0 and a new monitor (stopped, thread running); 3 for a null out, 7 when
// memory is short.
QIXAE_C_API int CreateQoEMInst(void** out);
// 0 for a null monitor (or null inout) or after deleting it; 3 when the
// object is not a live monitor (its tag is wrong).
QIXAE_C_API int DeleteQoEMInst(void** inout);
