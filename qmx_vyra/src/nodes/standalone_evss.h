#pragma once
// The standalone video server's C interface: a host that wants only the local video server starts
// the node from a JSON configuration, then creates, describes and destroys video servers.
//
// A server is named by a handle, a key of the interface's table of live servers (never an
// address): a handle that names no live server of this interface is ignored or answered empty.
//
// Threads: standalone_evss_initialize under the process lock; the others take the table's lock,
// so create, info and destroy may meet on any threads.
// On failure: initialize answers false for text that is not a JSON object or lacks "res_path" or
// "data_path", and when the core or the node does not start; create answers the empty text for
// bad parameters and "0" when no server could listen.
#include "qmx_vyra/src/nodes/lib_api.h"

extern "C"
{
    // {"res_path": "...", "data_path": "..."}: the node with its stores under data_path.
    bool standalone_evss_initialize(const osn_cstr* config);
    // Stops the network core; the node and core stay allocated.
    void standalone_evss_shutdown();
    // osn_version's text, "," and osn_build_info's; static, the same text on every call.
    osn_cstr standalone_evss_version();
    // {"addr": "dotted address or host name, empty for 127.0.0.1", "port": 0 to 65535, 0 for the
    // "evss_port" option or any free port}: the new server's handle in decimal, for the caller to
    // free.
    osn_cstr standalone_evss_create(const osn_cstr* params);
    // Always true.
    bool standalone_evss_destory(const osn_cstr* handle);
    // {"binded_address":"a.b.c.d:port","end_point":"/episode","listen_port":port}, for the caller
    // to free; empty for a handle that names no live server.
    osn_cstr standalone_evss_info(const osn_cstr* handle);
}
