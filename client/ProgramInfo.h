#ifndef CLIENT_PROGRAMINFO_H
#define CLIENT_PROGRAMINFO_H

// How the program names itself: in its windows, its autostart entry and
// what it tells the web service. The version is the build's (the
// project's version in the top CMakeLists.txt).

#include <QString>

inline QString programName()
{
	return QStringLiteral("Quillmoor");
}

inline QString programVersion()
{
	return QStringLiteral(QUILL_PROGRAM_VERSION);
}

inline QString copyrightNotice()
{
	return QStringLiteral("Copyright © 2026 Quillmoor. All rights reserved.");
}

#endif
