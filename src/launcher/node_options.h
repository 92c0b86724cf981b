#pragma once
// qmx::AddNodeOptions: the options of the network core's command-line start for a full network
// node, from the options the user gave. Every node runs the DHT, the network clock, NAT
// detection with UPnP, LAN discovery, swarm broadcast, relaying for other nodes and tunnels
// ("dht", "gnt", "nat", "lsm", "smb", "pbc", "mlt"); "node" takes LAN discovery and UPnP out of
// that set and names the node, as it does for the social node. The console ("con") joins the set
// when standard input is a terminal; given on the command line it reads standard input whatever
// that is. Module options the user gives are kept, so they add to the set.
//
// Threads: a pure function of its arguments.
// On failure: nothing fails; options it does not know pass to the core unchanged.
#include "Nubo/core/os/command_line.h"

namespace qmx
{
void AddNodeOptions(os::CommandLine& options, bool input_is_terminal);
} // namespace qmx
