#include "server/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <new>

#include "server/nothrow.hpp"

namespace quernix::server {

namespace asio = boost::asio;

namespace {

// Room for one whole TLS record of the largest size with its header and overhead.
constexpr std::size_t kInputSize = 17 * 1024;
// The capacity of `out_` kept while the connection waits for a request: enough for a small
// answer's records.
constexpr std::size_t kOutputKept = 32 * 1024;
// What a record adds to its plain bytes: header, explicit nonce or content type, and the
// authentication tag, with room to spare.
constexpr std::size_t kRecordOverhead = 64;
constexpr std::size_t kRecordSize = 16 * 1024;

// Room in `out` for the records of `size` plain bytes, made before they are written, so that
// the buffer grows at most once.
void reserve_records(std::string& out, std::size_t size) {
  out.reserve(out.size() + size + (size / kRecordSize + 1) * kRecordOverhead);
}

int bio_write(BIO* bio, const char* data, int size) {
  static_cast<TlsStream*>(BIO_get_data(bio))->add_output(data, size);
  return size;
}

int bio_read(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  int n = static_cast<TlsStream*>(BIO_get_data(bio))->take_input(out, size);
  if (n == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return n;
}

long bio_ctrl(BIO*, int command, long, void*) {
  // Output goes straight into the stream's buffer: there is nothing to flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* stream_bio_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quernix-tls");
    if (m == nullptr) throw std::bad_alloc();
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

}  // namespace

TlsStream::TlsStream(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : socket_(std::move(socket)), context_(context.native_handle()) {}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
}

bool TlsStream::make_session() {
  ssl_ = SSL_new(context_);
  BIO* bio = ssl_ ? BIO_new(stream_bio_method()) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);  // one reference, owned by the session from here
  SSL_set_accept_state(ssl_);
  // Whatever has arrived is taken in one read of the BIO, not a record's header and body apart.
  // OpenSSL keeps its record buffers from record to record; release_idle_buffers gives them
  // back once the connection waits long.
  SSL_set_read_ahead(ssl_, 1);
  return true;
}

void TlsStream::release_idle_buffers() {
  if (!waiting_readable_) return;
  if (ssl_) SSL_free_buffers(ssl_);  // frees nothing while a record waits in them
  if (in_begin_ == in_end_) {
    in_.reset();
    in_begin_ = in_end_ = 0;
  }
  if (out_.empty()) std::string().swap(out_);
}

int TlsStream::take_input(char* out, int size) {
  std::size_t n = std::min(in_end_ - in_begin_, static_cast<std::size_t>(std::max(size, 0)));
  std::memcpy(out, in_.get() + in_begin_, n);
  in_begin_ += n;
  return static_cast<int>(n);
}

void TlsStream::add_output(const char* data, int size) {
  out_.append(data, static_cast<std::size_t>(size));
}

asio::mutable_buffer TlsStream::input_room() {
  if (!in_) in_.reset(new char[kInputSize]);
  if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
  if (in_end_ == kInputSize) {
    // Whatever is still unread moves to the front to make room.
    std::memmove(in_.get(), in_.get() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  return asio::buffer(in_.get() + in_end_, kInputSize - in_end_);
}

void TlsStream::received(std::size_t n) {
  in_end_ += n;
  drained_ = in_end_ < kInputSize;
}

asio::awaitable<bool> TlsStream::fill() {
  // The event loop's read tries the socket at once and waits only when it is empty; a read of
  // our own before it would add a system call whenever it is empty, as it is after an answer.
  auto [ec, n] = co_await socket_.async_read_some(input_room(), kNothrow);
  if (ec) co_return false;
  received(n);
  co_return true;
}

std::size_t TlsStream::read_now(boost::system::error_code& ec) {
  if (!socket_.non_blocking()) {
    ec = asio::error::would_block;
    return 0;
  }
  return socket_.read_some(input_room(), ec);
}

template <class Token>
auto TlsStream::async_read_when_readable(Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      [this](auto handler) {
        waiting_readable_ = true;
        socket_.async_wait(asio::socket_base::wait_read, [this, handler = std::move(handler)](
                                                             boost::system::error_code ec) mutable {
          waiting_readable_ = false;
          std::size_t n = 0;
          if (!ec) n = read_now(ec);
          // Readable can mean only a notice with nothing behind it: then the loop reads.
          if (ec == asio::error::would_block || ec == asio::error::try_again) {
            socket_.async_read_some(input_room(), std::move(handler));
            return;
          }
          std::move(handler)(ec, n);
        });
      },
      token);
}

util::Result<bool, boost::system::error_code> TlsStream::flush_now() {
  if (out_.empty()) return true;
  // Usually all of it fits in the socket's buffer at once.
  boost::system::error_code ec;
  std::size_t n = socket_.non_blocking() ? socket_.write_some(asio::buffer(out_), ec) : 0;
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return ec;
  if (n < out_.size()) {
    out_.erase(0, n);
    return false;
  }
  out_.clear();
  return true;
}

asio::awaitable<bool> TlsStream::flush_rest() {
  // A read in progress may add records meanwhile: each round waits for room and then writes
  // what is there, so that no buffer is held across the wait.
  while (!out_.empty()) {
    auto [error] = co_await socket_.async_wait(asio::socket_base::wait_write, kNothrow);
    if (error) co_return false;
    if (!flush_now()) co_return false;
  }
  co_return true;
}

std::string_view TlsStream::protocol() const {
  const unsigned char* name = nullptr;
  unsigned int size = 0;
  if (ssl_ != nullptr) SSL_get0_alpn_selected(ssl_, &name, &size);
  return name == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(name), size);
}

asio::awaitable<bool> TlsStream::flush() {
  auto sent = flush_now();
  if (sent && *sent) co_return true;
  if (sent && co_await flush_rest()) co_return true;
  finished_ = true;
  co_return false;
}

// The thread's error queue is emptied after every failure, so that it is empty when the next
// call starts, as SSL_get_error needs; clearing it before each call costs more than the call's
// own bookkeeping.
asio::awaitable<boost::system::error_code> TlsStream::failure(int result) {
  int kind = SSL_get_error(ssl_, result);
  ERR_clear_error();
  if (kind == SSL_ERROR_SSL || kind == SSL_ERROR_SYSCALL) finished_ = true;
  co_await flush();  // an alert that tells the peer why
  if (kind == SSL_ERROR_ZERO_RETURN) co_return asio::error::eof;
  co_return asio::error::connection_reset;
}

asio::awaitable<bool> TlsStream::handshake() {
  // Until the client speaks the connection holds only its socket and this small frame: a
  // crowd of silent ones costs little, and one closed meanwhile (its limit ran out, or it was
  // shed) leaves nothing behind.
  auto [waited] = co_await socket_.async_wait(asio::socket_base::wait_read, kNothrow);
  if (waited) co_return false;
  co_return co_await agree();
}

asio::awaitable<bool> TlsStream::agree() {
  // Nor does one that closes without a word: the session is made for bytes that came.
  boost::system::error_code ec;
  std::size_t n = read_now(ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    if (!co_await fill()) co_return false;
  } else if (ec) {
    co_return false;
  } else {
    received(n);
  }
  if (!make_session()) co_return false;
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_);
    if (r == 1) co_return co_await flush();
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
      co_await failure(r);
      co_return false;
    }
    if (!co_await flush() || !co_await fill()) co_return false;
  }
}

