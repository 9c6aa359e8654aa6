#pragma once
// Puts the speech SDK's process-wide AVX2 flag word back as it was when the
// scope began, so a test that sets or clears it (directly, or by creating
// handles whose flag words set it) leaves the next test of the same process
// the state it found.
//
//   const qix_test::SdkAvx2FlagScope keep;
//   se_clear_avx2_for_test();   // ... the test's own choice
#include <cstdint>

#include "speechsdk/runtime/se_avx2.h"

namespace qix_test {

class SdkAvx2FlagScope {
public:
    SdkAvx2FlagScope() : saved_(se_avx2_flag_for_test()) {}
    ~SdkAvx2FlagScope() { se_set_avx2(saved_); }
    SdkAvx2FlagScope(const SdkAvx2FlagScope&) = delete;
    SdkAvx2FlagScope& operator=(const SdkAvx2FlagScope&) = delete;

private:
    int32_t saved_;
};

}  // namespace qix_test
