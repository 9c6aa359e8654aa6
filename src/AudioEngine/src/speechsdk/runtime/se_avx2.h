#pragma once
// The speech SDK's process-wide AVX2+FMA flag. Every SDK constructor or bind
// function that has a portable and an AVX2+FMA form of its per-frame work asks
// se_use_avx2() once, when it runs, and installs one form for the object's life.
//
// Threads:
//   1. Any thread; the flag is one atomic word. Nothing but the test hook
//      clears it.
//   2. se_use_avx2() is true only when the flag is set and the CPU-feature
//      module allows the AVX2 form (the processor has AVX2 and FMA, the
//      process-wide switch is on, no test override forces portable), so no
//      caller's flag word can bring an illegal instruction.
//
//   se_set_avx2(1);                      // the SDK's initialise functions
//   bool wide = se_use_avx2() != 0;      // a constructor, once
#include <cstdint>

void se_set_avx2(int32_t value);
int32_t se_use_avx2();

// While one lives on a thread (constructed with on = true), se_use_avx2()
// answers 0 on that thread: a denoise session created with its portable
// feature bit binds every model portable whatever the process flag says.
// Scopes nest; no allocation.
class se_portable_scope {
public:
    explicit se_portable_scope(bool on);
    ~se_portable_scope();
    se_portable_scope(const se_portable_scope&) = delete;
    se_portable_scope& operator=(const se_portable_scope&) = delete;

private:
    bool on_;
};

// Tests only: back to 0, as at load; the stored word (se_use_avx2() also
// asks the CPU-feature module), so a test can put back what it found.
void se_clear_avx2_for_test();
int32_t se_avx2_flag_for_test();
