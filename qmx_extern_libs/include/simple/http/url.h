#pragma once
// simple::Url: an absolute URL taken apart into the texts the HTTPS client works with: the pool key
// (endpoint), the request target (path_to_resource) and the failure-cache key and log name
// (to_url). The split is exactly that of matching the whole text against
//     ([^:]+)://([^/:]+)(?::(\d+))?([^?#]*)(?:\?([^#]*))?(?:#(.*))?
// in ECMAScript grammar, so the host runs to the first "/" or ":" (a "?" or "#" before that stays
// in the host, user names are not split off, "[::1]" is not an address), the port is any run of
// digits, and a fragment holding CR or LF does not match. Nothing is decoded or validated beyond
// that.
//
// Threads: a Url is a plain value. On failure: parse answers false and leaves the Url unchanged.
#include <string>

namespace simple
{
struct Url
{
    std::string scheme;   // lower case
    std::string host;     // lower case, without the port
    std::string port;     // decimal text; "443" or "80" when the URL gave none
    std::string path;     // "/" when the URL gave none
    std::string query;    // after "?", up to "#"; may be empty
    std::string fragment; // after "#"; may be empty

    // False for a text that does not match, and for a scheme other than http or https given
    // without a port.
    static bool parse(const std::string& text, Url& url);

    // scheme://host:port, the port written also when the URL named none.
    std::string endpoint() const;
    // The path, then "?" and the query when there is one; never the fragment.
    std::string path_to_resource() const;
    // endpoint() followed by path_to_resource().
    std::string to_url() const;
    // The value of a request's Host field: the host, with ":" and the port unless the port is the
    // scheme's default (80 for http, 443 for https), so that a server that tells its sites apart
    // by Host finds the right one.
    std::string host_field() const;
    // Scheme, host and port equal byte for byte: a request can move between the two on one
    // connection.
    bool is_same_endpoint(const Url& other) const;
};
} // namespace simple
