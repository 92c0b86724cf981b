#pragma once
// The rename that storage compaction moves its directories with; tests make it fail.
namespace ext::_details
{
using CompactionRename = bool (*)(const char* from, const char* to);
void SetCompactionRename(CompactionRename rename); // null restores os::File::Rename
} // namespace ext::_details
