#include "handler/listing_page.hpp"

#include <array>
#include <string_view>

#include "util/byte_size.hpp"
#include "util/html.hpp"
#include "util/link_path.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace quernix::handler {

namespace {

constexpr std::string_view PAGE_START =
    "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0, "
    "minimum-scale=1.0, maximum-scale=1.0, user-scalable=no\"/>\n"
    "  <style> a { text-decoration:none; } </style>\n</head>\n<body>\n  ";
constexpr std::string_view PAGE_END = "\n  </table>\n</body>\n</html>\n";
constexpr std::string_view ROOT_LINK = "<a href=\"/\"><strong>[Root]</strong></a>";
constexpr std::string_view SPACER_ROW = "<tr><td>&nbsp;</td></tr>";
constexpr std::string_view DIRECTORY_STYLE = "style=\"font-weight: bold;\"";

constexpr unsigned char HTML_SPECIAL = 1, NON_ASCII = 2;

// Appends a file-system or request text as HTML: invalid UTF-8 becomes U+FFFD, and the
// five special characters become entities. One scan finds the names that need neither,
// which are copied as they are.
void append_html_text(std::string& out, std::string_view raw) {
  static constexpr auto CLASS = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char c : std::string_view("&<>\"'")) table[c] = HTML_SPECIAL;
    for (int b = 0x80; b < 0x100; ++b) table[b] = NON_ASCII;
    return table;
  }();
  unsigned found = 0;
  for (char c : raw) found |= CLASS[static_cast<unsigned char>(c)];
  std::string lossy;
  if ((found & NON_ASCII) && !util::is_valid_utf8(raw)) {
    lossy = util::to_utf8_lossy(raw);
    raw = lossy;
  }
  if (found & HTML_SPECIAL) {
    out += util::html_escape(raw);
  } else {
    out += raw;
  }
}

void append_upload_form(std::string& out, std::string_view dir_link) {
  out += "\n<form style=\"margin-top:1em; margin-bottom:1em;\" action=\"/";
  out += dir_link;
  out +=
      "\" method=\"POST\" enctype=\"multipart/form-data\">\n"
      "  <input type=\"file\" name=\"files\" accept=\"*\" multiple />\n"
      "  <input type=\"submit\" value=\"Upload\" />\n</form>\n";
}

void append_breadcrumb(std::string& out, std::span<const std::string> components) {
  out += ROOT_LINK;
  if (components.empty()) return;
  std::string link;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (i > 0) link += '/';
    util::append_link_segment(link, components[i]);
    out += " / <a href=\"/";
    out += link;
    out += "/\"><strong>";
    append_html_text(out, components[i]);
    out += "</strong></a>";
  }
  out += " / ";
  append_html_text(out, components.back());
}

void append_header_row(std::string& out, std::string_view dir_prefix, const OrderLabels& labels) {
  out += "\n<tr>\n  <th><a href=\"/";
  out += dir_prefix;
  out += "?sort=name&order=";
  out += labels[static_cast<std::size_t>(SortField::name)];
  out += "\">Name</a></th>\n  <th><a href=\"/";
  out += dir_prefix;
  out += "?sort=modified&order=";
  out += labels[static_cast<std::size_t>(SortField::modified)];
  out += "\">Last modified</a></th>\n  <th><a href=\"/";
  out += dir_prefix;
  out += "?sort=size&order=";
  out += labels[static_cast<std::size_t>(SortField::size)];
  out +=
      "\">Size</a></th>\n</tr>\n"
      "<tr><td style=\"border-top:1px dashed #BBB;\" colspan=\"5\"></td></tr>\n";
}

void append_first_row(std::string& out, std::span<const std::string> components) {
  if (components.empty()) {
    out += SPACER_ROW;
    return;
  }
  out += "\n<tr>\n  <td><a href=\"/";
  if (components.size() >= 2) {
    util::append_link_path(out, components.first(components.size() - 1));
    out += '/';
  }
  out += "\"><strong>[Up]</strong></a></td>\n  <td></td>\n  <td></td>\n</tr>\n";
}

}  // namespace

ListingPage::ListingPage(std::span<const std::string> components,
                         const ListingPageOptions& options) {
  std::string dir_link = util::encode_link_path(components);
  dir_prefix_ = dir_link;
  if (!components.empty()) dir_prefix_ += '/';

  head_ += PAGE_START;
  if (options.upload) append_upload_form(head_, dir_link);
  head_ += "\n  <div>";
  append_breadcrumb(head_, components);
  head_ += "</div>\n  <hr />\n  <table>\n    ";
  if (options.header) append_header_row(head_, dir_prefix_, *options.header);
  head_ += "\n    ";
  append_first_row(head_, components);
}

void ListingPage::append_row(std::string& out, const ListingRow& row) const {
  bool is_dir = row.kind == EntryKind::directory;
  out += "\n\n<tr>\n  <td><a ";
  if (is_dir) out += DIRECTORY_STYLE;
  out += " href=\"/";
  out += dir_prefix_;
  util::append_link_segment(out, row.name);
  if (is_dir) out += '/';
  out += "\">";
  append_html_text(out, row.name);
  if (is_dir) out += '/';
  out += "</a></td>\n  <td style=\"color:#888;\">[";
  if (auto time = util::system_time_to_date_time(row.mtime_seconds, row.mtime_nanoseconds)) {
    util::append_timestamp(out, *time);
  } else {
    out += UNKNOWN_TIME_TEXT;
  }
  out += "]</td>\n  <td><bold>";
  if (is_dir) {
    out += '-';
  } else {
    util::append_byte_size(out, row.size);
  }
  out += "</bold></td>\n</tr>\n";
}

std::string_view ListingPage::end() {
  return PAGE_END;
}

std::string build_listing_page(std::span<const std::string> components,
                               std::span<const ListingEntry> entries,
                               const ListingPageOptions& options) {
  ListingPage page(components, options);
  std::string out(page.head());
  for (const ListingEntry& entry : entries) page.append_row(out, row_of(entry));
  out += ListingPage::end();
  return out;
}

}  // namespace quernix::handler
