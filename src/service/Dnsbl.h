#pragma once
// The judge's bot-net look-ups in DNS block lists: the checker's block-list client.
#include "proxytest/Dnsbl.h"

namespace service {

class TDnsbl : public TDnsblClient {
public:
    using TDnsblClient::TDnsblClient;
};

}  // namespace service
