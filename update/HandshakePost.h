#ifndef UPDATE_HANDSHAKEPOST_H
#define UPDATE_HANDSHAKEPOST_H

// Posts a hand-shake message (UpdateMessage.h) to the main window's channel
// (shared/UpdateChannel.h) named by the hwnd switch; nothing for window 0.
// A post that cannot be delivered changes nothing; it leaves a line in the
// debug log.

#include <cstdint>

namespace update {

void PostUpdateMessage(uint64_t window, int message);

} // namespace update

#endif
