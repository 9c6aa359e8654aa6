#pragma once
// Whether this test program is built under AddressSanitizer or
// ThreadSanitizer (gcc's and clang's spellings), so heavy tests can run on
// fewer frames there.
//
//   constexpr int32_t kFrames = qix_test::kSanitizedBuild ? 24 : 200;
namespace qix_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

}  // namespace qix_test
