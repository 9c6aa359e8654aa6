#pragma once
// Flush-to-zero and denormals-are-zero for the life of one frame call.
//
// Decaying filter states and spectra would otherwise drift into denormal
// numbers, which cost a hundred times more per operation on x86. Every frame
// entry of the echo cancellers opens one guard at its top; the caller's MXCSR
// comes back when the guard closes, on every return path.
//
// Threads: the guard touches only the calling thread's control register.
// Open and close it on the same thread, in one scope.
//
//   int Process(...) {
//       qix_echo::ScopedFtzDaz fpu;   // MXCSR |= 0x8040 until return
//       ...
//   }
#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define QIX_ECHO_HAS_MXCSR 1
#else
#define QIX_ECHO_HAS_MXCSR 0
#endif

namespace qix_echo {

// MXCSR bits: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned kFtzDazBits = 0x8040u;

class ScopedFtzDaz {
public:
    ScopedFtzDaz() {
#if QIX_ECHO_HAS_MXCSR
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | kFtzDazBits);
#endif
    }
    ~ScopedFtzDaz() {
#if QIX_ECHO_HAS_MXCSR
        _mm_setcsr(m_saved);
#endif
    }
    ScopedFtzDaz(const ScopedFtzDaz&) = delete;
    ScopedFtzDaz& operator=(const ScopedFtzDaz&) = delete;

    // The caller's MXCSR as it was when the guard opened (0 off x86).
    unsigned Saved() const { return m_saved; }

private:
    unsigned m_saved = 0;
};

// The calling thread's MXCSR (0 off x86); for tests and asserts.
inline unsigned CurrentMxcsr() {
#if QIX_ECHO_HAS_MXCSR
    return _mm_getcsr();
#else
    return 0;
#endif
}

}  // namespace qix_echo
