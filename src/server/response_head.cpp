#include "server/response_head.hpp"

#include <array>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>

namespace quernix::server {

namespace {

// Writes the head's text into storage that the caller has made large enough, so that the
// text is written without a check per piece.
class HeadText {
 public:
  explicit HeadText(char* out) : out_(out) {}
  std::size_t size() const { return size_; }

  void put(std::string_view text) {
    std::memcpy(out_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void number(std::uint64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  void field(std::string_view name, std::string_view value) {
    put(name);
    put(": ");
    put(value);
    put("\r\n");
  }
  // The most that field() writes.
  static std::size_t field_room(std::string_view name, std::string_view value) {
    return name.size() + value.size() + 4;
  }
  static constexpr std::size_t kLengthRoom = 16 + 20 + 2;  // the most that length() writes

  void length(std::uint64_t value) {
    put("Content-Length: ");
    number(value);
    put("\r\n");
  }

 private:
  char* out_;
  std::size_t size_ = 0;
};

}  // namespace

bool bodiless_status(http::Status status) {
  unsigned code = http::status_code(status);
  return (code >= 100 && code < 200) || status == http::Status::no_content ||
         status == http::Status::not_modified;
}

CompletedHead complete_response(const http::Response& response, const ResponseContext& context,
                                std::string buffer) {
  http::Status status = response.status;
  const http::ResponseFields& fields = response.headers;
  bool has_body = response.body.present();
  bool has_date = fields.contains(http::Field::date);
  bool has_type = fields.contains(http::Field::content_type);
  const std::optional<std::uint64_t>& announced = response.content_length;

  // Fields that completion adds go after the response's own, in this order; a field that it
  // sets replaces the response's fields of that name.
  CompletedHead head;
  head.keep_alive = context.keep_alive;
  std::string_view date = has_date ? std::string_view() : context.date;
  std::string_view type = has_body && !has_type ? "text/plain" : std::string_view();
  std::string_view transfer_encoding;
  std::string_view length;
  if (has_body) {
    if (announced) {
      head.framing = Framing::length;
      head.length = announced;
    } else if (context.http11) {
      transfer_encoding = "chunked";
      head.framing = Framing::chunked;
    } else {
      head.framing = Framing::close;
      head.keep_alive = false;
    }
  } else if (!announced && status != http::Status::not_modified) {
    length = "0";
  }
  if (context.head_request || bodiless_status(status)) head.framing = Framing::none;

  std::string_view connection;
  bool drop_connection = false;
  if (!head.keep_alive && context.http11) {
    connection = "close";
  } else if (head.keep_alive && !context.http11) {
    connection = "keep-alive";
  } else if (head.keep_alive) {
    drop_connection = true;
  }
  drop_connection = drop_connection || !connection.empty();

  // The fields that completion adds, in their order.
  struct Added {
    std::string_view name;
    std::string_view value;
  };
  std::array<Added, 5> added_storage;
  std::size_t added_count = 0;
  for (Added field : {Added{"Date", date}, Added{"Content-Type", type},
                      Added{"Transfer-Encoding", transfer_encoding},
                      Added{"Content-Length", length}, Added{"Connection", connection}}) {
    if (!field.value.empty()) added_storage[added_count++] = field;
  }
  std::span<const Added> added(added_storage.data(), added_count);

  // Room for the head: the fields' own lines take at most what their records do, and the
  // added lines are counted as they will be written.
  std::string_view reason = boost::beast::http::obsolete_reason(status);
  std::size_t room =
      9 + 20 + 1 + reason.size() + 2 + fields.written_bound() + HeadText::kLengthRoom + 2;
  for (const Added& field : added) room += HeadText::field_room(field.name, field.value);
  // The buffer's bytes are written over, so only growth needs filling.
  std::string& text = head.text;
  text = std::move(buffer);
  text.reserve(room + context.body_room);
  if (text.size() < room) text.resize(room);

  HeadText out(text.data());
  out.put("HTTP/1.1 ");
  out.number(http::status_code(status));
  out.put(" ");
  out.put(reason);
  out.put("\r\n");
  // The announced length goes with the media type, or ahead of the fields without one.
  bool length_pending = announced.has_value();
  if (length_pending && !has_type) {
    out.length(*announced);
    length_pending = false;
  }
  // Fields that completion replaces or leaves out are looked for only where they may be.
  bool may_skip =
      (drop_connection && fields.might_contain(http::Field::connection)) ||
      (!transfer_encoding.empty() && fields.might_contain(http::Field::transfer_encoding)) ||
      fields.might_contain(http::Field::content_length);
  for (auto it = fields.begin(), end = fields.end(); it != end; ++it) {
    if (!may_skip && !length_pending) {
      out.put(it.line());
      continue;
    }
    http::Field name = it->name();
    if (name == http::Field::connection && drop_connection) continue;
    if (name == http::Field::transfer_encoding && !transfer_encoding.empty()) continue;
    if (name == http::Field::content_length) continue;  // the length is the response's number alone
    out.put(it.line());
    if (name == http::Field::content_type && length_pending) {
      out.length(*announced);
      length_pending = false;
    }
  }
  for (const Added& field : added) out.field(field.name, field.value);
  out.put("\r\n");
  text.resize(out.size());
  return head;
}

}  // namespace quernix::server
