#include "http/response_head.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <optional>

namespace quernix::http {

namespace {

// Statuses whose answers never carry a body.
bool bodiless_status(Status status) {
  unsigned code = status_code(status);
  return (code >= 100 && code < 200) || status == Status::no_content ||
         status == Status::not_modified;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

void append_number(std::string& out, std::uint64_t number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  (void)ec;
  out.append(digits, end);
}

void append_length(std::string& out, std::uint64_t length) {
  out.append("Content-Length: ");
  append_number(out, length);
  out.append("\r\n");
}

}  // namespace

CompletedHead complete_response(const Response& response, const ResponseContext& context,
                                std::string buffer) {
  Status status = response.status;
  const ResponseFields& fields = response.headers;
  bool has_body = response.body.present();
  bool has_date = false;
  bool has_type = false;
  for (const auto& field : fields) {
    if (field.name() == Field::date) has_date = true;
    if (field.name() == Field::content_type) has_type = true;
  }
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
  } else if (!announced && status != Status::not_modified) {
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

  std::string& out = head.text;
  out = std::move(buffer);
  out.clear();
  out.reserve(512 + context.body_room);
  out.append("HTTP/1.1 ");
  append_number(out, status_code(status));
  out.push_back(' ');
  out.append(boost::beast::http::obsolete_reason(status));
  out.append("\r\n");
  // The announced length goes with the media type, or ahead of the fields without one.
  bool length_pending = announced.has_value();
  if (length_pending && !has_type) {
    append_length(out, *announced);
    length_pending = false;
  }
  for (const auto& field : fields) {
    Field name = field.name();
    if (name == Field::connection && drop_connection) continue;
    if (name == Field::transfer_encoding && !transfer_encoding.empty()) continue;
    if (name == Field::content_length) continue;  // the length is the response's number alone
    append_field(out, field.name_string(), field.value());
    if (name == Field::content_type && length_pending) {
      append_length(out, *announced);
      length_pending = false;
    }
  }
  if (!date.empty()) append_field(out, "Date", date);
  if (!type.empty()) append_field(out, "Content-Type", type);
  if (!transfer_encoding.empty()) append_field(out, "Transfer-Encoding", transfer_encoding);
  if (!length.empty()) append_field(out, "Content-Length", length);
  if (!connection.empty()) append_field(out, "Connection", connection);
  out.append("\r\n");
  return head;
}

}  // namespace quernix::http
