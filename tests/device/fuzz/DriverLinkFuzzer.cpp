// Fuzz target: what the driver host can put in shared memory. The input
// drives a channel region's list words (written as a peer would, between our
// own list operations) and the event and log-chunk payloads the client parses.
// Invariants: every node handed out is in range, nothing is read or written
// outside the region, no crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "device/AudioDriverClient.h"
#include "device/IpcProtocol.h"
#include "device/IpcRing.h"

namespace {

void FuzzRing(qix_fuzz::ByteReader& in) {
    const uint32_t nodes = 1 + in.Below(8);
    const std::size_t bytes = ipc::RegionBytes(nodes, 8);
    std::vector<int32_t> words(bytes / 4 + 1, 0);
    ipc::ring r;
    r.Attach(reinterpret_cast<uint8_t*>(words.data()), nodes, 8);
    r.Initialize();
    const std::size_t list_words = 6 + 3 * static_cast<std::size_t>(nodes);
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const uint8_t op = in.U8();
        int32_t k = -1;
        switch (op % 4) {
            case 0:  // the peer writes a list word
                r.PokeWord(4 * in.Below(static_cast<uint32_t>(list_words)), in.I32());
                break;
            case 1:
            case 2: {
                const ipc::ring::List l = (op & 4) ? ipc::ring::kFilled : ipc::ring::kFree;
                if (r.Take(l, &k) == ipc::ring::kOk) {
                    QIX_FUZZ_CHECK(k >= 0 && k < static_cast<int32_t>(nodes));
                    uint8_t* s = r.Slot(k);
                    QIX_FUZZ_CHECK(s != nullptr);
                    std::memset(s, 0xAB, 8);
                    r.Append((op & 8) ? ipc::ring::kFilled : ipc::ring::kFree, k);
                }
                break;
            }
            default:
                (void)r.Validate();
                break;
        }
    }
}

void FuzzPayloads(qix_fuzz::ByteReader& in, AudioDriverClient& client) {
    for (int step = 0; step < 32 && !in.Empty(); ++step) {
        const uint8_t kind = in.U8();
        if (kind & 1) {
            ipc::EventPacket p;
            std::memset(&p, 0, sizeof p);
            p.payload.type = in.Below(6);
            uint8_t* raw = reinterpret_cast<uint8_t*>(&p.payload) + 4;
            for (std::size_t i = 0; i < 24 && !in.Empty(); ++i) raw[i] = in.U8();
            std::memset(p.payload.log.text, 'e', sizeof p.payload.log.text);
            client.onEventPacket(p);
        } else {
            ipc::LogChunk c;
            std::memset(&c, 'c', sizeof c);
            c.flags = in.U8();
            c.length = in.U32();
            for (std::size_t i = 0; i < 8 && !in.Empty(); ++i) c.data[i] = in.U8();
            client.onHostLogChunk(c);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qix_fuzz::QuietTraces(), true);
    (void)quiet;
    qix_fuzz::ByteReader in(data, size);
    FuzzRing(in);
    AudioDriverClient client;  // fresh per input: no joined text carried over
    FuzzPayloads(in, client);
    return 0;
}
