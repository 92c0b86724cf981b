#pragma once
// qmx::RunNode: the program's life: it prepares its folders, starts the social node (osn_init,
// which starts the network service core under it) with the probe tunnels on its console, waits
// for SIGINT, SIGTERM or the console's "quit", then ends the node (osn_term) and everything it
// started. It says what it does in the log: "[APP]: Node up ..." once the node runs, "[APP]: Node
// stopped" at the end.
//
// Folders: "box" (default: "Quorvel" under the XDG data folder) holds "data" (the node's data
// directory, or "datadir" when given), "temp" (its cache, where the DHT keeps "bootstrap.nodes")
// and "download". The node's resources lie in "../Resources/" beside the program's folder.
//
// Threads: the main thread; the node's threads and the console's come and go inside.
// On failure: 1 after a line that says why the node did not start (a folder cannot be made or
// written, no UDP port of the core's search is free, the node's stores cannot be opened); 0 after
// a stop.
#include "Nubo/core/os/command_line.h"
#include "src/launcher/signal_wait.h"

namespace qmx
{
int RunNode(os::CommandLine& options, const SignalWait& signals);
} // namespace qmx
