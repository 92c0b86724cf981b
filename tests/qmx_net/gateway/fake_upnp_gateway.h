#pragma once
// fakegw::FakeUPnpGateway: a small UPnP Internet gateway for tests, answering what the UPnP client
// asks in the cases a real gateway daemon here cannot show: IPv6, firewall pinholes, and error 718
// for a client's own mapping. It answers SSDP searches on port 1900 (IPv4 239.255.255.250 or IPv6
// ff02::c on the given interface), serves its device description over HTTP and answers the SOAP
// actions GetExternalIPAddress, AddPortMapping, GetSpecificPortMappingEntry, DeletePortMapping,
// GetGenericPortMappingEntry, GetFirewallStatus and AddPinhole. Every action it answered is kept.
// It can also answer as a hostile gateway would: its description, or its SOAP answers, flood
// (100 MB, as their Content-Length says) or trickle (a byte every 100 ms, never ending).
//
// Its sockets belong to the network namespace of the thread that calls Start; it serves them on a
// thread of its own.
//
// Threads: Start and Stop from one thread; Actions and the settings from any.
// On failure: Start answers false when a socket cannot be made; malformed requests are closed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakegw
{
class FakeUPnpGateway
{
public:
    enum class Answering
    {
        NORMALLY,
        FLOODING,
        TRICKLING,
    };
    static constexpr uint64_t FLOOD_BYTES = 100u << 20;
    static constexpr int TRICKLE_PAUSE_MS = 100;

    struct Action
    {
        std::string name;                        // "AddPortMapping", ...
        std::map<std::string, std::string> args; // "NewExternalPort" -> "40000", ...
    };

    // The address it serves on ("10.88.0.1" or "fd88::1") and, for IPv6, the interface whose
    // link it answers searches on.
    FakeUPnpGateway(std::string address, std::string interface_name = "");
    ~FakeUPnpGateway();

    bool Start();
    void Stop();

    std::string external_ip = "1.2.3.4";
    // AddPortMapping answers this UPnP error (0: success); GetSpecificPortMappingEntry reports the
    // client and internal port of the first AddPortMapping asked for that external port.
    std::atomic<int> add_port_mapping_error{0};

    // How the description (a GET) and the SOAP answers (a POST) are given.
    std::atomic<Answering> description{Answering::NORMALLY}, soap{Answering::NORMALLY};
    // The bytes of hostile answers sent so far.
    uint64_t HostileBytesSent() const { return _hostile_bytes; }
    // True once a trickle has begun, within the limit.
    bool AwaitTrickle(std::chrono::milliseconds limit);

    // The device type its search answers name (an Internet gateway device until set).
    void SetSearchTarget(const std::string& type);

    std::vector<Action> Actions();
    std::vector<Action> Actions(const std::string& name);

private:
    std::string _address, _interface;
    bool _ipv6;
    int _ssdp = -1, _http = -1, _wake[2] = {-1, -1};
    uint16_t _http_port = 0;
    std::thread _thread;
    std::mutex _lock;
    std::vector<Action> _actions;
    std::string _search_target;
    std::atomic<uint64_t> _hostile_bytes{0};
    std::condition_variable _trickling;
    int _trickles = 0; // under _lock

    bool _OpenSsdp();
    bool _OpenHttp();
    void _Serve();
    void _AnswerSearch();
    void _AnswerHttp(int connection);
    void _AnswerHostile(int connection, Answering how);
    // Sends all unless the gateway stops or the client goes first.
    bool _SendUnlessStopped(int connection, const std::string& data);
    std::string _Soap(const Action& action, int& status);
    std::string _Location() const;
};
} // namespace fakegw
