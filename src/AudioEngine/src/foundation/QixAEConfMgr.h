#pragma once
// Registry of named, typed parameters. Names match without regard to case;
// a read with another type than the one stored fails instead of converting.
// Results are small integers (0 ok, 1 bad name, 2 not found or other type,
// 8 ownership change refused, -1 not set in that form).
//
// Threads and ownership:
//  1. No lock: one thread at a time (the default-settings store is its only
//     owner and follows the store's rules). Not for audio threads: names are
//     compared by text and writes allocate.
//  2. Names: NUL-terminated, 1..510 characters (longer ones are refused).
//  3. The value form copies in and out. The block form stores the caller's
//     pointer; with owned = true the registry deletes the block when it is
//     replaced or the registry goes, otherwise the caller keeps it. GetParam
//     of a block returns the stored pointer, still owned as stored.
//
//   CQixAEConfMgr reg;
//   reg.SetParam<int>("CapSampleRate", 48000);
//   int rate = 0;
//   if (reg.GetParam<int>("capsamplerate", &rate) == 0) Use(rate);
#include <cstdint>
#include <vector>

#include "foundation/BoundedString.h"

class IQixAEConfParam {
public:
    virtual ~IQixAEConfParam() = default;
    virtual const char* GetName() const = 0;
    virtual int SetName(const char* name) = 0;
    virtual void Reset() = 0;
};

template <class T>
class CQixAEConfParam : public IQixAEConfParam {
public:
    static constexpr unsigned kNameCapacity = 512;
    static constexpr unsigned kNameCopyBound = 511;

    CQixAEConfParam() : m_value() {}
    ~CQixAEConfParam() override { Reset(); }
    CQixAEConfParam(const CQixAEConfParam&) = delete;
    CQixAEConfParam& operator=(const CQixAEConfParam&) = delete;

    const char* GetName() const override { return m_szName; }
    int SetName(const char* name) override {
        int ret = strcpy_s(m_szName, kNameCopyBound, name);
        if (ret != 0) m_szName[0] = '\0';
        return ret;
    }
    void Reset() override {
        if (m_nKind == 2 && m_bOwned) delete m_pBlock;
        m_pBlock = nullptr;
        m_nBlockSize = -1;
    }

    char m_szName[kNameCapacity] = {};
    T m_value;
    T* m_pBlock = nullptr;
    int32_t m_nBlockSize = -1;
    int32_t m_nKind = 0;  // 0 never set, 1 value, 2 block
    bool m_bOwned = false;
};

class CQixAEConfMgr {
public:
    CQixAEConfMgr() = default;
    virtual ~CQixAEConfMgr() {
        for (IQixAEConfParam* p : m_params) delete p;
        m_params.clear();
    }
    CQixAEConfMgr(const CQixAEConfMgr&) = delete;
    CQixAEConfMgr& operator=(const CQixAEConfMgr&) = delete;

    IQixAEConfParam* FindParam(const char* name) const {
        if (IsEmptyName(name, 511)) return nullptr;
        for (IQixAEConfParam* p : m_params) {
            if (p == nullptr) continue;
            int ind = -1;
            if (strcasecmp_s(name, 512, p->GetName(), &ind) == 0 && ind == 0) return p;
        }
        return nullptr;
    }

    template <class T>
    int SetParam(const char* name, const T& value) {
        if (IsEmptyName(name, 511) || !NameFits(name)) return 1;
        CQixAEConfParam<T>* p = FindTyped<T>(name);
        if (p == nullptr) {
            p = Append<T>(name);
            if (p == nullptr) return 1;
        }
        p->Reset();
        p->m_value = value;
        p->m_nKind = 1;
        return 0;
    }

    template <class T>
    int SetParam(const char* name, T* block, unsigned size, bool owned) {
        if (IsEmptyName(name, 511) || !NameFits(name)) return 1;
        CQixAEConfParam<T>* p = FindTyped<T>(name);
        if (p != nullptr && p->m_nKind == 2 && block != nullptr && p->m_pBlock == block) {
            return p->m_bOwned == owned ? 0 : 8;
        }
        if (p == nullptr) {
            p = Append<T>(name);
            if (p == nullptr) return 1;
        }
        p->Reset();
        p->m_bOwned = owned;
        p->m_pBlock = block;
        p->m_nBlockSize = static_cast<int32_t>(size);
        p->m_nKind = 2;
        return 0;
    }

    template <class T>
    int GetParam(const char* name, T* out) const {
        if (IsEmptyName(name, 4096)) return 1;
        auto* p = dynamic_cast<CQixAEConfParam<T>*>(FindParam(name));
        if (p == nullptr) return 2;
        if (p->m_nKind != 1) return -1;
        if (out) *out = p->m_value;
        return 0;
    }

    template <class T>
    int GetParam(const char* name, T** block, unsigned* size) const {
        if (IsEmptyName(name, 511)) return 1;
        auto* p = dynamic_cast<CQixAEConfParam<T>*>(FindParam(name));
        if (p == nullptr) return 2;
        if (p->m_nKind != 2) return -1;
        if (block) *block = p->m_pBlock;
        if (size) *size = static_cast<unsigned>(p->m_nBlockSize);
        return 0;
    }

    std::size_t GetParamCount() const { return m_params.size(); }

private:
    static bool IsEmptyName(const char* name, std::size_t bound) {
        return name == nullptr || strnlen_s(name, bound) == 0;
    }
    // A name the bounded copy would refuse could never be found again; it
    // is refused here instead of adding an unreachable parameter per call.
    static bool NameFits(const char* name) {
        return strnlen_s(name, CQixAEConfParam<int>::kNameCopyBound) < CQixAEConfParam<int>::kNameCopyBound;
    }

    // The first parameter of this name that holds a T: the one FindParam
    // returns, or the one an earlier write of another type added, so writes
    // of one name under two types do not add a parameter on every call.
    template <class T>
    CQixAEConfParam<T>* FindTyped(const char* name) const {
        for (IQixAEConfParam* p : m_params) {
            if (p == nullptr) continue;
            int ind = -1;
            if (strcasecmp_s(name, 512, p->GetName(), &ind) == 0 && ind == 0) {
                if (auto* t = dynamic_cast<CQixAEConfParam<T>*>(p)) return t;
            }
        }
        return nullptr;
    }

    template <class T>
    CQixAEConfParam<T>* Append(const char* name) {
        auto* p = new CQixAEConfParam<T>();
        if (p->SetName(name) != 0) {
            delete p;
            return nullptr;
        }
        m_params.push_back(p);
        return p;
    }

    std::vector<IQixAEConfParam*> m_params;
};
