#include "update/HandshakePost.h"

#include "update/DebugLog.h"
#include "update/UpdateMessage.h"

#include "client/UpdateChannel.h"

#include <string>

namespace update {

static_assert(int(WM_UPDATE_FOUND) == int(UpdateChannel::UpdateFound), "channel numbers");
static_assert(int(WM_UPDATE_NONE) == int(UpdateChannel::UpdateNone), "channel numbers");
static_assert(int(WM_UPDATE_INSTALL) == int(UpdateChannel::UpdateInstall), "channel numbers");
static_assert(int(WM_UPDATE_FAILED) == int(UpdateChannel::UpdateFailed), "channel numbers");

void PostUpdateMessage(uint64_t window, int message)
{
	if (window == 0) {
		return;
	}
	if (!UpdateChannel::send(window, message)) {
		DebugLog::Error(
			"message " + std::to_string(message) + " did not reach the main window " + std::to_string(window));
	}
}

} // namespace update
