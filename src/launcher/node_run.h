#pragma once
// qmx::RunNode: the program's life: it prepares the data directory and the node identifier kept
// there, starts the network service core from the command line as a full network node (the
// options of node_options.h) with the probe tunnels on its console, waits for SIGINT, SIGTERM or
// the console's "quit", then stops the core and everything it started. It says what it does in
// the log: "[APP]: Node up ..." once the node runs, "[APP]: Node stopped" at the end.
//
// Threads: the main thread; the core's threads and the console's come and go inside.
// On failure: 1 after a line that says why the node did not start (the data directory cannot be
// made or written, no UDP port of the core's search is free); 0 after a stop.
#include "Nubo/core/os/command_line.h"
#include "src/launcher/signal_wait.h"

namespace qmx
{
// The UDP port of a node started without "port"; IPv6 takes the next one, and the core searches
// past ports that are taken.
constexpr int DEFAULT_PORT = 8050;

int RunNode(os::CommandLine& options, const SignalWait& signals);
} // namespace qmx
