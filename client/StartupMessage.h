#ifndef CLIENT_STARTUPMESSAGE_H
#define CLIENT_STARTUPMESSAGE_H

// The Kad host's start-up problem (repaired port clashes, a socket that
// would not bind) as the desktop program shows it: a modal message box with
// no parent, caption "Message", an OK button, centred on the screen. Give
// it to KadHostOptions::startupProblem. GUI thread only.

#include <string>

// `message` is UTF-8; it is shown as plain text. Returns when the user
// closed the box.
void showStartupProblem(const std::string& message);

#endif
