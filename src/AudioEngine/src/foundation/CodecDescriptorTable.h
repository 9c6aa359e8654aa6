#pragma once
// Reference table of the 13 audio codecs the engine family knows. Nothing
// in the engine looks codecs up here: the codec library says at run time
// which codecs exist.
//
// Threads and ownership: one constant table built before main; any thread
// reads it, nobody writes or frees it.
//
//   for (const CodecDescriptor& c : CodecDescriptorTable) Show(c.plname, c.plfreq);
#include "qixaecodec/QixAECodec.h"

typedef tagQixAECodecInst CodecDescriptor;

constexpr int kCodecDescriptorCount = 13;
extern const CodecDescriptor CodecDescriptorTable[kCodecDescriptorCount];
