// libFuzzer driver: the engine's own API as an application drives it. Each
// input makes a fresh simulated platform (a microphone and a speaker,
// stepped by hand; timers manual on the mock clock; synchronous engine
// mode), creates an engine through the exported entry points, initialises
// it and runs a program of calls with hostile arguments: channel ids of any
// value, channels made, deleted, paused, started and stopped in any order,
// received RTP packets of any type and length (a length without payload
// too), codec records with any fields, transports added and removed, the
// processing switches with raw enum values, volumes, buffer times, angles
// and A/V sync, the caller-sized buffers (version text, status records,
// statistics, options, QoS records, CSI arrays, watermark ids, device
// settings) each a heap block of exactly the size claimed, device records
// with any flow, unterminated texts and lengths past their fields, device
// engine starts and stops, sample-rate changes, the module options, every
// query, and device cycles and timer ticks between them. Calls that write
// files (trace file, dumps, the dump folder option) are left out.
// Input: [engine rate][flag] then one-byte operations, each followed by its
// arguments.
// Checks beyond the sanitizers: the version text is given exactly when the
// room holds its three characters, and its length reported; Terminate and
// the deletion succeed after any program.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCodecRecord.h"
#include "FuzzSupport.h"
#include "codecchannel/IQixAeTransport.h"
#include "coreaudio/SimAudioPorts.h"
#include "coreaudio/SimHal.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "device/DeviceEnumeratorBase.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/QixAEdeviceID.h"
#include "jitterbuffer/AudioConcealmentInfo.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "stovara/TavConfigHelper.h"