bool TlsStream::make_close_notify() {
  if (finished_ || ssl_ == nullptr) return false;
  finished_ = true;
  ERR_clear_error();
  // 0 once close_notify is made and the peer's is still to come, 1 when it came already.
  int r = SSL_shutdown(ssl_);
  ERR_clear_error();
  return r >= 0;
}

asio::awaitable<boost::system::error_code> TlsStream::send_close_notify() {
  bool sent = make_close_notify() && co_await flush();
  co_return sent ? boost::system::error_code() : asio::error::connection_reset;
}

template <class Call>
asio::awaitable<TlsStream::Result> TlsStream::drive(bool fill_first, Call call) {
  // The socket is read here rather than through fill(): one coroutine fewer per wait.
  for (bool want_input = fill_first, idle = fill_first;;) {
    if (want_input) {
      if (awaiting_input_) co_return Result{asio::error::connection_reset, 0};
      // What the call made (an alert, a handshake message) goes out before the wait.
      auto sent = flush_now();
      if (!sent || (!*sent && !co_await flush_rest())) {
        finished_ = true;
        co_return Result{asio::error::connection_reset, 0};
      }
      awaiting_input_ = true;
      Result got{asio::error::would_block, 0};
      // With nothing buffered the connection may wait long (for its next request, say). A read
      // that filled its room leaves more behind, most likely: that is taken at once.
      if (idle && !drained_) std::get<1>(got) = read_now(std::get<0>(got));
      if (!idle) {
        got = co_await socket_.async_read_some(input_room(), kNothrow);
      } else if (std::get<0>(got) == asio::error::would_block ||
                 std::get<0>(got) == asio::error::try_again) {
        got = co_await async_read_when_readable(kNothrow);
      }
      awaiting_input_ = false;
      if (std::get<0>(got)) co_return Result{asio::error::connection_reset, 0};
      received(std::get<1>(got));
      idle = false;
    }
    std::size_t n = 0;
    int r = call(n);
    // Reading may have produced records too (a session ticket, a key update's answer).
    if (r == 1) {
      auto sent = flush_now();
      if (!sent || (!*sent && !co_await flush_rest())) {
        finished_ = true;
        co_return Result{asio::error::connection_reset, 0};
      }
      co_return Result{boost::system::error_code(), n};
    }
    // Output never blocks; only bytes still to come from the peer can hold a call.
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) co_return Result{co_await failure(r), 0};
    want_input = true;
  }
}

