#pragma once
// A socket address with its port as text: "a.b.c.d:port" or "[v6 address]:port".
#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/rt/number_format.h"

namespace rt
{
namespace tos
{
class ip : public S_<1, 54>
{
public:
    explicit ip(const inet::InetAddr& addr);
    explicit ip(const inet::InetAddrT<sockaddr_in6>& addr);
};
} // namespace tos
} // namespace rt
