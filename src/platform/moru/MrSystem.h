#pragma once
// Process services of the utility library: thread naming and priority,
// process id, device model, module path and paths for trace lines.
//
// Threads:
//  1. tav_set_thread_name, tav_get_thread_name, SetCurrentThreadPriority:
//     the calling thread names (or reads) itself.
//  2. MrGetProcessID, tav_get_devicemodel: any thread.
//  3. tav_set_devicemodel, tav_get_module_path, tav_get_filepath_trace:
//     control threads (they allocate).
//
// Ownership: the model text stays valid for the life of the process; every
// buffer is the caller's (size in bytes, terminator included).
//
//   char dir[2048];
//   if (tav_get_module_path(reinterpret_cast<const void*>(&Foo), dir, sizeof dir) == 0) ...
#include <cstddef>
#include <cstdint>

// Names the calling thread; the system keeps at most 15 characters, so the
// name is cut there. 0 on success.
int tav_set_thread_name(const char* name);
// The calling thread's system name ("" when unknown).
const char* tav_get_thread_name(char* buffer, std::size_t size);
// Accepted for the callers' priority levels; threads keep the default
// scheduling on this platform. Always 0.
int SetCurrentThreadPriority(int priority);

uint32_t MrGetProcessID();

// The machine's model text. Default: /sys/class/dmi/id/product_name, else
// "Linux". The returned text stays valid for the life of the process.
const char* tav_get_devicemodel();
// Test seam: replaces the model text; nullptr returns to the default.
void tav_set_devicemodel(const char* model);

// Writes the folder of the module (executable or shared library) that holds
// address into buffer; 0 on success, -1 for bad arguments, an unknown
// address or a buffer too small (buffer then holds the empty text).
int tav_get_module_path(const void* address, char* buffer, std::size_t size);

// Writes a form of path fit for trace lines: the user's folder name under
// /home/ or /Users/ becomes "***", the rest is kept, cut to the buffer.
// Returns buffer (nullptr for a null or empty buffer).
char* tav_get_filepath_trace(const char* path, char* buffer, std::size_t size);
