#pragma once
// Holder of one interface pointer, a base of objects that are handed an
// interface after construction (the codec channels take it so).
//
// Threads:
//  1. SetInterface, ResetInterface, GetInterface: any thread (atomic, no
//     lock, fit for audio threads).
//
// Ownership: the pointer is not owned; whoever set it keeps the object alive
// until it resets it.
//
//   channel.SetInterface(sink);  ...  channel.ResetInterface(sink);
#include <atomic>

class CSetIC {
public:
    CSetIC() = default;
    virtual ~CSetIC() = default;
    CSetIC(const CSetIC&) = delete;
    CSetIC& operator=(const CSetIC&) = delete;

    virtual void SetInterface(void* pInterface) { m_pInterface.store(pInterface, std::memory_order_release); }
    // Clears the pointer only when it is the one given, so a late reset by a
    // former owner cannot drop a newer interface.
    virtual void ResetInterface(void* pInterface) {
        void* expected = pInterface;
        m_pInterface.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
    void* GetInterface() const { return m_pInterface.load(std::memory_order_acquire); }

private:
    std::atomic<void*> m_pInterface{nullptr};
};
