// A plain HTTP/1.1 client for the status endpoint's tests (Boost.Beast, one
// request per connection).
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lintra::testing {

struct HttpAnswer {
    unsigned status = 0;  // 0: the connection ended without an answer
    std::string contentType;
    std::string body;
};

// Failing to connect throws, as does a host that is not a numeric address. Once connected, a
// failed write or read returns an answer whose status is still 0.
inline HttpAnswer httpGet(std::uint16_t port, const std::string& target,
                          const std::string& host = "127.0.0.1", const char* method = "GET")
{
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address(host), port});
    http::request<http::empty_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, host);
    request.keep_alive(false);
    boost::beast::error_code error;
    http::write(socket, request, error);
    HttpAnswer answer;
    if (error)
        return answer;
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Replaces Beast's smaller default limit. A body over 64 MiB makes the read fail and so ends
    // as status 0.
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD may announce a Content-Length yet carries no body. Without skip the parser
    // would wait for those bytes, and the read would end in an error.
    if (std::string(method) == "HEAD")
        parser.skip(true);
    http::read(socket, buffer, parser, error);
    if (error)
        return answer;
    answer.status = parser.get().result_int();
    answer.contentType = std::string(parser.get()[http::field::content_type]);
    answer.body = parser.get().body();
    return answer;
}

}  // namespace lintra::testing
