#ifndef TOOLS_KADNODE_COMMANDLINEEVENT_H
#define TOOLS_KADNODE_COMMANDLINEEVENT_H

// CommandLineEvent: one line read from standard input, carried through the
// Kad event queue to the engine thread; or, with IsEnd, the end of input.

#include <wx/event.h>

#include <string>

class CommandLineEvent;
wxDECLARE_EVENT(KADNODE_EVT_COMMAND_LINE, CommandLineEvent);

class CommandLineEvent : public wxEvent {
public:
	explicit CommandLineEvent(std::string line = std::string(), bool end = false)
		: wxEvent(wxID_ANY, KADNODE_EVT_COMMAND_LINE), m_line(std::move(line)), m_end(end)
	{
	}

	static CommandLineEvent End() { return CommandLineEvent(std::string(), true); }

	const std::string& GetLine() const { return m_line; }
	bool IsEnd() const { return m_end; }

	wxEvent* Clone() const override { return new CommandLineEvent(*this); }

private:
	std::string m_line;
	bool m_end;
};

#endif
