#pragma once
// One request thread of inet::TinyHttpd with its parser.
#include "Nubo/core/inet/tiny_httpd_response.h"
#include "Nubo/core/os/thread.h"

namespace inet
{
struct TinyHttpd::_RequestWorker
{
    os::Thread thread;
    _Response response;
    uint32_t shard = 0; // of the ready set, where the thread waits
};
} // namespace inet
