#pragma once
// osn::MakeRepostJson: the JSON text of a feed post re-posted with a comment, compact with its
// keys in order: "post" the comment; "source" where the chain began ({"json": the first-hand
// post's JSON, "feed": the entry link of its feed, "quote": Base64 of its 44-byte quote}); "path"
// the re-posts since ({"total": their number, "items": the two most recent, each {"post", "feed",
// "quote"}}). A post is first-hand when its JSON is not an object or has neither "post" nor
// "source".
//
// Threads: pure, but for the log line.
// On failure: false, with the parse error logged as "FeedForward::Exception: <what>", for a post
// whose JSON text does not parse (comments are not allowed).
#include "qmx_vyra/src/base/message_records.h"

#include <string>
#include <string_view>

namespace osn
{
bool MakeRepostJson(std::string_view post_json, std::string_view comment, std::string_view feed_link,
                    const osn_media_quote& quote, std::string& out);
} // namespace osn
