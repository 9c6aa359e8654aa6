// libFuzzer driver: codec payloads through every decoder, the packet queries
// and the repacketizer. The input is a run of packets, each [u16 length][that
// many bytes] (first byte: the room offered), decoded in order by decoders
// made fresh for this input.
#include <cstdlib>

#include "FuzzSupport.h"
#include "QixAECodecFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qix_fuzz::QuietTraces(), true);
    (void)quiet;
    codec_fuzz::Target target;
    qix_fuzz::ByteReader in(data, size);
    while (!in.Empty()) {
        size_t len = 0;
        const uint8_t* packet = in.Bytes(in.U16(), len);
        QIX_FUZZ_CHECK(target.Run(packet, len));
    }
    return 0;
}
