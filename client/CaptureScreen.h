#ifndef CLIENT_CAPTURESCREEN_H
#define CLIENT_CAPTURESCREEN_H

// The primary screen's facts that the web service's system description
// tells: its size in device pixels and its colour depth. Qt answers only on
// the GUI thread, so the client takes them there and hands them to the web
// service client. Zeros without a GUI application or off its thread.

#include "webservice/SystemInfo.h"

webservice::ScreenInfo captureScreen();

#endif
