#pragma once
// The gate every network constructor asks first: on false it returns null
// without allocating anything. It answers true; tests can close it to walk
// the constructors' refusal path.
//
// Threads: any thread; one atomic word.
//
//   if (!nn_model_gate()) return nullptr;
#include <cstdint>

bool nn_model_gate();

// Tests only: closed makes nn_model_gate() answer false until reopened.
void nn_model_gate_close_for_test(bool closed);
