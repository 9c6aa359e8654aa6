#pragma once
// Text of a fixed-size char field of a device record (or any caller buffer)
// that may lack its terminator: read up to the field's size, never past it.
//
// Threads: any; allocates (the copy), so not for real-time paths.
//
//   QIXAE_TRACE(2, "id " << MaskNameForLog(qixengine::FieldText(d.sCoreID)).c_str());
#include <cstddef>
#include <cstring>
#include <string>

namespace qixengine {

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace qixengine
