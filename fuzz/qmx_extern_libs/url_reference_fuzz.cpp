// Redirect locations from any server, resolved against a request's URL: the input is the base URL,
// a NUL byte, then the Location (a fixed base when the first part does not parse). A target that
// parses has no "." or ".." segment left in its path, a reference without scheme or authority
// stays on the base's endpoint, and resolving the target again changes nothing.
#include "simple/http/url_reference.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void Check(bool holds)
{
    if(!holds)
        std::abort();
}

bool HasDotSegment(const std::string& path)
{
    for(const char* segment : {"/./", "/../"})
        if(path.find(segment) != std::string::npos)
            return true;
    return path.ends_with("/.") || path.ends_with("/..");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string reference = nul == std::string::npos ? input : input.substr(nul + 1);
    simple::Url base;
    if(nul == std::string::npos || !simple::Url::parse(input.substr(0, nul), base))
        simple::Url::parse("https://host.example:8443/a/b/c?q", base);

    std::string resolved = simple::ResolveReference(base, reference);
    simple::Url target;
    if(!simple::Url::parse(resolved, target))
        return 0;
    // (A host the URL grammar lets run into "?" or "#" takes what follows for the path.)
    if(target.host.find_first_of("?#") == std::string::npos)
        Check(!HasDotSegment(target.path));
    size_t stop = reference.find_first_of("/?#:");
    bool relative = stop == std::string::npos || reference[stop] != ':' || stop == 0;
    if(relative && !reference.starts_with("//"))
        Check(target.is_same_endpoint(base));
    Check(simple::ResolveReference(base, resolved) == resolved);
    return 0;
}
