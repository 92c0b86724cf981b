// Quorvel: the social node, run in the terminal. Options: see node_run.h and
// node_options.h.
#include "src/launcher/node_run.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A peer that goes away must not end the program through a write to its socket.
    std::signal(SIGPIPE, SIG_IGN);
    qmx::SignalWait signals; // before any thread starts, so that every thread inherits the block
    os::CommandLine options(argc, argv);
    return qmx::RunNode(options, signals);
}
