#pragma once
// The wire format between the engine and the virtual-driver host "orvhost":
// channel names, packet slots and their payloads, byte for byte. Both sides
// (AudioDriverClient in the engine, tools/orvhost) include this one header, so
// a layout change shows on both at once.
//
// Rules:
//  1. Everything here is plain data; any thread may use it.
//  2. A slot lives in shared memory that the other process can change at any
//     time: a reader copies the payload out (ReadSlot) before it looks at a
//     length or a type, and bounds every length by the field it lives in.
//  3. Values are little-endian; the build refuses a big-endian target.
//
//   ipc::Event ev = ipc::ReadSlot<ipc::Event>(packet);
//   if (ev.type == ipc::kEventHostLog) { size_t n = std::min<size_t>(ev.log.length, ipc::kMaxLogText); ... }
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the shared-memory layout is little-endian");

namespace ipc {

// Channel names (no leading "/"). The region is "/" + name + "_shm"; the
// semaphores are name + "_evt_avl" and name + "_evt_fld".
constexpr const char* kCommandChannelName = "orvh_cmd_1";
constexpr const char* kLogChannelName = "orvh_log_1";
constexpr const char* kEventChannelSuffix = "_EVENT";  // after the decimal client id
constexpr const char* kRegionSuffix = "_shm";
constexpr const char* kAvailableSemSuffix = "_evt_avl";
constexpr const char* kFilledSemSuffix = "_evt_fld";
constexpr const char* kHostExecutableName = "orvhost";

// Wait without limit (ms).
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Slot counts of the three channels.
constexpr uint32_t kCommandSlots = 32;
constexpr uint32_t kEventSlots = 32;
constexpr uint32_t kLogSlots = 300;

// Every slot starts with a 40-byte header that neither the channel nor the
// client reads or writes.
constexpr std::size_t kPacketHeaderBytes = 40;

template <typename T>
struct packet {
    uint8_t header[kPacketHeaderBytes];
    T payload;
};

enum CommandType : uint32_t {
    kCommandInitClient = 0,
    kCommandClientLeaving = 1,
    kCommandKeepAliveAnswer = 3,
};

// Command payload, 1040 bytes. Fields a command does not write keep what an
// earlier packet left in the slot.
struct Command {
    uint32_t type;      // CommandType
    uint32_t reserved0;
    uint64_t client_id;
    uint64_t value;     // 1 in InitClient
    uint8_t reserved1[1016];
};

enum EventType : uint32_t {
    kEventInitConfirm = 0,
    kEventHostLog = 2,
    kEventKeepAlive = 3,
    kEventHostDied = 4,  // built only inside the client
};

struct Version {
    uint16_t part[4];
};

using Error = uint32_t;

// Longest host log text in an event (bytes); the field holds one more.
constexpr std::size_t kMaxLogText = 1017;
constexpr std::size_t kLogTextField = 1018;

// Event payload, 1028 bytes.
struct Event {
    uint32_t type;  // EventType
    union {
        struct {
            Version version;
            Error error;
            uint32_t pid;
            uint32_t count;
        } confirm;
        struct {
            int32_t level;
            uint16_t length;  // bytes of text, at most kMaxLogText used
            char text[kLogTextField];
        } log;
        uint8_t raw[1024];
    };
};

constexpr uint8_t kChunkFirst = 0x01;
constexpr uint8_t kChunkLast = 0x02;

// Log-chunk payload. A message (an i32 trace level, the text and a 0 byte)
// is cut into chunks of at most Size - 9 data bytes.
template <std::size_t Size>
struct Chunk {
    static constexpr std::size_t kDataField = Size - 8;
    static constexpr std::size_t kMaxData = Size - 9;
    uint8_t flags;  // kChunkFirst | kChunkLast
    uint8_t reserved[3];
    uint32_t length;  // data bytes, at most kMaxData used
    uint8_t data[kDataField];
};

using LogChunk = Chunk<512>;
using CommandPacket = packet<Command>;
using EventPacket = packet<Event>;
using LogPacket = packet<LogChunk>;

static_assert(sizeof(Command) == 1040, "command payload");
static_assert(offsetof(Command, client_id) == 8 && offsetof(Command, value) == 16, "command fields");
static_assert(sizeof(CommandPacket) == 1080, "command slot");
static_assert(offsetof(CommandPacket, payload) == 40, "command payload offset");
static_assert(sizeof(Event) == 1028, "event payload");
static_assert(offsetof(Event, confirm.version) == 4 && offsetof(Event, confirm.error) == 12 &&
                  offsetof(Event, confirm.pid) == 16 && offsetof(Event, confirm.count) == 20,
              "confirm fields");
static_assert(offsetof(Event, log.level) == 4 && offsetof(Event, log.length) == 8 &&
                  offsetof(Event, log.text) == 10,
              "host log fields");
static_assert(sizeof(EventPacket) == 1068, "event slot");
static_assert(sizeof(LogChunk) == 512 && offsetof(LogChunk, length) == 4 && offsetof(LogChunk, data) == 8,
              "log chunk");
static_assert(LogChunk::kMaxData == 503, "log chunk data");
static_assert(sizeof(LogPacket) == 552, "log slot");

// Region bytes of a channel of n slots of slot_size bytes: the 24-byte list
// header, 12 bytes per node, then the slots.
constexpr std::size_t RegionBytes(std::size_t n, std::size_t slot_size) { return 24 + 12 * n + n * slot_size; }
static_assert(RegionBytes(kCommandSlots, sizeof(CommandPacket)) == 34968, "command region");
static_assert(RegionBytes(kEventSlots, sizeof(EventPacket)) == 34584, "event region");
static_assert(RegionBytes(kLogSlots, sizeof(LogPacket)) == 169224, "log region");

// A private copy of a slot's payload: the peer cannot change it under us.
template <typename T, typename P>
T ReadSlot(const P& pkt) {
    static_assert(std::is_trivially_copyable<T>::value, "payloads are plain data");
    T out;
    std::memcpy(&out, reinterpret_cast<const uint8_t*>(&pkt) + kPacketHeaderBytes, sizeof(T));
    return out;
}

}  // namespace ipc
