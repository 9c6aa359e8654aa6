#pragma once
// Bounded string and memory functions that complete the configuration
// library's set. Results are errno-style: 0 success, 22 a violated
// constraint, 84 a truncated concatenation. Every violation goes to the
// configuration library's constraint handler with a fixed text.
#include <cstddef>

#include "foundation/QixAeExport.h"
#include "stovara/SafeMem.h"

QIXAE_C_API int memcmp_s(const void* s1, rsize_t s1max, const void* s2, rsize_t n, int* diff);
QIXAE_C_API int strcasecmp_s(const char* s1, rsize_t s1max, const char* s2, int* indicator);
QIXAE_C_API int strcpy_s(char* dest, rsize_t dmax, const char* src);
QIXAE_C_API int strncat_s(char* dest, rsize_t dmax, const char* src, rsize_t n);

// Process-wide switch (on at start) that lets the speech SDK use its AVX2
// kernels.
QIXAE_C_API void g_SetToSupportAvx(bool enable);
bool QixAeIsAvxSupportAllowed();
// The processor reports AVX2 (CPUID leaf 7, EBX bit 5) and FMA.
bool QixAeCpuHasAvx2Fma();
// Both of the above: the AVX2+FMA kernels may run.
bool QixAeUseAvx2Kernels();
