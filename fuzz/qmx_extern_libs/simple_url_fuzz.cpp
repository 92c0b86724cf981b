// URLs from callers and from redirect locations: a parse that succeeds must give parts that write
// back into a URL which parses to the same request, and a refused one must leave the Url alone.
#include "simple/http/url.h"

#include <algorithm>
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

bool AllDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HasUpper(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

void CheckParsed(const simple::Url& url)
{
    Check(!url.scheme.empty() && url.scheme.find(':') == std::string::npos && !HasUpper(url.scheme));
    Check(!url.host.empty() && url.host.find_first_of("/:") == std::string::npos && !HasUpper(url.host));
    Check(!url.port.empty() && AllDigits(url.port));
    Check(!url.path.empty() && url.path.find_first_of("?#") == std::string::npos);
    Check(url.query.find('#') == std::string::npos);
    Check(url.fragment.find_first_of("\r\n") == std::string::npos);
    Check(url.to_url() == url.endpoint() + url.path_to_resource());

    simple::Url again;
    Check(simple::Url::parse(url.to_url(), again));
    Check(again.is_same_endpoint(url) && again.path == url.path && again.query == url.query &&
          again.fragment.empty());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const simple::Url untouched{"s", "h", "1", "/p", "q", "f"};
    simple::Url url = untouched;
    if(simple::Url::parse(text, url))
        CheckParsed(url);
    else
        Check(url.scheme == untouched.scheme && url.host == untouched.host && url.port == untouched.port &&
              url.path == untouched.path && url.query == untouched.query &&
              url.fragment == untouched.fragment);
    return 0;
}
