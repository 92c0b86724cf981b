// The request threads: take a connection with bytes to read, read what has come of its request,
// hand a whole request to its endpoint, and leave the connection in the ready set whenever it has
// to wait for more: for the rest of a request, or for the next one after a kept-alive answer.
#include "Nubo/core/inet/http_silence.h"
#include "Nubo/core/inet/tiny_httpd.h"
#include "Nubo/core/inet/tiny_httpd_worker.h"
#include "Nubo/core/os/sleep.h"

#include <cerrno>
#include <cstring>

namespace inet
{
namespace
{
constexpr uint32_t DROP_PAUSE_MS = 50;
// What _ReadRequest answers besides the parser's verdicts: the client closed, or the socket failed.
constexpr int CLOSED = -100;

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
        if(_ready.Next(*queue, item, HTTP_SILENCE_CHECK_MS, worker.shard))
            _Serve(worker, item);
    }
}

void TinyHttpd::_Serve(_RequestWorker& worker, IncomingConnection& item)
{
    _Response& response = worker.response;
    response.Begin(item);
    int verdict = _ReadRequest(*item.connection, response);
    // Request after request while the client keeps the connection and has sent them.
    while(verdict == _Response::COMPLETE)
    {
        _Dispatch(response);
        if(!response.IsKeepAliveGranted() || !response.HoldsOpenConnection())
            return response.Clear();
        verdict = response.NextHeldRequest();
        // With nothing held, the next request has most likely not come yet: the ready set tells
        // when it does, which spares a receive that would find nothing.
        if(verdict == _Response::NEED_MORE && response.HoldsBytes())
            verdict = _ReadRequest(*item.connection, response);
    }
    if(verdict == _Response::NEED_MORE && !response.IsHeaderOverdue(HttpSilenceClock()))
    {
        // The rest waits off this thread, and goes on with whichever thread sees it first; the
        // thread keeps its buffer when there is nothing to carry.
        if(response.HoldsBytes())
            item.pending = response.TakeRequestBytes();
        response.Clear();
        return _ready.Park(std::move(item), worker.shard);
    }
    if(verdict == _Response::BAD_FRAMING)
        response.SendHttpError(400);
    bool garbage = verdict != _Response::NEED_MORE && verdict != _Response::BAD_FRAMING;
    response.Clear();
    item.connection.reset();
    if(garbage)
        _DropAfterError();
}

int TinyHttpd::_ReadRequest(HttpAcceptedSocket& connection, _Response& response)
{
    // A handler may have attached another descriptor.
    const int fd = connection.GetHandle();
    if(fd == -1)
        return CLOSED;
    for(;;)
    {
        uint32_t room;
        char* at = response.GetRecvRoom(room);
        ssize_t got = recv(fd, at, room, MSG_DONTWAIT);
        if(got > 0)
        {
            if(int verdict = response.OnBytesReceived(uint32_t(got)); verdict != _Response::NEED_MORE)
                return verdict;
            continue; // more may have come meanwhile
        }
        if(got < 0 && errno == EINTR)
            continue;
        if(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return _Response::NEED_MORE;
        return CLOSED;
    }
}

void TinyHttpd::_Dispatch(_Response& response)
{
    if(!_Admit(response))
        return;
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
    else
    {
        _handling++;
        bool served = endpoint->handler(&response, endpoint);
        _handling--;
        if(!served)
            response.SendHttpError(501);
    }
    if(restricted)
        _active_requests.fetch_sub(1);
}

// Every connection dropped for garbage, or whose client left in the middle of a request, costs its
// request thread a pause, which slows a client that keeps sending garbage.
void TinyHttpd::_DropAfterError() { os::Sleep(DROP_PAUSE_MS); }
} // namespace inet
