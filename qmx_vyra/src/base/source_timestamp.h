#pragma once
// The build's date and time as a timestamp: the version text of the C interface passes the
// compiler's "Sep 20 2026 15:09:16" and keeps the result for the process.
//
// Threads: pure.
// On failure: null reads as the empty text; a text of no known form gives whatever its empty
// fields convert to.
#include "Nubo/core/os/timestamp.h"

os::Timestamp __osn_source_timestamp(const char* date_time);
