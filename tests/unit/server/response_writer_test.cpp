#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "server/limits.hpp"
#include "server/nothrow.hpp"
#include "server/response_head.hpp"
#include "server/response_writer.hpp"
#include "server/transport.hpp"
#include "util/shared_fd.hpp"
#include "util/unique_fd.hpp"

namespace quernix::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kRecordPlain = 16 * 1024;  // the plain bytes of a full TLS record
constexpr int kSmallBuffer = 8 * 1024;
constexpr std::uint8_t kApplicationData = 23;

struct SslDelete {
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, SslDelete>;

// A server context with a fresh self-signed identity.
std::unique_ptr<asio::ssl::context> server_context() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Owned<X509> cert(X509_new());
  if (!key || !cert) return nullptr;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return nullptr;
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  if (SSL_CTX_use_certificate(context->native_handle(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context->native_handle(), key.get()) != 1) {
    return nullptr;
  }
  return context;
}

// What a client received: the plain bytes, and over TLS the plain size of each application
// data record as it came (TLS 1.2 with AES-GCM: only data goes in records of that type, and
// each adds the same overhead).
struct Received {
  std::string plain;
  std::vector<std::size_t> record_sizes;
};

// The lengths of the records of type `type` in a stream of raw TLS bytes.
std::vector<std::size_t> record_lengths(const std::string& raw, std::uint8_t type) {
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at + 5 <= raw.size();) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(raw[at + i]); };
    std::size_t length = (std::size_t{byte(3)} << 8) | byte(4);
    if (byte(0) == type) lengths.push_back(length);
    at += 5 + length;
  }
  return lengths;
}

// A TLS 1.2 client over memory BIOs, so that the raw records can be seen: completes the
// handshake, then reads until `expected` plain bytes came or the server closed.
asio::awaitable<std::optional<Received>> tls_client(tcp::socket& socket, std::size_t expected) {
  Owned<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(context.get(), "ECDHE-ECDSA-AES128-GCM-SHA256");
  Owned<SSL> ssl(SSL_new(context.get()));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_connect_state(ssl.get());
  std::string raw;
  Received got;
  std::vector<char> buffer(64 * 1024);
  while (got.plain.size() < expected) {
    std::size_t n = 0;
    int r = SSL_is_init_finished(ssl.get())
                ? SSL_read_ex(ssl.get(), buffer.data(), buffer.size(), &n)
                : SSL_do_handshake(ssl.get());
    if (r == 1 && n > 0) got.plain.append(buffer.data(), n);
    char* pending = nullptr;
    if (long size = BIO_get_mem_data(out, &pending); size > 0) {
      auto [ec, sent] = co_await asio::async_write(
          socket, asio::buffer(pending, static_cast<std::size_t>(size)), kNothrow);
      if (ec) co_return std::nullopt;
      (void)BIO_reset(out);
    }
    if (r == 1) continue;
    if (SSL_get_error(ssl.get(), r) != SSL_ERROR_WANT_READ) co_return std::nullopt;
    auto [ec, m] = co_await socket.async_read_some(asio::buffer(buffer), kNothrow);
    if (ec) co_return std::nullopt;
    raw.append(buffer.data(), m);
    BIO_write(in, buffer.data(), static_cast<int>(m));
  }
  // Overhead that every record of this cipher adds: explicit nonce and tag.
  constexpr std::size_t kGcmOverhead = 8 + 16;
  for (std::size_t length : record_lengths(raw, kApplicationData)) {
    got.record_sizes.push_back(length - kGcmOverhead);
  }
  co_return got;
}

asio::awaitable<std::optional<Received>> plain_client(tcp::socket& socket, std::size_t expected) {
  Received got;
  std::vector<char> buffer(64 * 1024);
  while (got.plain.size() < expected) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kNothrow);
    if (ec) co_return std::nullopt;
    got.plain.append(buffer.data(), n);
  }
  co_return got;
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// How the answer's body is given to the writer.
enum class Given { text, file };

struct Answer {
  Given given;
  std::size_t size;
  bool small_buffers;  // socket buffers far smaller than a write, so writes wait for room
};

