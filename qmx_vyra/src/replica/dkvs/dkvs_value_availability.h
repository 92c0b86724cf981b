#pragma once
// osn::DkvsValueAvailability: what a store can read of a key: the current version's blob, an
// earlier version's blob (kept while the current one's is missing), a cached copy.
//
// Threads: values.
// On failure: nothing fails.
namespace osn
{
struct DkvsValueAvailability
{
    bool current_blob = false;
    bool previous_blob = false;
    bool cached = false;
};
} // namespace osn
