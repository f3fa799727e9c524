#ifndef NAT_RUNTIME_DBGREMOTELIMIT_H
#define NAT_RUNTIME_DBGREMOTELIMIT_H

// The logging library's rate limit of records caused by input from the
// network (DBGTOOL_BeginRemoteInput). Any sender can make them, so each call
// site writes at most DBG_REMOTE_LINES_PER_SITE of them in
// DBG_REMOTE_WINDOW_MS; the records beyond are counted, and the count goes out
// with the site's next record once the window has passed. The sites are kept
// in a fixed table; sites beyond it share one entry. Any thread. Not for
// users of the library.

#include <cstdint>

// Whether a record of `site` (its file, or its text when it has none) and
// `line` may be written at `nowMs`. When it may, `leftOut` is the number of
// records of the site that were left out before it (0 mostly), to be told
// first.
bool DbgRemoteAdmit(const void* site, int32_t line, int64_t nowMs, uint64_t* leftOut);

// Forgets every site; the library's start calls it.
void DbgRemoteReset();

#endif
