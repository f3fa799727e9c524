#ifndef KAD_FILES_IOCHECK_H
#define KAD_FILES_IOCHECK_H

// Parameter and state checks of the stream and tag code: a failed check is
// reported through the assertion hook (naming the function and condition)
// and then thrown as the given exception with the same text.

#include <wx/debug.h>

#define KAD_CHECK_THROW(cond, ExceptionType, text) \
	do { \
		if (!(cond)) { \
			wxFAIL_COND_MSG(cond, text); \
			throw ExceptionType(text); \
		} \
	} while (0)

#endif
