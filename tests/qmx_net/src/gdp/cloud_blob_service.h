#pragma once
// gdp_test::CloudBlobService: the cloud blob service as the cloud client's tests meet it: an
// embedded HTTP server behind a TLS front whose certificate the test PKI issued for "localhost"
// and "127.0.0.1", so those two names act as two service hosts of one process.
//
// It keeps blobs in memory under their request paths and serves them whole or from a "Range:
// bytes=N-" offset, with extra header lines (such as "X-Meta"); answers the existence check from
// its table of unique keys (absent keys count 0); takes uploads (multipart "meta_data" and
// "file") and answers {"gdp_hash": ...}; lists unconfirmed keys. Scripted answers per path come
// first, one per request: a status with header lines and body, or a dropped connection. A host
// can be made to fail every request with 503. Every request is recorded.
//
// Threads: requests are served on the server's threads; every member takes the one lock, and
// WaitForRequests wakes on each request served.
#include "simple/json.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_front.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace gdp_test
{
class CloudBlobService
{
public:
    struct Answer
    {
        int status = 200;
        std::string headers; // whole lines, each ending in CR LF
        std::string body;
        bool drop = false; // close the connection without a word
        bool hold = false; // answer only once Release is called
    };
    struct Seen
    {
        std::string method, host, path, query, range, body;
    };

    CloudBlobService();
    ~CloudBlobService();

    uint16_t Port() const { return _tls->Port(); }
    // A configuration of the service with the given hosts (default: localhost then 127.0.0.1).
    std::string Config(const std::vector<std::string>& hosts = {"localhost", "127.0.0.1"}) const;
    std::string Url(const std::string& host, const std::string& path) const;

    void PutBlob(const std::string& path, std::string bytes, std::string headers = {});
    // Served for every GET of a path that holds no blob.
    void PutAnyBlob(std::string bytes);
    void SetHeld(const std::string& unique_key, int64_t number);
    void Script(const std::string& path, Answer answer);
    void FailHost(const std::string& host, bool fail);
    void SetUnconfirmed(std::string body);
    // Lets every held answer go, now and from now on.
    void Release();

    std::vector<Seen> Requests() const;
    std::vector<Seen> Requests(const std::string& path) const;
    // Waits until at least count requests were served; false after the time limit.
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The uploads taken: the meta_data text and the file part of each, in order.
    std::vector<std::pair<std::string, std::string>> Uploads() const;

private:
    mutable std::mutex _lock;
    mutable std::condition_variable _served;
    std::map<std::string, std::pair<std::string, std::string>> _blobs; // path -> body, header lines
    std::map<std::string, int64_t> _held;
    std::string _any_blob;
    bool _any = false;
    std::map<std::string, std::deque<Answer>> _script;
    std::set<std::string> _failing;
    bool _released = false;
    std::string _unconfirmed = R"({"list":[]})";
    std::vector<Seen> _seen;
    std::vector<std::pair<std::string, std::string>> _uploads;
    testing_support::LocalHttpServer _http;
    std::unique_ptr<testing_support::TlsFront> _tls;

    bool _Serve(inet::HttpResponse& r);
    Answer _Answer(const Seen& seen);
    Answer _Check(const std::string& body);
    Answer _Upload(const std::string& body);
    Answer _Blob(const Seen& seen);
};
} // namespace gdp_test

