#pragma once
// Bounded string and memory functions that complete the configuration
// library's set. Results are errno-style: 0 success, 22 a violated
// constraint, 84 a truncated concatenation. Every violation goes to the
// configuration library's constraint handler with a fixed text.
//
// Threads and ownership:
//  1. Any thread; the functions keep no state and allocate nothing. A
//     violation calls the constraint handler, which may trace: keep them
//     off per-frame paths where a violation can occur.
//  2. They write only within the caller's buffer and bound (dmax, s1max:
//     bytes, 1..RSIZE_MAX; larger counts are refused), and keep no pointer.
//
//   char name[512];
//   if (strcpy_s(name, sizeof name, src) != 0) name[0] = '\0';   // 22: too long, null or overlap
//   int diff = 0;
//   strcasecmp_s(name, sizeof name, "MACOS", &diff);             // diff 0: equal ignoring case
#include <cstddef>

#include "foundation/QixAeExport.h"
#include "stovara/SafeMem.h"

QIXAE_C_API int memcmp_s(const void* s1, rsize_t s1max, const void* s2, rsize_t n, int* diff);
QIXAE_C_API int strcasecmp_s(const char* s1, rsize_t s1max, const char* s2, int* indicator);
QIXAE_C_API int strcpy_s(char* dest, rsize_t dmax, const char* src);
QIXAE_C_API int strncat_s(char* dest, rsize_t dmax, const char* src, rsize_t n);
