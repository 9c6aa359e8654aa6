// Engine interface slots of the switch set that this build cannot serve yet;
// each answers TAV_E_NOTIMPL and changes nothing:
//  - the desktop single-talker mode 2 pair: the record channel's digital-AGC
//    group has no field for it (nor a hand-over to the codec send channel);
//  - system-audio capture for sharing: no operating-system version query and
//    no virtual-device library call exist on this platform layer.
// The other switch slots live in the Engine*.cpp files of their group.
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"

int CQixAudioEngineImpl::SetDesktopST20Status(bool) { return static_cast<int>(TAV_E_NOTIMPL); }
int CQixAudioEngineImpl::GetDesktopST20Status(bool&) { return static_cast<int>(TAV_E_NOTIMPL); }
int CQixAudioEngineImpl::SetSCKAudioSharingOnMacEnable(bool) { return static_cast<int>(TAV_E_NOTIMPL); }
