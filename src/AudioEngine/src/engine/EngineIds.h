#pragma once
// Channel-id ranges of the engine facade: send channels are 20..22
// (voice, sharing, audio stream), receive channels 0..19.
//
// Threads: any; pure functions.
//
//   if (!qixengine::IsSendChannelId(id)) return TAV_E_INVALID_CHANNELID;
namespace qixengine {

// Read as unsigned, so a negative id is out of range too.
inline bool IsSendChannelId(int channelId) { return static_cast<unsigned>(channelId) - 20u < 3u; }

}  // namespace qixengine
