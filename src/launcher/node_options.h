#pragma once
// qmx::AddNodeOptions: what the program adds to the user's options before the social node reads
// them: the console ("con") when standard input is a terminal (given on the command line it reads
// standard input whatever that is), and the UDP port 8050 when none is given. The node itself
// chooses its modules: every one for a full node, without LAN discovery and UPnP with "node".
//
// Threads: a pure function of its arguments.
// On failure: nothing fails; options it does not know stay for the node.
#include "Nubo/core/os/command_line.h"

namespace qmx
{
// The UDP port of a node started without "port"; IPv6 takes the next one, and the core searches
// past ports that are taken.
constexpr int DEFAULT_PORT = 8050;

void AddNodeOptions(os::CommandLine& options, bool input_is_terminal);
} // namespace qmx
