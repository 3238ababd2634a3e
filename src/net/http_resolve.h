// Host-name lookup for the HTTP client, bounded by the request's deadline. Internal to the client.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "result.h"

namespace tockwell::http {

// The addresses to try for host and port, in the order the system resolver gives them. An IP
// literal is taken as it is, and "localhost" or a name ending in ".localhost" (any case, with or
// without a final dot) is 127.0.0.1 then ::1, without a lookup. A lookup still running at the
// deadline fails with "request timed out"; one that finds nothing fails with "host name lookup
// failed"; a port that is not a number from 1 to 65535 fails with "invalid port".
Result<std::vector<boost::asio::ip::tcp::endpoint>> resolveHost(
    const std::string& host, const std::string& port,
    std::chrono::steady_clock::time_point deadline);

}  // namespace tockwell::http