namespace {

// The operation loop ends at this count or at the end of the input, whichever comes first, so a
// long input cannot hold one run for an unbounded time.
constexpr size_t kMaxOps = 250;
// Time checks this before it steps, so Program::cycles never passes it. Packets, calls and timer
// ticks do not count against it.
constexpr int kMaxCycles = 300;   // device cycles per input (512 frames each)
constexpr int kAsyncToggle = 213;  // asynchronous engine mode: off, so jobs finish inside their call

// Stands in for the network side. It touches the first and last byte of what the engine sends, so
// a payload pointer or length that does not match its block shows up under ASan.
class CountingTransport : public IQixAeTransport {
public:
    int SendRtpPacket(int, QIX_RtpMediaData* d) override {
        if (d != nullptr && d->pPayload != nullptr && d->dwPayloadLen > 0) {
            // Volatile keeps the compiler from dropping the reads, whose values are otherwise
            // unused.
            volatile uint8_t sink = d->pPayload[0];
            // With dwPayloadLen 40 this reads index 39. The length test above keeps the
            // subtraction from wrapping at 0.
            sink = static_cast<uint8_t>(sink + d->pPayload[d->dwPayloadLen - 1]);
        }
        return 0;
    }
};

// The sink lives on the stack of LLVMFuzzerTestOneInput, so AddRef and Release keep no count and
// delete nothing. It must be taken off the engine before that function returns.
class QuietSink : public IQixAudioEngineSink {
public:
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    void OnEngineErrorMessage(int, const char*, int, const QixAEdeviceID*, int, int) override {}
    void OnEngineMetricsNotification(const QixAEDeviceStatusRecord*, long, long, long, int) override {}
    void OnEngineEvent(QIXAEEventType, const void*, unsigned int) override {}
    // A size of 0 says that nothing was written into the caller's buffer.
    void QueryEngineConfigData(QIXAEEventType, void*, unsigned int& size, uint64_t) override { size = 0; }
    void OnDeviceStatus(const QixAEdeviceID*, tav::TavMediaEngineEventType, int, unsigned int) override {}
};

int Id(qix_fuzz::ByteReader& in) {
    switch (in.Below(4)) {
        case 0: return 20;
        case 1: return static_cast<int>(in.Below(20));
        case 2: return static_cast<int>(in.Below(24)) - 2;
        default: return in.I32();
    }
}

template <typename E>
E Raw(qix_fuzz::ByteReader& in, int small) {
    // Half the draws stay in 0..small-1, so real enum values come up often. The other half take
    // any 32-bit pattern, negative ones included. With small = 6 the first kind gives 0..5.
    return static_cast<E>(in.Bool() ? static_cast<int32_t>(in.Below(static_cast<uint32_t>(small))) : in.I32());
}

// State carried from one operation to the next within a single input. engine and impl are the same
// object seen through two types, and impl is null if the cast fails. The transports are members
// because the engine is given their addresses, so this struct has to outlive the engine.
struct Program {
    IQixAudioEngine* engine = nullptr;
    CQixAudioEngineImpl* impl = nullptr;
    IQIXDeviceEnumerator* enumerator = nullptr;
    CountingTransport transports[2];
    // Holds the bytes of the latest packet. QIX_RtpMediaData points into it, so that pointer is
    // good only until the next Packet call reassigns the vector.
    std::vector<uint8_t> payload;
    // Both running counters wrap by unsigned arithmetic, the sequence number at 16 bits and the
    // timestamp at 32, so a stream can cross the wrap point in mid-program.
    uint16_t seq = 1;
    uint32_t ts = 0;
    int cycles = 0;
};

// Lets the jobs queued on the engine's dispatchers run.
void Flush(Program& p) {
    // Invoke is reached through the implementation class, so without it there is nothing to flush.
    if (p.impl == nullptr) return;
    // Two empty jobs are posted that differ only in the last argument, -1 and then 0. The events
    // are made with new and not touched again here.
    p.impl->Invoke(new CMrInvokeEvent<>([] { return 0; }), false, -1);
    p.impl->Invoke(new CMrInvokeEvent<>([] { return 0; }), false, 0);
}

// [id][pt choice][flags][(ts u32)][length u16][payload]
void Packet(qix_fuzz::ByteReader& in, Program& p) {
    // The last entry, 0xff, is a marker and not a type to send: it makes the next input byte the
    // payload type, so any value can still occur.
    static const uint8_t kTypes[] = {101, 0, 8, 9, 13, 105, 106, 102, 0xff};
    const int id = Id(in);
    uint8_t pt = kTypes[in.Below(sizeof kTypes)];
    if (pt == 0xff) pt = in.U8();
    // Bits: 0x01 is the bool argument of ReceivedRTPPacket, 0x02 reads an SSRC, 0x04 reads a
    // timestamp step, 0x08 and 0x10 together drop the payload pointer, 0x20 is the marker, 0x40
    // reads a sequence step, and 0x80 passes a network record. The top two bits also form
    // dwAudioCsi, so 0xC0 gives CSI 3 along with a sequence step and a network record.
    const uint8_t flags = in.U8();
    // The step is signed, -128..127, which yields duplicates (0), reordering and gaps. From 5,
    // byte 0xFE steps by -2 to 3. From 1 the same byte wraps to 65535.
    p.seq = static_cast<uint16_t>(p.seq + ((flags & 0x40) ? static_cast<int8_t>(in.U8()) : 1));
    // The step from the input can be any 32-bit value, and a large one moves the timestamp
    // backwards through the wrap. Without the flag the stream advances evenly.
    p.ts += (flags & 0x04) ? in.U32() : 960u;
    // The remainder gives 0..1600, so 1601 becomes an empty payload.
    const uint32_t len = in.U16() % 1601;
    // Near the end of the input fewer than len bytes may be left. The payload is sized from got,
    // so the length the engine sees matches the bytes behind it.
    size_t got = 0;
    const uint8_t* b = in.Bytes(len, got);
    p.payload.assign(b, b + got);
    QIX_RtpMediaData d{};
    d.byPayloadType = pt;
    d.wSequence = p.seq;
    d.dwTimestamp = p.ts;
    d.dwSSRC = (flags & 0x02) ? in.U32() : 0x4321;
    d.dwAudioCsi = flags >> 6;
    d.cMarker = (flags & 0x20) ? 1 : 0;
    // An empty payload goes in as a null pointer with length 0, one of two null forms. The other,
    // just below, claims 40 bytes.
    d.pPayload = p.payload.empty() ? nullptr : p.payload.data();
    d.dwPayloadLen = static_cast<uint32_t>(p.payload.size());
    if ((flags & 0x18) == 0x18) {  // a claimed length with no payload behind it
        d.pPayload = nullptr;
        d.dwPayloadLen = 40;
    }
    QIXAENetworkStat net{};
    p.engine->ReceivedRTPPacket(id, &d, (flags & 0x01) != 0, (flags & 0x80) ? &net : nullptr);
}

// Creation, deletion, start and stop are drawn independently, so a channel may be started before
// it exists, deleted while sending or deleted twice. Return values are ignored, because a refusal
// is a valid answer here.
void Channels(qix_fuzz::ByteReader& in, Program& p) {
    IQixAudioEngine* e = p.engine;
    switch (in.Below(14)) {
        case 0: e->CreateRecordChannel(in.U32()); break;
        case 1: e->DeleteRecordChannel(Id(in)); break;
        case 2: e->PauseRecordChannel(Id(in)); break;
        case 3: e->UnPauseRecordChannel(Id(in)); break;
        case 4: e->CreatePlaybackChannel(); break;
        case 5: e->DeletePlaybackChannel(Id(in)); break;
        case 6: in.Bool() ? e->PausePlaybackChannel(Id(in)) : e->UnPausePlaybackChannel(Id(in)); break;
        case 7: e->StartSend(Id(in)); break;
        case 8: e->StopSend(Id(in)); break;
        case 9: e->StartPlayback(Id(in)); break;
        case 10: e->StopPlayback(Id(in)); break;
        case 11: {
            // Half the draws are null. With only two transports to choose from, the same one is
            // often added twice, shared between channels or removed where it was never added.
            CountingTransport* t = in.Bool() ? &p.transports[in.Below(2)] : nullptr;
            switch (in.Below(3)) {
                case 0: e->AddSendTransport(Id(in), t); break;
                case 1: e->RemoveSendTransport(Id(in), t); break;
                default: e->SetSendTransport(Id(in), t); break;
            }
            break;
        }
        case 12: {
            // CodecRecord fills this along with the record, and two of its bits then choose the
            // call: 0x10 sets the playback side, otherwise 0x20 becomes the bool argument of
            // SetSendCodec. The test must therefore come after the record is built.
            uint8_t which = 0;
            const int id = Id(in);
            const tagQixAECodecInst c = qix_fuzz::CodecRecord(in, which);
            if (which & 0x10) e->SetPlaybackChannelCodecTypeInst(id, c);
            else e->SetSendCodec(id, c, (which & 0x20) != 0);
            break;
        }
        default: e->UpdateRecordChannelSSRC(Id(in), in.U32()); break;
    }
}

void Switches(qix_fuzz::ByteReader& in, Program& p) {
    IQixAudioEngine* e = p.engine;
    // Read ahead of the case choice, so it uses up input even in the cases that ignore it, such as
    // the profile mode and the speaker volume scale.
    const bool on = in.Bool();
    switch (in.Below(40)) {
        case 0: e->SetVADStatus(Id(in), on, in.I32()); break;
        case 1: e->EnableOpusVBR(Id(in), on); break;
        case 2: e->SetDREDEncStatusByPerf(Id(in), on); break;
        case 3: e->SetDREDDecStatusByPerf(on); break;
        case 4: e->SetNSStatus(on, Raw<QIX_NSLevel>(in, 6)); break;
        case 5: e->SetBNRStatus(on); break;
        case 6: e->SetBNRProfileModeStatus(Raw<int>(in, 5)); break;
        case 7: e->UpdateAudioDPC(Raw<tav::NEW_DPC_AUDIO_MODULE>(in, 8), on); break;
        case 8: e->SetMeasureSNRStatus(on); break;
        case 9: e->SetRxCallBNRStatus(on); break;
        case 10: e->SetRxCapabilityBNRStatus(on); break;
        case 11: e->SetRxCapabilityBWEStatus(on); break;
        case 12: e->SetRxSpeechEnhancementsStatus(on); break;
        case 13: e->SetBNRTalkerModeStatus(Raw<int>(in, 4)); break;
        case 14: e->SetBnrAgcStatus(on); break;
        case 15: e->SetCaptureRawDataStatus(on); break;
        case 16: e->SetMultiChannelPreprocessStatus(on); break;
        case 17: e->SetStereoTSMStatus(on); break;
        case 18: e->SetMicAGCStatus(on, Raw<QIX_AGCMode>(in, 4), Raw<QIXAE_DAGCType>(in, 4)); break;
        case 19: e->SetSpeakerDVolumeScale(in.U32()); break;
        case 20: e->SetSpeakerAGCStatus(on, Raw<QIXAE_DAGCType>(in, 4)); break;
        case 21: e->SetECStatus(on, Raw<QIX_ECmode>(in, 6)); break;
        case 22: e->SetMuteDetectionStatus(on); break;
        case 23: e->SetMusicModeStatus(on); break;
        case 24: e->SetDesktopST20Status(on); break;
        case 25: e->SetJointNLPStatus(on); break;
        case 26: e->SetVornAECStatus(on); break;
        case 27: e->SetHRTFStatus(on); break;
        case 28: e->SetMusicModeConfig(in.I32(), on); break;
        case 29: e->SetFullbandVoipStatus(in.I32(), on); break;
        case 30: e->EnableFixedAudioProcessingArch(on); break;
        case 31: e->EnableReserveDelayForRTX(in.I32()); break;
        case 32: e->EnablePlaybackCNG(on); break;
        case 33: {
            AdaptiveAudioBWConfig c;
            c.enable = on;
            c.opusDREDEnabled = in.Bool();
            // The minimum is any int32, so negative and absurdly large bandwidths are handed over
            // too.
            c.minBandwidth = in.I32();
            e->SetAdaptiveAudioBandwidthConfig(c);
            break;
        }
        case 34: e->SetContentAudioSubscribeStereo(on); break;
        case 35: e->SetStereoContentAudioStatus(on); break;
        case 36: e->SetLessEchoMode(on); break;
        case 37: e->SetDelayEstEx(on); break;
        case 38: e->SetBypassPlaybackNR(on); break;
        // Cases 0..38 are listed above and the draw is 0..39, so this one is reached only by 39.
        default: e->EnableRedCoding(Id(in), on); break;
    }
}

void Levels(qix_fuzz::ByteReader& in, Program& p) {
    IQixAudioEngine* e = p.engine;
    switch (in.Below(14)) {
        case 0: e->SetDigitalVolume(in.U32(), Raw<QixAEDeviceType>(in, 4)); break;
        case 1: e->SetChannelVolume(in.U32(), Raw<QixAEDeviceType>(in, 4), Id(in)); break;
        case 2: e->SetPlayChannelBufferTime(Id(in), in.I32(), in.I32()); break;
        case 3: e->SetPlayChannelAngle(Id(in), in.U32()); break;
        // The casts make the two middle arguments cover -128..127 instead of 0..255.
        case 4: e->SetAvSyncAction(Id(in), static_cast<signed char>(in.U8()), static_cast<signed char>(in.U8()), in.I32()); break;
        case 5: e->SetCaptureEngineMuteStatus(in.Bool()); break;
        case 6: e->SetPlaybackEngineMuteStatus(in.Bool()); break;
        case 7: e->SetFECStatus(Id(in), in.Bool()); break;
        case 8: e->SetOPUSInternalSamplerate(Id(in), in.U32()); break;
        case 9: e->EnableDropSeconds(Id(in), in.I32(), in.Bool()); break;
        case 10: e->SetBitrateStatus(in.U32()); break;
        case 11: e->SetEncoderBufferStatus(in.U32()); break;
        case 12: e->SetLocalAudioCsi(in.U32()); break;
        default: e->SetAudioStaticPerfLevel(in.I32()); break;
    }
}

// Caller-sized buffers: each a heap block of exactly the size claimed.
void Buffers(qix_fuzz::ByteReader& in, Program& p) {
    IQixAudioEngine* e = p.engine;
    switch (in.Below(10)) {
        case 0: {  // version text
            // GetVersion changes room, so the size first offered is kept apart in offered for the
            // checks below.
            unsigned room = in.Below(80);
            const unsigned offered = room;
            // A zero size still allocates one byte, which keeps the pointer valid, but the call is
            // then given null. The other cases in this function do the same.
            std::unique_ptr<char[]> buf(new char[offered > 0 ? offered : 1]);
            const int r = e->GetVersion(offered > 0 ? buf.get() : nullptr, room);
            QIX_FUZZ_CHECK((r == 0) == (offered >= 3));  // the text is three characters, no terminator
            // Traced: offered 2 must fail and leave room at 0, while offered 3 and offered 79 must
            // both succeed and leave room at 3.
            QIX_FUZZ_CHECK(r == 0 ? room == 3 : room == 0);
            break;
        }
        case 1: {  // status records: 2 and 5 hold strings and are passed constructed
            const uint32_t name = in.Bool() ? in.Below(15) : in.U32();
            if (name == 2) {
                // The object is a real, constructed record whatever size is claimed, since raw
                // bytes in place of its strings would not be valid objects. Only the size argument
                // varies.
                QoEMStaticsRecord r;
                e->GetAudioStatus(&r, in.Bool() ? static_cast<int>(sizeof r) : in.I32(), static_cast<AudioStatusName>(name));
            } else if (name == 5) {
                tagQIXAEAudioDataMetics r;
                e->GetAudioStatus(&r, in.Bool() ? static_cast<int>(sizeof r) : in.I32(), static_cast<AudioStatusName>(name));
            } else {
                const int size = static_cast<int>(in.U16() % 4096);
                // The block is left uninitialised and is exactly size bytes, 0..4095, so a record
                // written without regard to the claimed size runs off its end under ASan.
                std::unique_ptr<uint8_t[]> buf(new uint8_t[size > 0 ? size : 1]);
                // One draw in sixteen passes null while still claiming the size.
                e->GetAudioStatus(in.Below(16) == 0 ? nullptr : buf.get(), size, static_cast<AudioStatusName>(name));
            }
            break;
        }
        case 2: {
            const unsigned size = in.Below(16);
            std::unique_ptr<uint8_t[]> buf(new uint8_t[size > 0 ? size : 1]);
            e->GetProcessingStatistics(Raw<tav::TavAudioProcessingStatisticsType>(in, 3), size > 0 ? buf.get() : nullptr,
                                       size);
            break;
        }
        case 3: {  // options: 1003 and 1005 take a vector
            const int option = in.Bool() ? 1000 + static_cast<int>(in.Below(10)) : in.I32();
            const unsigned size = in.Below(8);
            std::unique_ptr<uint8_t[]> buf(new uint8_t[size > 0 ? size : 1]);
            for (unsigned i = 0; i < size; ++i) buf[i] = in.U8();
            if (in.Bool()) {
                e->SetOption(static_cast<tav::TavAudioOption>(option), size > 0 ? buf.get() : nullptr, size);
            } else if (option == 1003 || option == 1005) {
                // These two options write through the pointer as a vector, so a plain byte block
                // would be used as if it were a vector object. The size is passed as 0.
                std::vector<unsigned char> out;
                e->GetOption(static_cast<tav::TavAudioOption>(option), &out, 0);
            } else {
                e->GetOption(static_cast<tav::TavAudioOption>(option), size > 0 ? buf.get() : nullptr, size);
            }
            break;
        }
        case 4: {
            const int size = static_cast<int>(in.Below(64));
            std::unique_ptr<uint8_t[]> buf(new uint8_t[size > 0 ? size : 1]);
            for (int i = 0; i < size; ++i) buf[i] = in.U8();
            e->SetQosOption(Raw<QIXAE_QosType>(in, 4), size > 0 ? buf.get() : nullptr, in.Bool() ? size : in.I32());
            // The getter starts from a null pointer and a length of any value.
            void* out = nullptr;
            e->GetQosOption(Raw<QIXAE_QosType>(in, 4), out, in.I32());
            break;
        }
        case 5: {  // CSI arrays of the claimed count
            const unsigned count = in.Below(40);
            std::unique_ptr<unsigned[]> csi(new unsigned[count > 0 ? count : 1]);
            // Half the entries equal their own index, giving small distinct ids. The rest are any
            // 32-bit value, so an array can hold duplicates as well.
            for (unsigned i = 0; i < count; ++i) csi[i] = in.Bool() ? i : in.U32();
            // A count above 0 always comes with the array. Only for count 0 is another bool read,
            // to choose between null and a non-null pointer with nothing behind it to use.
            unsigned* ptr = count > 0 || in.Bool() ? csi.get() : nullptr;
            if (in.Bool()) e->SetCsi4Playback(ptr, count, in.Bool());
            else e->SetCsi4Stream(ptr, count, in.Bool(), in.U32());
            // The first bool decides whether to reset at all, the second which side.
            if (in.Bool()) in.Bool() ? e->ResetCsiStatus4Playback() : e->ResetCsiStatus4Stream();
            break;
        }
        case 6: {  // watermark ids: texts of the claimed length, unterminated
            size_t n1 = 0, n2 = 0;
            const uint8_t* a = in.Bytes(in.Below(80), n1);
            const uint8_t* b = in.Bytes(in.Below(80), n2);
            // The texts are copied out of the input into blocks of their own. Read in place, an
            // overrun would just land on the next input bytes and go unseen.
            std::unique_ptr<char[]> s1(new char[n1 > 0 ? n1 : 1]), s2(new char[n2 > 0 ? n2 : 1]);
            if (n1 > 0) std::memcpy(s1.get(), a, n1);
            if (n2 > 0) std::memcpy(s2.get(), b, n2);
            // The condition groups as (n1 > 0 || in.Bool()) ? s1 : null. A text with bytes is
            // always passed, and an empty one is passed either as null or as a valid pointer with
            // length 0.
            e->EnableWatermark(in.Bool(), n1 > 0 || in.Bool() ? s1.get() : nullptr, static_cast<unsigned>(n1),
                               n2 > 0 || in.Bool() ? s2.get() : nullptr, static_cast<unsigned>(n2));
            bool on = false;
            e->IsWatermarkEnabled(on);
            break;
        }
        case 7: {
            size_t n = 0;
            const uint8_t* s = in.Bytes(in.Below(200), n);
            // The string is built with an explicit length, so zero bytes inside the text are kept
            // and do not cut it short.
            e->SetAudioDeviceSettings(std::string(reinterpret_cast<const char*>(s), n));
            break;
        }
        case 8: {  // the module options, but the dump folder (it makes a folder)
            uint32_t option = in.Bool() ? in.Below(5) : in.U32();
            // The small draw gives 0..4, so 5 can come only from the 32-bit draw. It is moved to
            // 4, which keeps the folder option from being reached.
            if (option == 5) option = 4;
            const int length = in.Bool() ? static_cast<int>(in.Below(130)) : in.I32();
            // The block matches the claim for lengths 1..599. All others get 4 bytes. Length 100
            // gives a 100-byte block, -7 goes on to the call as -7 with 4 bytes, and 5000 is
            // dropped by the test below.
            const size_t room = length > 0 && length < 600 ? static_cast<size_t>(length) : 4;
            std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
            for (size_t i = 0; i < room; ++i) buf[i] = in.U8();
            if (length > 0 && static_cast<size_t>(length) > room) break;  // a claim past the block is the caller's fault
            if (in.Bool()) SetAudioEngineOption(option, in.Below(8) == 0 ? nullptr : buf.get(), length);
            else GetAudioEngineOption(option, in.Below(8) == 0 ? nullptr : buf.get(), length);
            break;
        }
        default: {
            tav::TavAudioOption o = static_cast<tav::TavAudioOption>(1001);
            uint8_t v = in.U8();
            // Sets the option and reads it back through the same byte. The value is not compared,
            // so this only exercises the pair of calls.
            e->SetOption(o, &v, 1);
            e->GetOption(o, &v, 1);
            break;
        }
    }
}

// A device record: one the enumerator lists, a fresh one, or one with any
// flow, texts that fill their fields without a terminator and lengths past
// them.
QixAEdeviceID DeviceRecord(qix_fuzz::ByteReader& in, Program& p, bool microphone) {
    QixAEdeviceID r;
    // The cast gives null for a missing enumerator or one of another class. In that case no bool
    // is read and the record starts out fresh.
    auto* listed = dynamic_cast<QIXDeviceEnumeratorMac*>(p.enumerator);
    if (listed != nullptr && in.Bool()) {
        // The simulated platform has one microphone and one speaker, so indices up to 2 also ask
        // past the added devices. The result is ignored and whatever is in r is used.
        const int i = static_cast<int>(in.Below(3));
        if (microphone) listed->GetMicrophoneByIndex(i, r);
        else listed->GetSpeakerByIndex(i, r);
    }
    // Each of the low five bits damages one group of fields, and they combine: 0x05 changes the
    // flow and the friendly name, 0 leaves the record as it was. Starting from a listed device, a
    // single bit gives a record that is nearly right.
    const uint8_t damage = in.U8();
    if (damage & 1) r.flow = in.Bool() ? in.Below(8) : in.U32();
    if (damage & 2) {
        std::memset(r.sCoreID, 'u', sizeof r.sCoreID);
        // The length is drawn apart from the text, so it may be 0, in range or far past the array,
        // which itself has no terminator to stop a reader.
        r.nCoreIDLen = in.U32();
    }
    if (damage & 4) {
        std::memset(r.sFriendlyName, 'n', sizeof r.sFriendlyName);
        r.nFriendlyNameLen = in.U32();
    }
    if (damage & 8) {
        std::memset(r.sGUID, 'g', sizeof r.sGUID);
        std::memset(r.sInterfaceID, 'i', sizeof r.sInterfaceID);
        std::memset(r.sUSBSerialNum, 's', sizeof r.sUSBSerialNum);
        std::memset(r.sBTAdapterID, 'b', sizeof r.sBTAdapterID);
        r.nGUIDLen = in.U32();
        r.nUSBSerialNumLen = in.U32();
        r.nBTAdapterIDLen = in.U32();
    }
    if (damage & 16) {
        r.dwWaveID = in.U32();
        r.nDeviceType = in.I32();
        r.nSampleRate = in.U32();
        r.nBTMode = in.I32();
        r.nFormFactor = in.I32();
    }
    return r;
}

void Devices(qix_fuzz::ByteReader& in, Program& p) {
    IQixAudioEngine* e = p.engine;
    switch (in.Below(12)) {
        case 0: {
            QixAEdeviceID r = DeviceRecord(in, p, true);
            // The record is built before the choice of null, so both outcomes use up the same
            // input. It is a local of this case, so the pointer is good only for the duration of
            // the call.
            e->SetRecordDevice(in.Below(8) == 0 ? nullptr : &r);
            break;
        }
        case 1: {
            QixAEdeviceID r = DeviceRecord(in, p, false);
            e->SetPlaybackDevice(in.Below(8) == 0 ? nullptr : &r);
            break;
        }
        case 2: {
            // One record serves all four getters in turn, so a getter that leaves it alone passes
            // on what the one before it wrote. The sound effect query then takes the final state.
            QixAEdeviceID r;
            e->GetRecordDevice(&r);
            e->GetPlaybackDevice(&r);
            e->GetExternalRecordDevice(&r);
            e->GetExternalPlaybackDevice(&r);
            bool b = false;
            e->GetSoundEffectState4Device(r, b, in.I32());
            break;
        }
        case 3: e->StartCaptureEngine(); break;
        case 4: e->StopCaptureEngine(); break;
        case 5: e->StartPlaybackEngine(); break;
        case 6: e->StopPlaybackEngine(); break;
        case 7: {
            // Five ordinary rates and 0. The other branch takes any int32, so rates outside the
            // enum reach both setters.
            static const int32_t kRates[] = {8000, 16000, 32000, 44100, 48000, 0};
            const QIXAE_SAMPLE_RATE r = static_cast<QIXAE_SAMPLE_RATE>(in.Bool() ? kRates[in.Below(6)] : in.I32());
            if (in.Bool()) e->SetPlaybackSampleRate(r);
            else e->SetCaptureSampleRate(r);
            break;
        }
        case 8: e->SendDeviceNotification(Raw<AudioDeviceNotification>(in, 8), in.I32(), in.I32()); break;
        case 9: e->SetPlaybackStreamMode(Raw<QIXAEPlaybackStreamMode>(in, 4)); break;
        case 10: e->SetCaptureAudioResource(Raw<QIXAECaptureSourceMode>(in, 4)); break;
        default:
            if (in.Bool()) e->SetAudioCaptureMethod(in.I32());
            else e->SetAudioPlaybackMethod(in.I32());
            break;
    }
}

void Misc(qix_fuzz::ByteReader& in, Program& p) {
    IQixAudioEngine* e = p.engine;
    switch (in.Below(14)) {
        case 0: e->SetAudioMode(static_cast<tagAudioMode>(in.I32())); break;
        case 1: e->SetCallID(in.U32()); break;
        case 2: e->InitTavConfig(in.U32(), Raw<tav::TavSessionType>(in, 5), Raw<tav::TavDirection>(in, 3)); break;
        case 3: e->SetMultiMicProximityGroup(in.U8(), in.Bool()); break;
        case 4: {
            // The two halves are read in separate statements, low half first, which fixes their
            // order in the input. Low 1 and high 2 give 0x200000001.
            uint64_t token = in.U32();
            token |= static_cast<uint64_t>(in.U32()) << 32;
            e->ProcessMultiMicRzssToken(token, in.U8());
            break;
        }
        case 5: {
            int seq = 0;
            unsigned ts = 0;
            e->GetRTXStartingSeq(Id(in), in.U32(), seq, ts);
            break;
        }
        case 6: e->SetAudioCallStatus(Raw<AQE_Status>(in, 3)); break;
        case 7: e->setIdentityForRecord(Id(in), in.U32()); break;
        case 8: e->setIdentityForPlayback(Id(in), (static_cast<unsigned long long>(in.U32()) << 32) | in.U32()); break;
        case 9: e->SetSCKAudioSharingOnMacEnable(in.Bool()); break;
        case 10: e->SetAudioSPCStatus(in.I32()); break;
        case 11: e->ResetActiveSpeakerStatus(); break;
        case 12: e->ResetReceiveMetricsInfo(); break;
        default: e->ClearPlaybackBufferData(); break;
    }
}

void Queries(qix_fuzz::ByteReader& in, Program& p) {
    IQixAudioEngine* e = p.engine;
    const int id = Id(in);
    // The outputs start at known values and are shared by the calls of a case. They are not
    // checked: the queries are run for what they read and write under the sanitizers, mostly with
    // ids that may name no channel.
    bool b = false;
    int i = 0, j = 0;
    unsigned u = 0, v = 0, w = 0, x = 0;
    float f = 0;
    double d = 0;
    switch (in.Below(8)) {
        case 0: {
            QIXAEJitterInfo info{};
            e->GetPlayChannelJitter(id, info);
            QIXAEEmos emos{};
            e->GetPlayChannelEMOS(id, emos);
            e->GetPlayChannelE2EDelay(id, u, v, w, x);
            e->GetPlaybackEstimateDelay(id, u);
            e->GetCurrentPlaybackDelay(id, u);
            e->GetCurrentCaptureDelay(id, u);
            break;
        }
        case 1: {
            tagQixAECodecStatistics st;
            e->GetEnCoderStatisticInfo(id, st);
            e->GetDeCoderStatisticInfo(id, st);
            tagQixAECodecInst c;
            e->GetSendCodec(id, c);
            e->GetCodec(in.Bool() ? static_cast<int>(in.Below(20)) : in.I32(), c);
            e->GetNumberOfCodecs();
            break;
        }
        case 2: {
            // Reads a byte of the returned parameters, volatile so the read is kept. A result for
            // an id without a channel has to be readable too.
            volatile uint8_t sink = e->getRXParams(id).bytes[0];
            (void)sink;
            e->GetAudioConcealmentStat(id);
            audio_jitter_buffer::AudioConcealmentInfo ci{};
            e->GetConcealmentInfo(ci, in.Bool());
            _AudioReceiveMetrics m{};
            e->GetReceiveInfoBetweenPreviousQueryAndNow(id, m);
            break;
        }
        case 3: {
            e->GetInputSpeechLevel(u);
            e->GetOutputSpeechLevel(u);
            e->GetInputSpeechLevelinDB(f);
            e->GetOutputSpeechLevelinDB(f, id);
            e->GetAECAerlLevel(f);
            e->GetInputSpeechNoiseLevelInDB(f);
            e->GetFrameSNR(id, d);
            e->GetAvgSNRVal(d);
            e->GetPlaybackChannelEnegy(id, u);
            break;
        }
        case 4: {
            VoiceQualityIndicator q{};
            e->getVoiceQualityIndicators(q);
            e->GetAllChannelsReceivedPacketsStatistics(u, v, w);
            bool a = false, c = false;
            e->GetRxSpeechEnhancementsStats(id, a, c, u, v, w, x);
            e->GetDropSeconds(id, i, b);
            e->GetPlayChannelBufferTime(id, i, j);
            // Here the id goes in as unsigned, so -2 arrives as 4294967294.
            e->GetPlayChannelAngle(i, static_cast<unsigned>(id));
            break;
        }
        case 5: {
            QIX_NSLevel ns{};
            e->GetNSStatus(b, ns);
            QIX_ECmode ec{};
            e->GetECStatus(b, ec);
            // The mode and type are inputs here and the bool is the output, unlike the two queries
            // above, which fill in the enum.
            e->GetMicAGCStatus(b, Raw<QIX_AGCMode>(in, 4), Raw<QIXAE_DAGCType>(in, 4));
            e->GetSpeakerAGCStatus(b, Raw<QIXAE_DAGCType>(in, 4));
            e->GetBNRStatus(b);
            e->GetBNRProfileModeStatus(i);
            e->GetBNRTalkerModeStatus(i);
            e->GetVADStatus(id, b, i);
            e->GetFECStatus(id, b);
            e->GetActiveSpeakerStatus(b);
            break;
        }
        case 6: {
            AdaptiveAudioBWConfig c;
            e->GetAdaptiveAudioBandwidthConfig(c);
            tagAudioMode m{};
            e->GetAudioMode(m);
            AQE_Status s{};
            e->GetAudioCallStatus(s);
            QIXAEPlaybackStreamMode pm{};
            e->GetPlaybackStreamMode(pm);
            QIXAECaptureSourceMode cm{};
            e->GetCaptureAudioResource(cm);
            e->GetDigitalVolume(u, Raw<QixAEDeviceType>(in, 4));
            e->GetChannelVolume(u, Raw<QixAEDeviceType>(in, 4), id);
            e->GetSpeakerDVolumeScale(u);
            break;
        }
        default:
            e->GetPlayBackEngineDelay();
            e->GetCaptureEngineDelay();
            e->GetInternalSampleRate();
            e->GetCallID();
            e->GetLastError();
            e->GetAudioStaticPerfLevel();
            e->GetAudioSPCStatus();
            e->MaxNumOfRecordChannels();
            e->MaxNumOfPlaybackChannels();
            e->IsAsyncAudioEngine();
            e->IsSCKAudioSharingOnMacEnable();
            e->updatePlayChannelDecodeInfoToStovara(id);
            break;
    }
}

void Time(qix_fuzz::ByteReader& in, Program& p) {
    if (in.Bool()) {
        const int n = 1 + static_cast<int>(in.Below(12));
        // A request that would pass the cap is refused whole, not shortened. At 295 cycles, n = 8
        // returns at once without stepping or flushing, while a later n = 5 still fits and ends at
        // exactly 300.
        if (p.cycles + n > kMaxCycles) return;
        p.cycles += n;
        qixsim::StepAll(static_cast<UInt32>(n));
    } else {
        // The added 1 makes even a zero byte move the clock. The clock must move before FireDue,
        // which has the timers that are due by then to run.
        advance_mock_time(static_cast<uint64_t>(1 + in.U8()) * 10000);
        CMrTimerService::FireDue();
    }
    // Jobs that the cycle or the timers queued get to run here, so their effects are in place
    // before the next operation.
    Flush(p);
}

}  // namespace

