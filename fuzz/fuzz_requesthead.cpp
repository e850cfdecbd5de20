// libFuzzer target for what the relay reads from browsers: the request head parser, the
// two rewrites and the message framing, fed the same bytes in pieces as a socket would; and
// the SOCKS greeting and request when the bytes start as a SOCKS client's do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/HttpFraming.h"
#include "relay/ProxyServer.h"
#include "relay/Socks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size, so splits at every place get tried.
    const size_t piece = 1 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);

    if (!input.empty() && relay::TSocksHandshake::Starts(input[0])) {
        relay::TSocksHandshake shake;
        for (size_t at = 0; at < input.size(); at += piece) {
            std::string_view part = input.substr(at, piece);
            size_t used = 0;
            auto step = relay::TSocksHandshake::ssNeedMore;
            while (!part.empty()) {
                step = shake.Feed(part, used);
                if (used > part.size()) __builtin_trap();
                part.remove_prefix(used);
                if (step != relay::TSocksHandshake::ssReply) break;
            }
            if (step == relay::TSocksHandshake::ssFailed) {
                if (shake.Reply().empty()) __builtin_trap();
                return 0;
            }
            if (step == relay::TSocksHandshake::ssRequest) {
                // What goes on into a CONNECT line: never a blank, a control byte or a colon
                // outside an IPv6 address's brackets, never port 0.
                const std::string &h = shake.Host();
                if (h.empty() || shake.Port() <= 0 || shake.Port() > 65535) __builtin_trap();
                for (char c : h)
                    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') __builtin_trap();
                if (h.front() != '[' && h.find(':') != std::string::npos) __builtin_trap();
                if (shake.Answer(relay::srSucceeded).empty()) __builtin_trap();
                return 0;
            }
        }
        return 0;
    }

    std::string host, method;
    int port = 0;
    try {
        relay::TProxyServer::ParseRequestHead(input, host, method, port);
    } catch (const relay::EConvertError &) {
    }
    std::string chunk(input);
    relay::TProxyServer::MakeRelativeRequest(chunk);
    relay::TProxyServer::AddProxyAuthorization(chunk, "dXNlcjpwYXNz");

    relay::TRequestFraming framing;
    std::string head;
    try {
        for (size_t at = 0; at < input.size(); at += piece) {
            std::string_view part = input.substr(at, piece);
            while (!part.empty()) {
                if (!framing.InHead()) {
                    size_t used = framing.Consume(part.data(), part.size());
                    if (used > part.size()) __builtin_trap();
                    part.remove_prefix(used);
                    continue;
                }
                size_t had = head.size();
                head.append(part);
                size_t end = relay::FindHeadEnd(head, had >= 3 ? had - 3 : 0);
                if (end == std::string::npos) {
                    if (head.size() > relay::MaxHeadSize) return 0;
                    break;
                }
                part.remove_prefix(end - had);
                head.resize(end);
                std::string h, m;
                int p = 0;
                bool found = relay::TProxyServer::ParseRequestHead(head, h, m, p);
                if (found && m != "connect" && h.find("\r\n") != std::string::npos) __builtin_trap();
                std::string lower = head;
                for (auto &c : lower)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (m == "connect") {
                    framing.EnterTunnel();
                } else {
                    framing.StartBody(lower);
                }
                head.clear();
            }
        }
    } catch (const relay::EConvertError &) {
    } catch (const relay::EFramingError &) {
    }
    return 0;
}
