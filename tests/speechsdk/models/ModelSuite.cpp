// Suite set-up: the SDK's AVX2 flag on, as the initialise functions set it,
// so the twin tests run the AVX2+FMA forms where the CPU-feature module
// allows them (and skip otherwise).
#include <gtest/gtest.h>

#include "speechsdk/runtime/se_avx2.h"

namespace {

class ModelSuite : public ::testing::Environment {
public:
    void SetUp() override { se_set_avx2(1); }
    void TearDown() override { se_clear_avx2_for_test(); }
};

[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ModelSuite);

}  // namespace
