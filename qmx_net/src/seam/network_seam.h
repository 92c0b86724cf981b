#pragma once
// jxq::NetworkSeam: everything the network service core and its modules take from the world,
// given to the core at construction: the clock, the pseudo-random generator, the interface
// source, the datagram transport, the Internet gateways and the console. jxq::SystemSeam holds the
// machine's own; the test fabric (tests/qmx_net/fabric/fabric.h) gives each of its cores a seam
// onto the fabric.
//
// With stepped_ticking the core runs no ticking thread: its owner calls
// NetworkServiceCore::_TickingStep, which does one pass of the tick loop (what follows each 50 ms
// sleep), on the owner's thread.
//
// Threads: the parts are called from the core's threads and its callers' at once; each part says
// how it takes that.
// On failure: as each part says. The parts must outlive every core and module that uses them.
#include "qmx_net/src/nat_gateway.h"
#include "qmx_net/src/seam/datagram_transport.h"
#include "qmx_net/src/seam/interface_source.h"
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_net/src/seam/network_random.h"

namespace jxq
{
class ConsoleIo;

struct NetworkSeam
{
    NetworkClock* clock;
    NetworkRandom* random;
    InterfaceSource* interfaces;
    DatagramTransport* transport;
    bool stepped_ticking = false;
    // The Internet gateways that NAT detection asks; null: UPnP on the machine's network.
    NatGatewaySource* gateways = nullptr;
    // The local API's console; null for standard input and the log.
    ConsoleIo* console = nullptr;
};

class SystemSeam
{
public:
    SystemSeam() : _random(NetworkRandom::System()) {}
    NetworkSeam Get() { return {&_clock, &_random, &_interfaces, &_transport}; }

private:
    SystemClock _clock;
    NetworkRandom _random;
    SystemInterfaces _interfaces;
    SystemTransport _transport;
};
} // namespace jxq
