/*
 * Parses a post's JSON text, then wraps it as a re-post in one of two shapes. A first-hand post is
 * embedded whole as the source, with an empty path; a post that is already a re-post hands on its
 * source unchanged, and its own comment becomes the newest path item. The output is assigned last,
 * so a failed parse leaves it untouched.
 */
#include "qmx_vyra/src/nodes/repost_json.h"

#include "Nubo/core/os/log.h"
#include "qmx_vyra/src/base/base_n_codec.h"

#include <nlohmann/json.hpp>

namespace osn
{
namespace
{
constexpr size_t PATH_ITEMS_KEPT = 2;

// Sorted keys, as every device writes them.
using Json = nlohmann::json;

std::string QuoteText(const osn_media_quote& quote)
{
    const rt::String text =
        BaseNCodec::Base64Encode(rt::String_Ref(reinterpret_cast<const char*>(&quote), sizeof(quote)));
    return std::string(text.Begin(), text.GetLength());
}

bool IsRepost(const Json& post)
{
    return post.is_object() && (post.contains("post") || post.contains("source"));
}
} // namespace

bool MakeRepostJson(std::string_view post_json, std::string_view comment, std::string_view feed_link,
                    const osn_media_quote& quote, std::string& out)
{
    Json post;
    try
    {
        post = Json::parse(post_json, nullptr, true, false);
    }
    catch(const Json::exception& error)
    {
        std::string line = "FeedForward::Exception: ";
        line += error.what();
        os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_FILE | os::LOG_WARNING);
        return false;
    }
    const std::string link(feed_link), quoted = QuoteText(quote);
    Json repost = {{"post", std::string(comment)}};
    if(!IsRepost(post))
    {
        repost["source"] = {{"json", post}, {"feed", link}, {"quote", quoted}};
        repost["path"] = {{"total", 0}, {"items", Json::array()}};
    }
    else
    {
        repost["source"] = post.value("source", Json::object());
        // A missing or wrongly typed part of the path falls back to an empty one, so odd input
        // restarts the count instead of throwing.
        Json path = post.value("path", Json::object());
        if(!path.is_object())
            path = Json::object();
        const int64_t total =
            path.contains("total") && path["total"].is_number_integer() ? path["total"].get<int64_t>() : 0;
        Json items = path.contains("items") && path["items"].is_array() ? path["items"] : Json::array();
        // With total 2 and items [a, b], a is dropped before c is added, giving [b, c] and total
        // 3. The total goes on counting the dropped items.
        if(total >= int64_t(PATH_ITEMS_KEPT) && !items.empty())
            items.erase(items.begin());
        items.push_back({{"post", post.value("post", Json())}, {"feed", link}, {"quote", quoted}});
        path["total"] = total + 1;
        path["items"] = items;
        repost["path"] = path;
    }
    // Invalid UTF-8, as a comment may hold, is written as U+FFFD; the default handler would throw.
    out = repost.dump(-1, ' ', false, Json::error_handler_t::replace);
    return true;
}
} // namespace osn
