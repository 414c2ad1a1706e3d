// Opening a TCP connection to a network printer, "host:port", with one
// deadline for the name lookup and the connection together.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

namespace pdv {

// Connects the socket to the address by the limit; false when it could not.
[[nodiscard]] bool conectarARed(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
                                const std::string& direccion, std::chrono::steady_clock::time_point limite);

}  // namespace pdv
