/*
 * Lets a test start an episode straight from a JSON text and then watch the server from outside,
 * through sockets. ServerFixture opens the server and reads back its port, ServerTest::Start hands
 * it a built description, and the factory keeps the strategies it made so that a test can read
 * their counts. Request and Player block the test's thread until the answer is in, so the server
 * has to answer from another thread. Request takes the end of the connection as the end of the
 * answer, while Player keeps its connection and cuts each answer out of a running buffer.
 */
#pragma once
// A video server on 127.0.0.1 with strategies that record what they are asked, its own manager
// on a manual clock, and a plain HTTP client that sends one request per connection.
#include "Nubo/core/inet/http_response.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/fabric/manual_clock.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace evss_test
{
// Fetches nothing; its fixed answers, such as the type "Recording" and the external rate 7, turn
// up again in state.json, which shows that the server asked this strategy.
struct RecordingStrategy : jxq::StreamingDownloadStrategy
{
    using StreamingDownloadStrategy::StreamingDownloadStrategy;
    // Atomic because the server's threads may count while the test's thread reads.
    std::atomic<int> starts{0}, stops{0}, requests{0};

    void StrategyStart() override { starts++; }
    void StrategyStop() override { stops++; }
    void OnState(nlohmann::ordered_json& state) override { state["type"] = "Recording"; }
    uint64_t GetExternalDownloadRate() override { return 7; }
    bool OnVideoRequest(inet::HttpResponse& response, uint64_t total_size, int32_t episode,
                        const std::string& show_id) override
    {
        requests++;
        // A text takes the place of the video: episode 3 of show1 with 100 bytes gives
        // "show1/3/100", so the body itself proves which arguments arrived.
        std::string text = show_id + "/" + std::to_string(episode) + "/" + std::to_string(total_size);
        response.Send(text.data(), int(text.size()), "video/mp4", 0, false);
        return true;
    }
};

struct RecordingFactory : jxq::EvssStrategyFactory
{
    // Held while Create writes both maps; tests read them directly once Start has returned.
    std::mutex lock;
    std::map<std::string, std::shared_ptr<RecordingStrategy>> made; // by quality
    std::map<std::string, uint8_t> selections;

    std::shared_ptr<jxq::StreamingDownloadStrategy>
    Create(uint8_t selection, jxq::EmbeddedVideoStreamingServer& server, const std::string& quality) override
    {
        std::lock_guard<std::mutex> hold(lock);
        selections[quality] = selection;
        auto strategy = std::make_shared<RecordingStrategy>(server, quality);
        // The shared pointer kept here lets a test read the counts even after the server has let
        // the strategy go. A second strategy for the same quality replaces the first.
        made[quality] = strategy;
        return strategy;
    }
};

inline std::string AddressText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

struct Reply
{
    // Stays 0 when the connection failed or no complete header arrived, so it can't be mistaken
    // for an HTTP status.
    int status = 0;
    std::string headers;
    std::string body;
};

// One request with "Connection: close" to 127.0.0.1 (or the address, in network order); host null
// sends that address and the port.
inline Reply Request(uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body, const std::string& extra_headers = "",
                     const char* host = nullptr, uint32_t address = htonl(INADDR_LOOPBACK))
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    Reply reply;
    if(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)
    {
        close(fd);
        return reply;
    }
    // Content-Length follows extra_headers directly, so each extra header must bring its own
    // "\r\n".
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: " +
                          (host ? std::string(host) : AddressText(address) + ":" + std::to_string(port)) +
                          "\r\nConnection: close\r\n" + extra_headers +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test program.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    // Ends only when the server closes or recv fails, which is why the request asks for
    // "Connection: close".
    for(ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        all.append(buffer, size_t(n));
    close(fd);
    size_t end = all.find("\r\n\r\n");
    // Twelve characters are the least that hold a status: "HTTP/1.1 " takes 9 and the code 3, as
    // in "HTTP/1.1 200".
    if(all.size() < 12 || end == std::string::npos)
        return reply;
    reply.status = std::stoi(all.substr(9, 3));
    reply.headers = all.substr(0, end);
    reply.body = all.substr(end + 4);
    return reply;
}

// One kept-alive connection that reads answers framed by Content-Length.
class Player
{
public:
    explicit Player(uint16_t port) : _port(port)
    {
        _fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        timeval limit{RECEIVE_LIMIT_S, 0}; // a server that never answers fails the test, not hangs it
        // When the limit passes, recv returns -1, _Read returns false and Get gives back what it
        // has.
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~Player() { close(_fd); }
    static constexpr int RECEIVE_LIMIT_S = 60;
    bool connected = false;

    // The range of the episode's video ("" for none); a reply without status when the
    // connection ends first.
    Reply Get(const std::string& range, const std::string& video = "/episode/show1/3/video.mp4")
    {
        std::string request = "GET " + video + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_port) +
                              "\r\nConnection: Keep-Alive\r\n" +
                              (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
        send(_fd, request.data(), request.size(), MSG_NOSIGNAL);
        Reply reply;
        size_t end;
        // A header may come in pieces or together with body bytes, so the search runs again over
        // the whole buffer after each read.
        while((end = _buffered.find("\r\n\r\n")) == std::string::npos)
            if(!_Read())
                return reply;
        reply.status = std::stoi(_buffered.substr(9, 3));
        reply.headers = _buffered.substr(0, end);
        _buffered.erase(0, end + 4);
        size_t at = reply.headers.find("Content-Length: ");
        // The name and its separator are 16 characters long. Without the header the body counts as
        // empty.
        size_t length = at == std::string::npos ? 0 : std::stoul(reply.headers.substr(at + 16));
        // For an error answer only the body bytes that came along with the header are taken; Get
        // doesn't wait for more.
        if(reply.status >= 400)
            length = std::min(length, _buffered.size());
        while(_buffered.size() < length)
            if(!_Read())
                break;
        reply.body = _buffered.substr(0, length);
        // Erases just this body, so bytes of a following answer stay for the next Get.
        _buffered.erase(0, reply.body.size());
        return reply;
    }
    // True when the server closed the connection.
    bool Closed()
    {
        // A byte that does arrive is lost to Get, so call this after the expected answers have
        // been read.
        char byte;
        return recv(_fd, &byte, 1, 0) <= 0;
    }

private:
    int _fd;
    uint16_t _port;
    // Bytes received but not yet returned; they carry over from one Get to the next.
    std::string _buffered;

    bool _Read()
    {
        char buffer[8192];
        ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
        if(n <= 0)
            return false;
        _buffered.append(buffer, size_t(n));
        return true;
    }
};

// Qualities "HD" (10 chunks of 10 bytes) and "SD" (11 chunks, the first and the last 5 bytes),
// both also in two files, so the factory makes their strategies; English subtitles and markers.
inline const std::string FILES = "\"file\":[\"https://a/v.mp4\",\"https://b/v.mp4\"],";

inline std::string Description(const std::string& show_id = "show1", int number = 3)
{
    auto chunks = [](int n)
    {
        std::string list = "[";
        for(int i = 0; i < n; i++)
            list += std::string(i ? "," : "") +
                    "{\"k\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\",\"h\":"
                    "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"}";
        return list + "]";
    };
    // Only HD has a codec and only SD a first_chunk_size, so info.json tells the two apart after a
    // switch. The sizes must add up to total_size: SD has 5 + 9 * 10 + 5 = 100.
    return "{\"info\":{\"show_id\":\"" + show_id + "\",\"number\":" + std::to_string(number) +
           ",\"duration\":1000,\"markers\":{\"intro\":5},\"title\":\"T\",\"tags\":[\"a\"]},"
           "\"subtitles\":{\"en\":\"1\\n00:00:01,000 --> 00:00:02,000\\nHi\\n\"},"
           "\"video\":{\"HD\":{\"chunk_size\":10,\"total_size\":100,\"codec\":{\"v\":\"h264\"}," +
           FILES + "\"chunks\":" + chunks(10) +
           "},\"SD\":{\"first_chunk_size\":5,\"chunk_size\":10,\"total_size\":100," + FILES +
           "\"chunks\":" + chunks(11) + "}}}";
}

// A listening server whose multi-source strategies FACTORY makes.
template <typename FACTORY> class ServerFixture : public ::testing::Test
{
protected:
    // The order matters: the manager refers to the clock, and the server to the manager and the
    // factory. Members are destroyed in reverse, so the server goes first, while all it points to
    // still exists.
    fabric::ManualClock clock;
    jxq::EvssManager manager{clock};
    FACTORY factory;
    jxq::EmbeddedVideoStreamingServer server{nullptr, &manager, &factory};
    uint16_t port = 0;

    void SetUp() override
    {
        ASSERT_TRUE(server.Init(0));
        port = server.GetPort();
    }
};

class ServerTest : public ServerFixture<RecordingFactory>
{
protected:
    Reply Post(const std::string& target, const std::string& body = "", const std::string& headers = "",
               const char* host = nullptr)
    {
        return Request(port, "POST", target, body, headers, host);
    }
    Reply Get(const std::string& target) { return Request(port, "GET", target, ""); }
    // Skips the HTTP command and its fetch by passing the description as text. The show and number
    // stay "show1" and 3, so a description naming another episode tests the refusal.
    bool Start(const std::string& description = Description(), const std::string& suggested = "")
    {
        std::string answer;
        return server._VideoStart("https://host/show1/3/", "show1", 3, description, "", suggested, answer);
    }
};
} // namespace evss_test
