#ifndef TOOLS_KADNODE_NODESHELL_H
#define TOOLS_KADNODE_NODESHELL_H

// NodeShell: the headless node's command interpreter. It receives command
// lines as CommandLineEvents on the engine thread and writes one answer line
// for each:
//   connected      -> connected 0|1
//   search WORDS   -> search ID   (-1 when refused)
//   stop ID        -> stopped ID
//   contacts       -> contacts N  (routing table contacts)
//   index          -> index KEYWORDS SOURCES
//   quit           -> no answer; the shell is finished
// Blank lines are skipped; anything else answers "error ...". The end of
// input finishes the shell as quit does.

#include "CommandLineEvent.h"

#include <wx/event.h>

#include <functional>
#include <string>

class KadLibrary;

class NodeShell : public wxEvtHandler {
public:
	typedef std::function<void(const std::string& line)> Output;

	NodeShell(KadLibrary& library, Output output);
	~NodeShell() override;
	NodeShell(const NodeShell&) = delete;
	NodeShell& operator=(const NodeShell&) = delete;

	// Answers one command line at once.
	void Execute(const std::string& line);
	bool IsFinished() const { return m_finished; }

private:
	void OnCommandLine(CommandLineEvent& event);
	std::string Answer(const std::string& command, const std::string& argument);

	KadLibrary& m_library;
	Output m_output;
	bool m_finished = false;
};

#endif
