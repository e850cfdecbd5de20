#pragma once
// Reading proxy lists from files and web addresses (http and https only), bounded in time
// and size.
#include <string>
#include <vector>

#include "Store.h"

namespace service {

// GETs url and gives its body; fails with a message on a network error, an error status,
// another scheme or a body over maxBytes.
TExpected<std::string> FetchUrl(const std::string &url, long timeoutSeconds = 30, size_t maxBytes = 16 << 20);
bool IsWebAddress(const std::string &text);

// Every "address:port" in the text, with its country from the built-in tables.
std::vector<TNewProxy> ReadProxies(const std::string &text);

// Lines of a sources file: one address a line, "#" comments; fails with a message when the
// file cannot be read or holds something that is not an http or https address.
TResult ReadSources(const std::string &path, std::vector<std::string> &urls);

}  // namespace service
