#pragma once
// Reference-counting base: the last Release calls OnReferenceDestory.
//
// Threads:
//  1. AddRef, Release, GetReference: any thread (atomic, no lock).
//  2. OnReferenceDestory runs on the thread of the last Release.
//
// Ownership: an object starts at count 0 and belongs to its references; the
// last Release ends it (delete by default, so it comes from new). The mutex
// type parameter is accepted for callers' spelling and not used.
//
//   auto* p = new CThing();  p->AddRef();  ...  p->Release();   // deleted here
#include <atomic>
#include <cstdint>

template <class M>
class CMrReferenceControlT {
public:
    CMrReferenceControlT() : m_count(0) {}
    virtual ~CMrReferenceControlT() = default;

    virtual uint32_t AddReference() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual uint32_t ReleaseReference() {
        uint32_t left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) OnReferenceDestory();
        return left;
    }
    uint32_t AddRef() { return AddReference(); }
    uint32_t Release() { return ReleaseReference(); }
    uint32_t GetReference() const { return m_count.load(std::memory_order_acquire); }

protected:
    virtual void OnReferenceDestory() { delete this; }

private:
    std::atomic<uint32_t> m_count;
};