namespace gdp_test
{
namespace _service
{
inline std::string Reason(int status)
{
    switch(status)
    {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The content of the multipart part named name, or empty.
inline std::string Part(const std::string& body, const std::string& name)
{
    size_t at = body.find("name=\"" + name + "\"");
    if(at == std::string::npos)
        return {};
    const size_t start = body.find("\r\n\r\n", at);
    const size_t boundary_end = body.find("\r\n");
    if(start == std::string::npos || boundary_end == std::string::npos)
        return {};
    const std::string boundary = "\r\n" + body.substr(0, boundary_end);
    const size_t end = body.find(boundary, start + 4);
    return end == std::string::npos ? std::string() : body.substr(start + 4, end - start - 4);
}

inline std::string HostOf(const std::string& field) { return field.substr(0, field.find(':')); }
} // namespace _service

inline CloudBlobService::CloudBlobService()
{
    if(!_http.Started())
        throw std::runtime_error("the stand-in service cannot listen");
    _http.Handle("/", [this](inet::HttpResponse& r, const inet::HttpEndpoint&) { return _Serve(r); });
    _tls = std::make_unique<testing_support::TlsFront>(testing_support::TestPki::Get().good, _http.Port());
}

inline CloudBlobService::~CloudBlobService()
{
    Release();
    _tls.reset();
    _http.server.Stop();
}

inline std::string CloudBlobService::Config(const std::vector<std::string>& hosts) const
{
    nlohmann::json config = {{"Protocol", "https"}, {"SvcPort", Port()}, {"HvPath", "/hv"},
                             {"KvPath", "/kv"},     {"SvcHost", hosts},  {"HttpVersion", 11}};
    return config.dump();
}

inline std::string CloudBlobService::Url(const std::string& host, const std::string& path) const
{
    return "https://" + host + ":" + std::to_string(Port()) + path;
}

inline void CloudBlobService::PutBlob(const std::string& path, std::string bytes, std::string headers)
{
    std::lock_guard<std::mutex> hold(_lock);
    _blobs[path] = {std::move(bytes), std::move(headers)};
}

inline void CloudBlobService::PutAnyBlob(std::string bytes)
{
    std::lock_guard<std::mutex> hold(_lock);
    _any_blob = std::move(bytes);
    _any = true;
}

inline void CloudBlobService::SetHeld(const std::string& unique_key, int64_t number)
{
    std::lock_guard<std::mutex> hold(_lock);
    _held[unique_key] = number;
}

inline void CloudBlobService::Script(const std::string& path, Answer answer)
{
    std::lock_guard<std::mutex> hold(_lock);
    _script[path].push_back(std::move(answer));
}

inline void CloudBlobService::FailHost(const std::string& host, bool fail)
{
    std::lock_guard<std::mutex> hold(_lock);
    if(fail)
        _failing.insert(host);
    else
        _failing.erase(host);
}

inline void CloudBlobService::SetUnconfirmed(std::string body)
{
    std::lock_guard<std::mutex> hold(_lock);
    _unconfirmed = std::move(body);
}

inline void CloudBlobService::Release()
{
    std::lock_guard<std::mutex> hold(_lock);
    _released = true;
    _served.notify_all();
}

inline std::vector<CloudBlobService::Seen> CloudBlobService::Requests() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _seen;
}

inline std::vector<CloudBlobService::Seen> CloudBlobService::Requests(const std::string& path) const
{
    std::vector<Seen> out;
    for(Seen& s : Requests())
        if(s.path == path)
            out.push_back(std::move(s));
    return out;
}

inline bool CloudBlobService::WaitForRequests(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> hold(_lock);
    return _served.wait_for(hold, limit, [&] { return _seen.size() >= count; });
}

inline std::vector<std::pair<std::string, std::string>> CloudBlobService::Uploads() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _uploads;
}

inline bool CloudBlobService::_Serve(inet::HttpResponse& r)
{
    Seen seen{
        std::string(r.GetMethod().Begin(), r.GetMethod().GetLength()),
        _service::HostOf(
            std::string(r.GetHeaderField("Host:").Begin(), r.GetHeaderField("Host:").GetLength())),
        std::string(r.GetPath().Begin(), r.GetPath().GetLength()),
        std::string(r.GetQuery().Begin(), r.GetQuery().GetLength()),
        std::string(r.GetHeaderField("Range: bytes=").Begin(), r.GetHeaderField("Range: bytes=").GetLength()),
        std::string(r.GetBody().Begin(), r.GetBody().GetLength())};
    Answer answer;
    {
        std::unique_lock<std::mutex> hold(_lock);
        answer = _Answer(seen);
        _seen.push_back(seen);
        _served.notify_all();
        if(answer.hold)
            _served.wait(hold, [this] { return _released; });
    }
    if(answer.drop)
    {
        const int fd = r.TakeOver();
        if(fd >= 0)
            ::close(fd);
    }
    else
    {
        const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                                 _service::Reason(answer.status) +
                                 "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                 "\r\nConnection: close\r\n" + answer.headers + "\r\n";
        r._Send(head.data(), int(head.size()));
        if(!answer.body.empty())
            r._Send(answer.body.data(), int(answer.body.size()));
    }
    return true;
}

inline CloudBlobService::Answer CloudBlobService::_Answer(const Seen& seen)
{
    if(_failing.count(seen.host))
        return {503, "", "", false};
    auto scripted = _script.find(seen.path);
    if(scripted != _script.end() && !scripted->second.empty())
    {
        Answer a = std::move(scripted->second.front());
        scripted->second.pop_front();
        return a;
    }
    if(seen.method == "POST" && seen.path == "/stat/v1")
        return _Check(seen.body);
    if(seen.method == "POST" && (seen.path == "/hv" || seen.path == "/kv"))
        return _Upload(seen.body);
    if(seen.path == "/kv/unconfirmed")
        return {200, "", _unconfirmed, false};
    return _Blob(seen);
}

inline CloudBlobService::Answer CloudBlobService::_Check(const std::string& body)
{
    simple::json asked(_service::Part(body, "check_keys"));
    nlohmann::json reply = nlohmann::json::object();
    if(asked.is_object())
        for(const auto& [list, keys] : asked.items())
            for(const auto& key : keys)
            {
                auto held = _held.find(key.get<std::string>());
                reply[list][key.get<std::string>()] = held == _held.end() ? 0 : held->second;
            }
    return {200, "", reply.dump(), false};
}

inline CloudBlobService::Answer CloudBlobService::_Upload(const std::string& body)
{
    const std::string meta = _service::Part(body, "meta_data");
    _uploads.emplace_back(meta, _service::Part(body, "file"));
    simple::json parsed(meta);
    std::string hash;
    parsed.get_kv("gdp_hash", hash);
    return {200, "", nlohmann::json{{"gdp_hash", hash}}.dump(), false};
}

inline CloudBlobService::Answer CloudBlobService::_Blob(const Seen& seen)
{
    auto blob = _blobs.find(seen.path);
    if(blob == _blobs.end() && _any && seen.range.empty())
        return {200, "", _any_blob, false};
    if(blob == _blobs.end())
        return {404, "", "", false};
    const std::string& bytes = blob->second.first;
    if(seen.range.empty())
        return {200, blob->second.second, bytes, false};
    const size_t from = std::stoul(seen.range);
    if(from >= bytes.size())
        return {416, "", "", false};
    const std::string range = "Content-Range: bytes " + std::to_string(from) + "-" +
                              std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) + "\r\n";
    return {206, blob->second.second + range, bytes.substr(from), false};
}
} // namespace gdp_test