// Runs one input from a fixed starting state to a full teardown. Clock, timers, devices and the
// mode toggle are set before the engine is created and undone only after it is deleted, so the
// engine never sees them change and an input replays without help from earlier ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        qix_fuzz::QuietTraces(2);
        return true;
    }();
    (void)init;
    CMrTimerService::SetManualMode(true);
    set_mock_time(1000000ull * 1000);
    qixsim::Reset();
    qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
    qixsim::DeviceConfig mic = qixsim::InputDeviceConfig("Mic", 1, 48000.0);
    mic.uid = "fuzz-mic";
    const AudioDeviceID micId = qixsim::AddDevice(mic);
    qixsim::DeviceConfig spk = qixsim::OutputDeviceConfig("Speaker", 2, 48000.0);
    spk.uid = "fuzz-spk";
    qixsim::AddDevice(spk);
    // A steady tone as the microphone's signal gives the capture side something other than silence
    // to process.
    qixsim::SetInputSource(micId, qixsim::MakeToneSource(440.0, 0.3f));
    tavStore::TavConfigStore::SetFeatureToggle(kAsyncToggle, false);

    qix_fuzz::ByteReader in(data, size);
    // Declared before the sink and outside the Init branch, so the transports and the last payload
    // are still alive when the engine is deleted.
    Program p;
    // Half the inputs use 48000, a quarter 16000 and a quarter any int32. Creation is required to
    // succeed for all of them, so a strange rate may not make it fail.
    const int rate = in.Bool() ? 48000 : (in.Bool() ? 16000 : in.I32());
    InitAudioModule();
    QIX_FUZZ_CHECK(CreateAudioEngineInst(&p.engine, rate, in.Bool(), 77) == 0 && p.engine != nullptr);
    p.impl = dynamic_cast<CQixAudioEngineImpl*>(p.engine);
    QuietSink sink;
    // The program and Terminate run only after a successful Init. If Init fails, the engine is
    // still deleted below, and that must succeed as well.
    if (p.engine->Init() == 0) {
        p.engine->AddAudioEngineSink(&sink);
        p.engine->GetDeviceEnumeratorInst(p.enumerator);
        for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
            // Three of the twelve draws, 9..11, fall to Time and two to Packet. Time passes often,
            // so the effects of calls and packets are carried through device cycles and do not
            // just pile up.
            switch (in.Below(12)) {
                case 0: Channels(in, p); break;
                case 1:
                case 2: Packet(in, p); break;
                case 3: Switches(in, p); break;
                case 4: Levels(in, p); break;
                case 5: Buffers(in, p); break;
                case 6: Devices(in, p); break;
                case 7: Misc(in, p); break;
                case 8: Queries(in, p); break;
                default: Time(in, p); break;
            }
        }
        // DeviceRecord uses the enumerator up to the last operation, so its reference is given
        // back only after the loop, and before the engine terminates.
        if (p.enumerator != nullptr) p.enumerator->Release();
        // Must come before the end of this block's function, because the engine holds the address
        // of a stack object. Taking it off first also means Terminate runs without this sink.
        p.engine->RemoveAudioEngineSink(&sink);
        QIX_FUZZ_CHECK(p.engine->Terminate() == 0);
    }
    QIX_FUZZ_CHECK(DeleteAudioEngineInst(p.engine) == 0);
    UninitAudioModule();
    // Removes the override set above, so the toggle does not stay forced for code that runs later
    // in the same process.
    tavStore::TavConfigStore::ClearFeatureToggle(kAsyncToggle);
    qixsim::Reset();
    clear_mock_time();
    return 0;
}
