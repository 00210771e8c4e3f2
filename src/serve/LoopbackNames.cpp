/*
 * Checks Host and Origin header values against names of this computer by parsing the strings
 * alone, with no name lookup. isLoopbackOrigin strips an http or https scheme and hands the rest
 * to isLoopbackHost. isLoopbackHost splits off an optional port and accepts a bracketed ::1,
 * localhost in any letter case, or a four-part address that starts with 127.
 */
#include "serve/LoopbackNames.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace ondine {

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "127.a.b.c" with every part a number of 0…255 without a sign.
bool isLoopbackAddress(std::string_view name) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view part = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
        // The length test runs before std::stoi, so at most three digits are parsed and the value
        // cannot overflow; an empty part, as in "127..0.1" or after a trailing dot, fails
        // allDigits.
        if (!allDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port = rest.substr(1);
            if (!allDigits(port)) return false;
        }
        return name == "::1";
    }
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        // For "localhost:7373" the name is "localhost" and the port is "7373"; a second colon
        // stays in the port and fails allDigits, and an unbracketed "::1" leaves an empty name.
        if (!allDigits(port) || port.size() > 5) return false;
    }
    return equalsIgnoringCase(name, "localhost") || isLoopbackAddress(name);
}

bool isLoopbackOrigin(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("http://")) rest = origin.substr(7);
    else if (origin.starts_with("https://")) rest = origin.substr(8);
    else return false;
    // An origin is a scheme, a host and a port: nothing after them.
    if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
    return isLoopbackHost(rest);
}

}  // namespace ondine
