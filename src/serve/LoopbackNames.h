#pragma once

#include <string_view>

namespace ondine {

// The caption server answers only pages and programs on this computer. A web
// page elsewhere could point a name of its own at 127.0.0.1 (DNS rebinding)
// and read the captions through the visitor's browser; its requests still
// carry that name in Host and its own address in Origin, so both must name
// this computer: localhost, an address of 127.0.0.0/8 or [::1], with an
// optional port.

// A Host header value: "localhost:7373", "127.0.0.1", "[::1]:7373".
bool isLoopbackHost(std::string_view host);
// An Origin header value: "http://localhost:7373". Only http and https.
bool isLoopbackOrigin(std::string_view origin);

}  // namespace ondine
