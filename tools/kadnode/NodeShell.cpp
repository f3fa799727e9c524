#include "NodeShell.h"

#include "NodeStatus.h"

#include "KadLibrary.h"
#include "common/KadEventQueue.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool ParseSearchId(const std::string& text, int& id)
{
	if (text.empty()) {
		return false;
	}
	char* end = nullptr;
	errno = 0;
	const long value = std::strtol(text.c_str(), &end, 10);
	if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
		return false;
	}
	id = int(value);
	return true;
}

} // namespace

NodeShell::NodeShell(KadLibrary& library, Output output) : m_library(library), m_output(std::move(output))
{
	Bind(KADNODE_EVT_COMMAND_LINE, &NodeShell::OnCommandLine, this);
}

NodeShell::~NodeShell()
{
	CKadEventQueue::Forget(this);
}

void NodeShell::OnCommandLine(CommandLineEvent& event)
{
	if (event.IsEnd()) {
		m_finished = true;
		return;
	}
	Execute(event.GetLine());
}

void NodeShell::Execute(const std::string& line)
{
	if (m_finished) {
		return;
	}
	const size_t begin = line.find_first_not_of(' ');
	if (begin == std::string::npos) {
		return;
	}
	const size_t space = line.find(' ', begin);
	const std::string command = line.substr(begin, space == std::string::npos ? std::string::npos : space - begin);
	const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
	if (command == "quit") {
		m_finished = true;
		return;
	}
	m_output(Answer(command, argument));
}

std::string NodeShell::Answer(const std::string& command, const std::string& argument)
{
	if (command == "connected") {
		return std::string("connected ") + (m_library.Connect() ? "1" : "0");
	}
	if (command == "search") {
		return "search " + std::to_string(m_library.Search(argument.c_str(), nullptr));
	}
	if (command == "stop") {
		int id = 0;
		if (!ParseSearchId(argument, id)) {
			return "error stop needs a search id";
		}
		m_library.Stop(id);
		return "stopped " + std::to_string(id);
	}
	if (command == "contacts") {
		return "contacts " + std::to_string(nodestatus::ContactCount());
	}
	if (command == "index") {
		const nodestatus::IndexCounts counts = nodestatus::IndexEntries();
		return "index " + std::to_string(counts.keywords) + ' ' + std::to_string(counts.sources);
	}
	return "error unknown command: " + command;
}