// One answer written by ResponseWriter over `Transport` to a client on loopback; what the
// client received, and what it should have (the head and the body), or nothing when the
// exchange failed.
template <class Transport>
std::optional<std::pair<Received, std::string>> exchange(const Answer& answer) {
  asio::io_context context(1);
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(context, tcp::v4());
  if (answer.small_buffers) client.set_option(asio::socket_base::receive_buffer_size(kSmallBuffer));
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  if (answer.small_buffers) accepted.set_option(asio::socket_base::send_buffer_size(kSmallBuffer));
  accepted.non_blocking(true);

  std::unique_ptr<asio::ssl::context> tls;
  std::optional<Transport> transport;
  if constexpr (std::is_same_v<Transport, TlsTransport>) {
    tls = server_context();
    if (!tls) return std::nullopt;
    transport.emplace(std::move(accepted), *tls);
  } else {
    transport.emplace(std::move(accepted));
  }
  ServerSettings settings;
  ConnectionLimits limits(settings, transport->socket());
  ResponseWriter<Transport> writer(*transport, limits);

  // The body, placed in a file behind bytes that are not sent: the segment starts inside it.
  const std::string body = pattern(answer.size);
  constexpr std::size_t kSkipped = 1000;
  http::Response response;
  response.content_length = body.size();
  if (answer.given == Given::text) {
    response.body = http::Body::text(body);
  } else {
    FILE* file = std::tmpfile();
    if (file == nullptr) return std::nullopt;
    std::string contents = std::string(kSkipped, '-') + body;
    if (std::fwrite(contents.data(), 1, contents.size(), file) != contents.size() ||
        std::fflush(file) != 0) {
      std::fclose(file);
      return std::nullopt;
    }
    util::UniqueFd fd(::dup(fileno(file)));
    std::fclose(file);
    response.body = http::Body::file(util::SharedFd(std::move(fd)), kSkipped, body.size());
  }
  ResponseContext rc{false, true, true, "Sun, 03 Jan 2027 08:00:00 GMT",
                     inline_room(response.body)};
  CompletedHead head = complete_response(response, rc);
  const std::string expected = head.text + body;

  bool sent = false;
  int ended = 0;
  auto end = [&] {
    if (++ended == 2) context.stop();
  };
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        if (co_await transport->handshake()) sent = co_await writer.send(response, head);
        end();
      },
      asio::detached);
  std::optional<Received> received;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        if constexpr (std::is_same_v<Transport, TlsTransport>) {
          received = co_await tls_client(client, expected.size());
        } else {
          received = co_await plain_client(client, expected.size());
        }
        end();
      },
      asio::detached);
  context.run_for(20s);
  if (!sent || !received) return std::nullopt;
  return std::pair{std::move(*received), expected};
}

const std::vector<Answer> kAnswers = {
    {Given::text, 40 * 1024, false},   // just past what goes in the head's own buffer
    {Given::text, 300 * 1024, false},  // several writes' worth
    {Given::text, 300 * 1024, true},   {Given::file, 40 * 1024, false},
    {Given::file, 1000 * 1024, false}, {Given::file, 1000 * 1024, true},
};

std::string describe(const Answer& a) {
  return std::string(a.given == Given::text ? "text" : "file") + " of " + std::to_string(a.size) +
         (a.small_buffers ? ", small socket buffers" : "");
}

// Every body the writer sends whole, text or file, small or large, reaches the client intact
// behind its head, however little the socket takes at a time.
TEST(ResponseWriter, LargeBodiesArriveWholeBehindTheirHead) {
  for (const Answer& a : kAnswers) {
    SCOPED_TRACE(describe(a));
    auto plain = exchange<PlainTransport>(a);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->first.plain, plain->second);
    auto tls = exchange<TlsTransport>(a);
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->first.plain, tls->second);
  }
}

// Over TLS the head shares the first record with the body's first bytes, and every record
// but the last is full: no short record is made for the head or between pieces of the body.
TEST(ResponseWriter, TlsAnswersGoInFullRecords) {
  for (const Answer& a : kAnswers) {
    SCOPED_TRACE(describe(a));
    auto tls = exchange<TlsTransport>(a);
    ASSERT_TRUE(tls);
    const std::vector<std::size_t>& sizes = tls->first.record_sizes;
    const std::size_t total = tls->second.size();
    ASSERT_EQ(sizes.size(), (total + kRecordPlain - 1) / kRecordPlain);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kRecordPlain) << i;
    EXPECT_EQ(sizes.back(), total - (sizes.size() - 1) * kRecordPlain);
  }
}

}  // namespace
}  // namespace quernix::server
