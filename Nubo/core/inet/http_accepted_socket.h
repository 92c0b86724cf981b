#pragma once
// inet::HttpAcceptedSocket: one connection accepted by the embedded HTTP server. It is held by
// shared ownership: the queue item, the response that serves it and any handler that keeps a copy
// share one object, and the last owner's release closes it.
//
// Threads: Close, Shutdown, TakeDescriptor and AttachDescriptor may be called from any thread;
// whichever threads call Close, exactly one of them closes the descriptor. Sends from two threads
// are not ordered.
// On failure: a send to a client that is gone (broken pipe, reset, aborted) closes the connection.
#include "Nubo/core/inet/socket.h"
#include "Nubo/core/os/critical_section.h"

#include <atomic>
#include <cstddef>

namespace inet
{
class HttpAcceptedSocket : public Socket
{
    std::atomic<bool> _closed{false};
    os::CriticalSection _taking; // guards every change of the descriptor

public:
    explicit HttpAcceptedSocket(int descriptor) : Socket(descriptor) {}
    ~HttpAcceptedSocket() override { Close(); }

    void Close() override;
    // Ends the connection in both directions without closing the descriptor, so a thread blocked
    // in a receive on it wakes up (a close from another thread would not wake it).
    void Shutdown();
    // Hands the descriptor to the caller, who owns it from now on; -1 when there is none.
    int TakeDescriptor();
    // Takes a descriptor over in place of the current one, which is neither closed nor returned;
    // false once the connection has been closed.
    bool AttachDescriptor(int descriptor);
    // Header and body in one system call; true only when every byte went out. A partial send is
    // not retried.
    bool SendGather(const void* head, size_t head_length, const void* body, size_t body_length);
};
} // namespace inet
