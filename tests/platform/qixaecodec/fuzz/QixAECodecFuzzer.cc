// libFuzzer driver (clang only): decoders and the repacketizer on raw bytes.
#include <cstdlib>

#include "QixAECodecFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static codec_fuzz::Target target;
    if (!target.Run(data, size)) std::abort();
    return 0;
}
