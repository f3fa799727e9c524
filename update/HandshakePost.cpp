/*
 * Sends one numbered message to the main window's channel and turns a failed send into a log line,
 * returning nothing to the caller.
 */
#include "update/HandshakePost.h"

#include "update/DebugLog.h"

#include "shared/UpdateChannel.h"

#include <string>

namespace update {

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
