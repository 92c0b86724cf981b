#pragma once
// The C calls reach this node while the test runs, as they reach the started node of osn_init.
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace vyra_testing
{
struct PublishedNode
{
    explicit PublishedNode(osn::QuorvelFullNode& node) { osn::g_pQuorvelNode.store(&node); }
    ~PublishedNode() { osn::g_pQuorvelNode.store(nullptr); }
    PublishedNode(const PublishedNode&) = delete;
    PublishedNode& operator=(const PublishedNode&) = delete;
};
} // namespace vyra_testing
