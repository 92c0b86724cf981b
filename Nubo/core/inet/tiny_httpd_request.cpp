// The request threads: take a connection with bytes to read, read one request, hand it to its
// endpoint, and leave a kept-alive connection in the ready set until its next request.
#include "Nubo/core/inet/http_silence.h"
#include "Nubo/core/inet/tiny_httpd.h"
#include "Nubo/core/inet/tiny_httpd_worker.h"
#include "Nubo/core/os/sleep.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace inet
{
namespace
{
constexpr uint32_t DROP_PAUSE_MS = 50;

// "/episode/12/v.mp4" gives "/episode", "/" and "//x" give "/", "/favicon.ico" gives itself.
rt::String_Ref EndpointKey(const rt::String_Ref& path)
{
    uint64_t length = path.GetLength();
    if(length >= 2 && path[1] == '/')
        return rt::String_Ref("/", 1);
    const char* slash =
        length > 1 ? static_cast<const char*>(std::memchr(path.Begin() + 1, '/', length - 1)) : nullptr;
    return rt::String_Ref(path.Begin(), slash ? slash : path.End());
}
} // namespace

void TinyHttpd::_request_handling_thread(_RequestWorker& worker)
{
    std::shared_ptr<HttpConnectionQueue> queue = _queue;
    while(!_stopping.load())
    {
        IncomingConnection item;
        if(_ready.Next(*queue, item, HTTP_SILENCE_CHECK_MS))
            _Serve(worker, item);
    }
}

void TinyHttpd::_Serve(_RequestWorker& worker, IncomingConnection& item)
{
    _Response& response = worker.response;
    response.Begin(item);
    if(item.connection->GetHandle() == -1)
    {
        response.Clear();
        item.connection.reset();
        return _DropAfterError();
    }
    if(!_ReadRequest(worker, item))
        return;
    _Dispatch(response);
    bool keep = response.IsKeepAliveGranted() && response.HoldsOpenConnection();
    response.Clear();
    if(keep)
        _ready.Park(std::move(item));
}

bool TinyHttpd::_ReadRequest(_RequestWorker& worker, IncomingConnection& item)
{
    _Response& response = worker.response;
    const int fd = item.connection->GetHandle();
    uint32_t room;
    char* at = response.GetRecvRoom(room);
    ssize_t got = recv(fd, at, room, MSG_DONTWAIT);
    if(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
        // Nothing to read yet: the connection waits for its request off this thread.
        response.Clear();
        _ready.Park(std::move(item));
        return false;
    }

    bool complete;
    {
        _RequestWorker::Waiting waiting(worker, item.connection);
        complete = got > 0 && _ReceiveRest(fd, response, uint32_t(got));
    }
    if(complete)
        return true;
    response.Clear();
    item.connection.reset();
    _DropAfterError();
    return false;
}

bool TinyHttpd::_ReceiveRest(int fd, _Response& response, uint32_t got)
{
    for(;;)
    {
        int parsed = response.OnBytesReceived(got);
        if(parsed != _Response::NEED_MORE)
            return parsed == _Response::COMPLETE;
        // The rest of a request: wait for it, looking at the clock and the stop flag in between.
        uint64_t last_heard = HttpSilenceClock();
        ssize_t more = -1;
        while(more < 0 && !_stopping.load() && HttpSilenceClock() - last_heard < HTTP_SILENCE_LIMIT_MS)
        {
            pollfd watch = {fd, POLLIN, 0};
            if(poll(&watch, 1, HTTP_SILENCE_CHECK_MS) <= 0)
                continue;
            uint32_t room;
            char* at = response.GetRecvRoom(room);
            more = recv(fd, at, room, MSG_DONTWAIT);
            if(more < 0 && errno != EAGAIN && errno != EINTR)
                return false;
        }
        if(more <= 0)
            return false; // closed by the client, silent too long, or the server stops
        got = uint32_t(more);
    }
}

void TinyHttpd::_Dispatch(_Response& response)
{
    const bool restricted = _restricted.load();
    if(restricted && _active_requests.fetch_add(1) + 1 >= int32_t(_concurrency))
    {
        _active_requests.fetch_sub(1);
        return response.SendHttpError(503);
    }
    HttpEndpoint* endpoint = nullptr;
    {
        os::ThreadSafeMutable<EndpointMap>::Snapshot map(_endpoints);
        auto found = map->find(EndpointKey(response.GetPath()));
        if(found == map->end())
            found = map->find(rt::String_Ref("/", 1));
        if(found != map->end())
            endpoint = found->second;
    }
    if(!endpoint)
        response.SendHttpError(404);
    else if(!endpoint->handler(&response, endpoint))
        response.SendHttpError(501);
    if(restricted)
        _active_requests.fetch_sub(1);
}

// Every dropped connection costs its request thread a pause, which slows a client that keeps
// sending garbage.
void TinyHttpd::_DropAfterError() { os::Sleep(DROP_PAUSE_MS); }
} // namespace inet
