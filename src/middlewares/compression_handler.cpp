#include "middlewares/compression_handler.hpp"

#include <boost/beast/http/rfc7230.hpp>
#include <memory>
#include <optional>

#include "middlewares/compressed_body.hpp"

namespace quernix::middlewares {

namespace {

enum class Coding { gzip, deflate };

// The first gzip or deflate among the codings of every "Content-Encoding" field.
std::optional<Coding> first_coding(const http::ResponseFields& headers) {
  for (const auto& field : headers) {
    if (field.name() != http::Field::content_encoding) continue;
    for (std::string_view name : boost::beast::http::token_list(field.value())) {
      if (boost::beast::iequals(name, "gzip")) return Coding::gzip;
      if (boost::beast::iequals(name, "deflate")) return Coding::deflate;
    }
  }
  return std::nullopt;
}

}  // namespace

http::Response CompressionHandler::after(const http::Request& request,
                                         http::Response response) const {
  if (response.content_length && *response.content_length <= kMaxUncompressedLength) {
    response.headers.erase(http::Field::content_encoding);
    return response;
  }
  // A HEAD answer sends no body, so it keeps the length of the uncompressed one.
  if (request.method() == http::Verb::head || !response.body.present()) return response;
  std::optional<Coding> coding = first_coding(response.headers);
  if (!coding) return response;

  std::unique_ptr<http::BodySource> inner = std::move(response.body).into_source();
  std::unique_ptr<http::BodySource> compressed;
  if (*coding == Coding::gzip) {
    compressed = std::make_unique<GzipBody>(std::move(inner));
  } else {
    compressed = std::make_unique<DeflateBody>(std::move(inner));
  }
  response.content_length.reset();  // the compressed length is known only once it is sent
  response.body = http::Body::stream(std::move(compressed));
  return response;
}

}  // namespace quernix::middlewares
