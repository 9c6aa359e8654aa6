/*
 * Stores the gate inverted, so the flag's initial false means open; relaxed order guards nothing
 * else.
 */
#include "speechsdk/models/frame/nn_model_gate.h"

#include <atomic>

namespace {
std::atomic<bool> g_closed{false};
}  // namespace

bool nn_model_gate() { return !g_closed.load(std::memory_order_relaxed); }

void nn_model_gate_close_for_test(bool closed) { g_closed.store(closed, std::memory_order_relaxed); }
