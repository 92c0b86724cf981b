#pragma once
// osn::BuildComplexMessageFromFile: the parts of an episode message from an episode list on disk.
// The list file sits in a folder beside "misc.info" (cover sizes) and three cover images; the
// message's text is a JSON object naming the two covers as its attachments 0 (preview) and 1,
// its data the thumbnail's bytes.
//
// Threads: any; the texts and buffers the variant points to belong to the calling thread and are
// replaced by its next call.
// On failure: false, nothing logged, the variant untouched: a companion file missing, a list that
// is no JSON object with "episodes" or "episode", or a "misc.info" that is no JSON. A cover size
// that "misc.info" lacks is written as 0.
#include "qmx_vyra/src/base/message_records.h"

namespace osn
{
// The caller has set the variant's type to complex (10) and sends it afterwards.
bool BuildComplexMessageFromFile(osn_cstr path, osn_variant& variant);
} // namespace osn
