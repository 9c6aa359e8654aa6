#pragma once
// What the bandwidth-extension tests share (header only): the fixture that
// leaves the process-wide AVX2 flag as each test found it.
//
// Threads: test thread only.
#include <gtest/gtest.h>

#include <cstdint>

#include "speechsdk/runtime/se_avx2.h"

namespace model_test {

class FormKept : public ::testing::Test {
protected:
    void SetUp() override { m_was = se_use_avx2(); }
    void TearDown() override { se_set_avx2(m_was); }

private:
    int32_t m_was = 0;
};

}  // namespace model_test
