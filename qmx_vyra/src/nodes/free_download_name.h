#pragma once
// osn::_details::ProbeAvailableFilenameAndSuffix: a free name for a download. The path itself when
// neither it nor it with the suffix (the file service's ".downloading") exists; else the base, an
// underscore and "(n)", then the extension, for the lowest n whose name is free in both forms,
// found by doubling n and then halving the gap (so a gap in the numbering below the highest
// taken number may be skipped).
//
// Threads: any; the answer can be stale by the time it is used.
// On failure: nothing fails.
#include <string>

namespace osn::_details
{
// True when a numbered name was chosen.
bool ProbeAvailableFilenameAndSuffix(const std::string& path, std::string& out, const std::string& suffix);
} // namespace osn::_details
