#include "http/response_head.hpp"

#include <boost/beast/http/status.hpp>

namespace quernix::http {

namespace {

// Statuses whose answers never carry a body.
bool bodiless_status(unsigned status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

CompletedHead complete_response(Response& response, const ResponseContext& context) {
  unsigned status = response.status.value_or(500);
  Fields& fields = response.headers;
  bool has_body = response.body.present();
  bool has_length = fields.count(Field::content_length) > 0;

  CompletedHead head;
  head.keep_alive = context.keep_alive;
  if (!fields.count(Field::date)) fields.set(Field::date, context.date);
  if (has_body) {
    if (!fields.count(Field::content_type)) fields.set(Field::content_type, "text/plain");
    if (has_length) {
      head.framing = Framing::length;
    } else if (context.http11) {
      fields.set(Field::transfer_encoding, "chunked");
      head.framing = Framing::chunked;
    } else {
      head.framing = Framing::close;
      head.keep_alive = false;
    }
  } else if (!has_length && status != 304) {
    fields.set(Field::content_length, "0");
  }
  if (context.head_request || bodiless_status(status)) head.framing = Framing::none;

  if (!head.keep_alive && context.http11) {
    fields.set(Field::connection, "close");
  } else if (head.keep_alive && !context.http11) {
    fields.set(Field::connection, "keep-alive");
  } else if (head.keep_alive) {
    fields.erase(Field::connection);
  }

  std::string& out = head.text;
  out.reserve(256);
  out.append("HTTP/1.1 ");
  out.append(std::to_string(status));
  out.push_back(' ');
  out.append(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  out.append("\r\n");
  for (const auto& field : fields) append_field(out, field.name_string(), field.value());
  out.append("\r\n");
  return head;
}

}  // namespace quernix::http