asio::awaitable<TlsStream::Result> TlsStream::read_into(asio::mutable_buffer buffer) {
  // An answer is over: a buffer that grew for a large one is given back (all of it when the
  // read is to wait, see async_read_when_readable).
  if (out_.empty() && out_.capacity() > kOutputKept) std::string().swap(out_);
  gathered_.reset();
  // With nothing received and nothing decrypted waiting, a read could only ask for more.
  bool idle = in_begin_ == in_end_ && SSL_has_pending(ssl_) == 0;
  return drive(idle && buffer.size() > 0, [this, buffer](std::size_t& n) {
    return buffer.size() == 0 ? 1 : SSL_read_ex(ssl_, buffer.data(), buffer.size(), &n);
  });
}

asio::awaitable<TlsStream::Result> TlsStream::write_from(asio::const_buffer buffer) {
  std::size_t size = std::min(buffer.size(), kWriteMax);
  return drive(false, [this, buffer, size](std::size_t& n) {
    if (owed_ > 0) {
      // Their records are in `out_` already, and go with drive's flush.
      n = std::min(owed_, buffer.size());
      owed_ = 0;
      return 1;
    }
    if (size == 0) return 1;
    reserve_records(out_, size);
    return SSL_write_ex(ssl_, buffer.data(), size, &n);
  });
}

std::size_t TlsStream::write_now_from(asio::const_buffer buffer, boost::system::error_code& ec) {
  ec = {};
  // Records left from before are sent, and these bytes written, by the awaited path.
  if (!out_.empty() || owed_ > 0) {
    ec = asio::error::would_block;
    return 0;
  }
  std::size_t size = std::min(buffer.size(), kWriteMax);
  if (size == 0) return 0;
  std::size_t n = 0;
  reserve_records(out_, size);
  if (SSL_write_ex(ssl_, buffer.data(), size, &n) != 1) {
    int kind = SSL_get_error(ssl_, 0);
    ERR_clear_error();
    if (kind == SSL_ERROR_WANT_READ && out_.empty()) {
      // The awaited write repeats the call with the same bytes once the peer's have come.
      ec = asio::error::would_block;
      return 0;
    }
    finished_ = true;
    (void)flush_now();  // an alert that tells the peer why, if the socket takes it
    ec = asio::error::connection_reset;
    return 0;
  }
  auto sent = flush_now();
  if (!sent) {
    finished_ = true;
    ec = sent.error();
    return 0;
  }
  if (!*sent) {
    owed_ = n;
    ec = asio::error::would_block;
    return 0;
  }
  return n;
}

}  // namespace quernix::server
