/*
 * Times the speech SDK's block processing by swapping three entries of its function table for
 * shims; the other entries are copied unchanged. A block call lands in a shim, which finds the
 * live object through one process-wide pointer, runs the original entry between two steady clock
 * reads and books the time to the send or receive sum. One object can be live at a time, since
 * they share that pointer.
 */
#include "SdkStageCost.h"

#include <chrono>

#include "speechsdk/runtime/TessarineApiForTesting.h"

namespace qixcall {
namespace {

std::atomic<SdkStageCost*> g_cost{nullptr};

uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

constexpr uint32_t kRenderPath = 0x1000;
constexpr uint32_t kTenMs = 0x800;

void Block(se_session* s, const int16_t* in, int16_t* out) {
    SdkStageCost* c = SdkStageCost::Current();
    const uint64_t t = NowNs();
    c->Inner().Process_Block(s, in, out);
    c->Add(s, NowNs() - t);
}

void BlockVad(se_session* s, const int16_t* in, int16_t* out, const float* vad) {
    SdkStageCost* c = SdkStageCost::Current();
    const uint64_t t = NowNs();
    c->Inner().Process_Block_Vad(s, in, out, vad);
    c->Add(s, NowNs() - t);
}

void BlockFp(se_session* s, const float* in, float* out) {
    SdkStageCost* c = SdkStageCost::Current();
    const uint64_t t = NowNs();
    c->Inner().Process_Block_FP(s, in, out);
    c->Add(s, NowNs() - t);
}

}  // namespace

SdkStageCost* SdkStageCost::Current() { return g_cost.load(std::memory_order_acquire); }

SdkStageCost::SdkStageCost() {
    m_inner = &Tessarine();
    m_api = *m_inner;
    m_api.Process_Block = &Block;
    m_api.Process_Block_Vad = &BlockVad;
    m_api.Process_Block_FP = &BlockFp;
    // Set before the table goes in: a shim uses Current() without a null check. The destructor
    // undoes the two steps in reverse.
    g_cost.store(this, std::memory_order_release);
    m_previous = SetTessarineApiForTesting(&m_api);
}

SdkStageCost::~SdkStageCost() {
    SetTessarineApiForTesting(m_previous);
    g_cost.store(nullptr, std::memory_order_release);
}

void SdkStageCost::Add(se_session* s, uint64_t ns) {
    if (s == nullptr) return;
    const uint32_t f = m_inner->Current_Features(s);
    const int i = (f & kRenderPath) != 0 ? 1 : 0;
    m_ns[i].fetch_add(ns, std::memory_order_relaxed);
    // A session without the 10 ms bit counts two units a block, so a 300 µs block gives 150 µs per
    // unit.
    m_units[i].fetch_add((f & kTenMs) != 0 ? 1 : 2, std::memory_order_relaxed);
}

double SdkStageCost::PerUnit(int i) const {
    const uint64_t u = m_units[i].load();
    return u == 0 ? 0.0 : static_cast<double>(m_ns[i].load()) / static_cast<double>(u) / 1000.0;
}

}  // namespace qixcall
