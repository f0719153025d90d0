// The two platform services the update check reaches through its callbacks: one bounded, blocking HTTP GET
// and the question whether this process may use the network.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

struct HttpResult {
    int status = 0;    // the answer's HTTP status; 0 when there was no usable answer
    std::string body;  // at most kMaxBody bytes; empty when status is 0
};

inline constexpr std::size_t kMaxBody = 65536;

// One GET of an http:// or https:// address asking for JSON ("Accept: application/json"). Nothing persists
// between requests (no cookies, cache or stored credentials), certificates are verified and redirects are
// not followed: a 3xx answer gives status 0. A body over kMaxBody bytes gives status 0 and ends the
// transfer as soon as it is exceeded. The request's own time-out is timeoutSeconds; the call returns
// within timeoutSeconds + 5 seconds whatever happens. Any other address is refused without network use.
HttpResult getJson(const std::string& url, int timeoutSeconds);

// Whether the process may open network connections. Linux has no per-process network entitlement, so
// this is true; computed once per process, safe from any thread.
bool mayUseNetwork();

}  // namespace platform
