#ifndef KAD_COMMON_KADDEBUGLOG_H
#define KAD_COMMON_KADDEBUGLOG_H

// CKadDebugLog: the Kad engine's debug log. Every datagram, reply or file the
// engine drops leaves one line here saying why, and so does every failed
// consistency check. Much of what the lines tell comes from peers, so the log
// guards itself:
// - a line is cut to MAX_LINE_CHARS characters and its control characters
//   become '?', so that no peer can forge lines or write long ones;
// - each topic writes at most LINES_PER_TOPIC lines in TOPIC_WINDOW_MS; the
//   lines beyond are counted, and the count goes out with the topic's next
//   line once the window has passed;
// - a file that has reached MAX_FILE_BYTES is renamed to <name>.old (one
//   generation kept) and a new one is begun.
// Lines are written and flushed at once. Until a file is open they go
// nowhere. A line may be given as a callable that makes its text: it is
// called only for a line that goes out, so a line the limit drops (a flood of
// refusals) costs no formatting. Any thread.

#include "defines/Types.h"

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <type_traits>

class CKadDebugLog {
public:
	static constexpr size_t MAX_LINE_CHARS = 300;
	static constexpr unsigned LINES_PER_TOPIC = 10;
	static constexpr uint32 TOPIC_WINDOW_MS = 60000;
	static constexpr uint64 MAX_FILE_BYTES = 4 * 1024 * 1024;

	// Appends to path from now on (creating it); false when it cannot be
	// opened, and then the log stays closed.
	static bool Open(const std::string& path);
	static void Close();
	static bool IsOpen();

	// topic: a fixed text that names the kind of event, such as "dropped
	// datagram"; the rate limit counts per topic.
	static void Write(const char* topic, const wxString& text)
	{
		if (Admit(topic)) {
			Append(topic, text);
		}
	}
	// makeText() gives the line's text; it runs, outside the log's lock,
	// only when the line goes out.
	template <typename MakeText, typename = std::enable_if_t<std::is_invocable_r_v<wxString, MakeText&>>>
	static void Write(const char* topic, MakeText&& makeText)
	{
		if (Admit(topic)) {
			Append(topic, makeText());
		}
	}

private:
	// Whether a line of topic goes out now (the file is open and the topic's
	// limit lets it through); it is counted as written then, and else as
	// left out.
	static bool Admit(const char* topic);
	// Writes a line that Admit let through.
	static void Append(const char* topic, const wxString& text);
};

// Topics of more than one part of the engine.
// A received datagram that was not handled, and why.
extern const char* const KAD_LOG_DROPPED_DATAGRAM;
// A reply that was cut or not sent because its receiver had enough.
extern const char* const KAD_LOG_REPLY_BUDGET;
// Something too large for a datagram that a node can read was not sent.
extern const char* const KAD_LOG_OVERSIZED;
// A data file that was not loaded, kept aside or not written, and why.
extern const char* const KAD_LOG_DATA_FILE;

#endif
