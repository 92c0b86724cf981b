#pragma once
// osn::ReportConsul: tells a Consul agent that this instance's health check passes, for nodes run
// as services. Three command-line options configure it: "consul_server" (host[:port] of the agent,
// spoken to over HTTPS with its certificate verified), "consul_instance" (the service instance)
// and "consul_token", which names a file readable by its owner only that holds the agent's token,
// so the token never shows in process lists. The token travels only in the "X-Consul-Token"
// header and is never logged.
//
// Threads: any; the options are read once, at the first call.
// On failure: without all three options, or with a token file that is missing, empty or open to
// others (logged, without its content), nothing is ever sent; a failed report is dropped.
#include "Nubo/core/os/command_line.h"

#include <memory>
#include <optional>
#include <string>

namespace simple
{
class HttpContext;
}

namespace osn
{
struct ConsulCheck
{
    std::string url; // of the check's pass call
    std::string token;
};

// The check the options describe, or none.
std::optional<ConsulCheck> ConsulCheckFromCommandLine(const os::CommandLine& command_line);
// The PUT that reports the check as passing, ready to run.
std::shared_ptr<simple::HttpContext> ConsulPassRequest(const ConsulCheck& check);

// Sends the pass report of the process's command line, without waiting for the answer.
void ReportConsul();
} // namespace osn
