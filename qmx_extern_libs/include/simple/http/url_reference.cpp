/*
 * Resolves a reference in three steps: Split cuts it into views of its parts, ResolveReference
 * takes each part from the reference or the base, and the pieces are joined again into one text.
 * RemoveDotSegments and Merge work on the path alone. The views point into the reference and the
 * base, so both must stay unchanged until the joined text is built.
 */
#include "simple/http/url_reference.h"

#include <optional>

namespace simple
{
namespace
{
constexpr size_t NOT_FOUND = std::string_view::npos;

// The five parts of a URI reference (RFC 3986, appendix B); an absent part differs from an empty
// one ("?" gives an empty query, no "?" none).
struct Reference
{
    std::optional<std::string_view> scheme, authority;
    std::string_view path;
    std::optional<std::string_view> query, fragment;
};

Reference Split(std::string_view text)
{
    Reference parts;
    // The cuts go from the back, because a "?", ":" or "/" inside a fragment or query would
    // otherwise be taken for the delimiter of an earlier part.
    if(size_t hash = text.find('#'); hash != NOT_FOUND)
        parts.fragment = text.substr(hash + 1), text = text.substr(0, hash);
    if(size_t question = text.find('?'); question != NOT_FOUND)
        parts.query = text.substr(question + 1), text = text.substr(0, question);
    // A scheme ends at the first ":", before any "/".
    if(size_t colon = text.find(':'); colon != NOT_FOUND && colon > 0 && colon < text.find('/'))
        parts.scheme = text.substr(0, colon), text = text.substr(colon + 1);
    if(text.starts_with("//"))
    {
        size_t slash = text.find('/', 2);
        parts.authority = text.substr(2, slash == NOT_FOUND ? NOT_FOUND : slash - 2);
        text = slash == NOT_FOUND ? std::string_view() : text.substr(slash);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input)
{
    std::string output;
    while(!input.empty())
    {
        if(input.starts_with("../"))
            input.remove_prefix(3);
        else if(input.starts_with("./"))
            input.remove_prefix(2);
        else if(input.starts_with("/./"))
            input.remove_prefix(2);
        else if(input == "/.")
            input = "/";
        else if(input.starts_with("/../") || input == "/..")
        {
            // The slash after ".." stays as the start of the next segment, and the output loses
            // its last segment with the slash before it: for "/a/b/../c" it goes from "/a/b" to
            // "/a", then to "/a/c". On an empty output there is nothing to drop, so surplus ".."
            // segments vanish.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            size_t last = output.rfind('/');
            output.resize(last == std::string::npos ? 0 : last);
        }
        else if(input == "." || input == "..")
            input = {};
        else
        {
            size_t next = input.find('/', 1);
            size_t length = next == NOT_FOUND ? input.size() : next;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

// RFC 3986 section 5.2.3: the base's path up to its last "/", then the reference's.
std::string Merge(const Url& base, std::string_view path)
{
    size_t last = base.path.rfind('/');
    return (last == std::string::npos ? std::string("/") : base.path.substr(0, last + 1)).append(path);
}
} // namespace

std::string ResolveReference(const Url& base, std::string_view reference)
{
    Reference r = Split(reference);
    std::string scheme(r.scheme.value_or(base.scheme)), authority, path;
    std::optional<std::string_view> query = r.query;
    if(r.scheme || r.authority)
    {
        authority = r.authority.value_or("");
        path = RemoveDotSegments(r.path);
    }
    else
    {
        authority = base.host + ":" + base.port;
        if(r.path.empty())
        {
            // The base's query is inherited only when the reference has neither a path nor a "?":
            // "#x" keeps it, "?" alone replaces it with an empty one.
            path = base.path;
            if(!query && !base.query.empty())
                query = base.query;
        }
        else
            path = RemoveDotSegments(r.path.starts_with('/') ? std::string(r.path) : Merge(base, r.path));
    }
    std::string target = scheme + (r.scheme && !r.authority ? ":" : "://") + authority + path;
    if(query)
        target.append("?").append(*query);
    if(r.fragment)
        target.append("#").append(*r.fragment);
    return target;
}
} // namespace simple
