/*
 * Copies the argument pointers, not their texts, into a vector that can take one more switch.
 */
#include "WebEngineArguments.h"

#include <QtGlobal>

#include <unistd.h>

namespace {

char kNoSandbox[] = "--no-sandbox";

} // namespace

WebEngineArguments::WebEngineArguments(int argc, char** argv)
	: WebEngineArguments(argc, argv, getuid(), geteuid())
{}

WebEngineArguments::WebEngineArguments(int argc, char** argv, uid_t realUser, uid_t effectiveUser)
	: m_sandboxOff(realUser == 0 || effectiveUser == 0)
{
	m_argv.assign(argv, argv + (argc > 0 ? argc : 0));
	if (m_sandboxOff) {
		m_argv.push_back(kNoSandbox);
	}
	// Counted before the null is added: two arguments and the switch give 3, in a vector of four
	// entries.
	m_argc = int(m_argv.size());
	m_argv.push_back(nullptr);
}

void WebEngineArguments::report() const
{
	if (m_sandboxOff) {
		qWarning("running as root: the browser panes run without Chromium's sandbox");
	}
}
