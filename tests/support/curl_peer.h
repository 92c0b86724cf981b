#pragma once
// libcurl's easy handle as the HTTP clients' benchmark peer: one handle for every request, so it
// keeps its connection unless told to open a fresh one each time. It asks for keep-alive as our
// clients do (the server keeps a connection only when asked), reads in 512 KiB blocks, its fastest
// setting for long answers, and trusts the test PKI's CA.
#include "tests/support/test_pki.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace testing_support
{
struct CurlPeer
{
    CURL* handle = curl_easy_init();
    curl_slist* header = curl_slist_append(nullptr, "Connection: keep-alive");
    uint64_t received = 0; // body bytes of every answer so far

    explicit CurlPeer(const std::string& url, bool fresh = false)
    {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Consume);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(handle, CURLOPT_CAINFO, TestPki::Get().bundle_path.c_str());
        // Only that CA, as our clients trust: with the system's folder of roots as well, libcurl
        // reads and parses every file in it for each new connection (about 30 ms a handshake).
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, long(fresh));
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, long(fresh));
    }
    ~CurlPeer()
    {
        curl_easy_cleanup(handle);
        curl_slist_free_all(header);
    }
    CurlPeer(const CurlPeer&) = delete;
    CurlPeer& operator=(const CurlPeer&) = delete;

    // One GET of the URL, answered 200.
    bool Get()
    {
        long status = 0;
        return curl_easy_perform(handle) == CURLE_OK &&
               curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }

private:
    static size_t Consume(char*, size_t size, size_t count, void* total)
    {
        *static_cast<uint64_t*>(total) += size * count;
        return size * count;
    }
};
} // namespace testing_support
