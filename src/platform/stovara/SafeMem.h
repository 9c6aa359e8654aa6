#pragma once
// Bounded memory and string functions of the configuration library, in the
// style of the bounds-checking interfaces. Results are errno values:
// 0 success, 22 (EINVAL) a violated constraint, 84 (EILSEQ) truncation.
// Every violation is reported through the constraint handler of its family.
//
// Threads:
//  1. memset_s, memcpy_s, strnlen_s, strncpy_s: any thread, audio threads
//     included (no lock, no allocation); a violation calls the installed
//     handler on the calling thread.
//  2. set_*_constraint_handler_s: control threads (tests); the swap is
//     atomic, a call already inside the old handler may still finish.
//
// Ownership: every buffer is the caller's; sizes are in bytes (0..RSIZE_MAX).
// The handler's text is a literal.
//
//   if (memcpy_s(dst, sizeof dst, src, n) != 0) return kError;   // dst cleared
#include <cstddef>
#include <cstdint>

typedef std::size_t rsize_t;

#ifndef RSIZE_MAX
// A size "exceeds max" when its highest bit is set.
#define RSIZE_MAX (SIZE_MAX >> 1)
#endif

#define QIX_SAFE_OK 0
#define QIX_SAFE_EINVAL 22
#define QIX_SAFE_ETRUNC 84

extern "C" {

typedef void (*qix_constraint_handler_t)(const char* msg, void* ptr, int error);

// Installs a handler; nullptr restores the default (which ignores the report).
// Returns the previous handler.
qix_constraint_handler_t set_mem_constraint_handler_s(qix_constraint_handler_t handler);
qix_constraint_handler_t set_str_constraint_handler_s(qix_constraint_handler_t handler);

void invoke_safe_mem_constraint_handler(const char* msg, void* ptr, int error);
void invoke_safe_str_constraint_handler(const char* msg, void* ptr, int error);

// Fills count bytes of dest with value. Refuses a null dest, a size that
// exceeds max, and count > destSize; on the last it still fills destSize
// bytes, so the buffer never holds stale data and nothing is written past it.
int memset_s(void* dest, rsize_t destSize, int value, rsize_t count);

// Copies count bytes. Refuses null pointers, sizes that exceed max,
// count > destSize and overlapping ranges; on a refusal with a usable dest
// the destination is cleared (destSize bytes) so no half copy is read later.
int memcpy_s(void* dest, rsize_t destSize, const void* src, rsize_t count);

// Length of text, at most maximum; 0 for nullptr or a maximum of 0 or one
// that exceeds max. Never reads past maximum bytes.
std::size_t strnlen_s(const char* text, std::size_t maximum);

// Copies at most count characters of src and terminates. Refuses null
// pointers, a zero or too-large destSize, a text that does not fit (dest
// becomes the empty text) and overlap.
int strncpy_s(char* dest, rsize_t destSize, const char* src, rsize_t count);

}  // extern "C"
