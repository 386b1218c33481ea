#include "http/error_page.hpp"

#include <string>

#include "web/html.hpp"

namespace quernix::http {

http::Response error_resp(http::Status status, std::string_view message) {
  std::string page =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "  <meta charset=\"utf-8\">\n"
      "</head>\n"
      "<body>\n"
      "  <a href=\"/\"><strong>[Root]</strong></a>\n"
      "  <hr />\n"
      "  <div>[<strong style=color:red;>ERROR ";
  page += std::to_string(http::status_code(status));
  page += "</strong>]: ";
  page += web::html_escape(message);
  page += "</div>\n</body>\n</html>\n";

  http::Response response;
  response.status = status;
  response.headers.set(http::Field::content_type, "text/html; charset=utf-8");
  response.body = http::Body::text(std::move(page));
  return response;
}

}  // namespace quernix::http
