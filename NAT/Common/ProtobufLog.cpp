#include "ProtobufLog.h"

#include "DbgTool.h"

#include <google/protobuf/stubs/logging.h>

#include <string>

namespace {

const char* LevelName(google::protobuf::LogLevel level)
{
	switch (level) {
	case google::protobuf::LOGLEVEL_INFO:
		return "INFO";
	case google::protobuf::LOGLEVEL_WARNING:
		return "WARNING";
	case google::protobuf::LOGLEVEL_ERROR:
		return "ERROR";
	default:
		return "FATAL";
	}
}

// The line keeps libprotobuf's own form; its source location is the call
// site the rate limit counts by.
void WriteLine(google::protobuf::LogLevel level, const char* file, int line, const std::string& message)
{
	static DbgModule* const log = DBGTOOL_Init("protobuf");
	const uint32_t dbgLevel = level == google::protobuf::LOGLEVEL_INFO ? DBG_LEVEL_SUCCESS : DBG_LEVEL_FAILURE;
	if (log && log->level >= dbgLevel) {
		DBGTOOL_Log(log, dbgLevel, file, line, nullptr, "[libprotobuf %s %s:%d] %s", LevelName(level), file ? file : "",
			line, message.c_str());
	}
}

} // namespace

void RouteProtobufLog()
{
	// libprotobuf lets its handler be set only while nothing else logs.
	static const bool routed = (google::protobuf::SetLogHandler(&WriteLine), true);
	(void)routed;
}
