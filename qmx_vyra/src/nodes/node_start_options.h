#pragma once
// What osn_init reads from the command line to start the network core: the UDP port, the node's
// name and the core's start flags. Random digits and letters come from a multiply-with-carry
// generator seeded with the wall clock.
//
//   "port"    decimal; each non-digit character becomes a random digit; 0 (the core's default)
//             when absent or empty
//   "node"    the name; when absent or empty six random characters (digits and a to y, each letter
//             upper or lower case). Present at all, it also drops LAN discovery and NAT detection
//   "genesis" this node founds the network clock
//   "con"     the core's local API with its console ("=>"), where "net", "mlt" and "osn" answer
//
// Threads: pure functions of their arguments, but for the generator each caller holds.
// On failure: nothing fails.
#include "Nubo/core/os/command_line.h"
#include "qmx_net/src/dht/mwc_generator.h"

#include <cstdint>
#include <string>

namespace osn
{
uint32_t StartPort(const os::CommandLine& options, jxq::_details::MwcGenerator& random);
std::string StartNodeName(const os::CommandLine& options, jxq::_details::MwcGenerator& random);
// 0x10FF, 0xFB with "node"; plus 0x10000 with "genesis", 0x20000 for a service start and 0x6000
// with "con".
uint32_t StartFlags(const os::CommandLine& options, bool service);
} // namespace osn
