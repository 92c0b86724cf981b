#pragma once
// The cloud's "msg" path for the hourly package tests: a local HTTPS service (TlsFront on
// 127.0.0.1, trusted through TestPki) that keeps each multipart post's parts, answers posts with
// the statuses the test queues (200 once the queue is empty), and answers "/msg/from/.../to/..."
// with the body the test set for that range. It holds back the ranges, or the posts, the test
// asks it to until the test releases them, or until it goes.
#include "tests/qmx_net/src/mrc/https_request.h"
#include "tests/qmx_net/src/mrc/service_trust.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_front.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mrc_test
{
class FakeMsgService
{
public:
    // One multipart post: part name to its file name and content.
    struct Post
    {
        std::map<std::string, std::pair<std::string, std::string>> parts;
    };

    FakeMsgService()
        : _front(testing_support::TestPki::Get().good, [this](testing_support::TlsStream& s) { _Serve(s); })
    {
    }
    ~FakeMsgService() { ReleaseHeld(); }
    uint16_t Port() const { return _front.Port(); }

    void QueuePostStatus(int status)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _post_statuses.push_back(status);
    }
    // The body answered for "/msg/from/<from>/to/<to>"; others get 404.
    void SetRange(int64_t from, int64_t to, const std::string& body)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _ranges[_Target(from, to)] = body;
    }
    void HoldRange(int64_t from, int64_t to)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _held.insert(_Target(from, to));
    }
    // Posts are kept, then wait for the release before they are answered.
    void HoldPosts()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _hold_posts = true;
    }
    void ReleaseHeld()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _held.clear();
        _hold_posts = false;
        _changed.notify_all();
    }
    std::vector<Post> Posts()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _posts;
    }
    std::vector<std::string> Gets()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _gets;
    }
    void WaitForGets(size_t n)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _gets.size() >= n; });
    }
    void WaitForPosts(size_t n)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _posts.size() >= n; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::deque<int> _post_statuses;
    std::map<std::string, std::string> _ranges;
    std::set<std::string> _held;
    bool _hold_posts = false;
    std::vector<Post> _posts;
    std::vector<std::string> _gets;
    // Last, so that it stops serving before the state its handler uses goes.
    testing_support::TlsFront _front;

    static std::string _Target(int64_t from, int64_t to)
    {
        return "/msg/from/" + std::to_string(from) + "/to/" + std::to_string(to);
    }
    void _Answer(testing_support::TlsStream& s, int status, const std::string& body)
    {
        s.Write("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Failed") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                body);
    }
    void _Serve(testing_support::TlsStream& s)
    {
        HttpsRequest request;
        if(!request.Read(s))
            return;
        std::unique_lock<std::mutex> hold(_lock);
        if(request.Is("POST") && request.target == "/msg")
        {
            Post& post = _posts.emplace_back();
            for(HttpsRequest::Part& part : request.Parts())
                post.parts[part.name] = {std::move(part.filename), std::move(part.content)};
            _changed.notify_all();
            _changed.wait(hold, [&] { return !_hold_posts; });
            const int status = _post_statuses.empty() ? 200 : _post_statuses.front();
            if(!_post_statuses.empty())
                _post_statuses.pop_front();
            hold.unlock();
            return _Answer(s, status, "");
        }
        _gets.push_back(request.target);
        _changed.notify_all();
        _changed.wait(hold, [&] { return !_held.count(request.target); });
        const auto range = _ranges.find(request.target);
        const bool found = range != _ranges.end();
        const std::string answer = found ? range->second : "";
        hold.unlock();
        _Answer(s, found ? 200 : 404, answer);
    }
};
} // namespace mrc_test
