#include "handler/listing_page.hpp"

#include <array>
#include <string_view>

#include "handler/markup_template.hpp"
#include "util/byte_size.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "web/html.hpp"
#include "web/link_path.hpp"

namespace quernix::handler {

namespace {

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
    out += web::html_escape(raw);
  } else {
    out += raw;
  }
}

// Slot writers for the texts that are escaped or formatted as they are written.
struct HtmlText {
  std::string_view raw;
  void operator()(std::string& out) const { append_html_text(out, raw); }
};

struct LinkSegment {
  std::string_view raw;
  void operator()(std::string& out) const { web::append_link_segment(out, raw); }
};

// A text that only a directory's row shows.
struct DirectoryOnly {
  const ListingRow& row;
  std::string_view text;
  void operator()(std::string& out) const {
    if (row.kind == EntryKind::directory) out += text;
  }
};

struct ModifiedTime {
  const ListingRow& row;
  void operator()(std::string& out) const {
    if (auto time = util::system_time_to_date_time(row.mtime_seconds, row.mtime_nanoseconds)) {
      util::append_timestamp(out, *time);
    } else {
      out += UNKNOWN_TIME_TEXT;
    }
  }
};

struct SizeText {
  const ListingRow& row;
  void operator()(std::string& out) const {
    if (row.kind == EntryKind::directory) {
      out += '-';
    } else {
      util::append_byte_size(out, row.size);
    }
  }
};

// The page around the entry rows: the head, then the rows, then PAGE_END.
constexpr Markup<R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width,initial-scale=1.0, minimum-scale=1.0, maximum-scale=1.0, user-scalable=no"/>
  <style> a { text-decoration:none; } </style>
</head>
<body>
  ${upload_form}
  <div>${breadcrumb}</div>
  <hr />
  <table>
    ${header_row}
    ${first_row})">
    PAGE_HEAD;

// One entry; the style and the slashes are there for directories only.
constexpr Markup<R"(

<tr>
  <td><a ${style} href="/${dir}${link}${slash}">${name}${slash}</a></td>
  <td style="color:#888;">[${modified}]</td>
  <td><bold>${size}</bold></td>
</tr>
)">
    ROW;
constexpr std::string_view DIRECTORY_STYLE = R"(style="font-weight: bold;")";

constexpr std::string_view PAGE_END = R"(
  </table>
</body>
</html>
)";

constexpr Markup<R"(
<form style="margin-top:1em; margin-bottom:1em;" action="/${dir}" method="POST" enctype="multipart/form-data">
  <input type="file" name="files" accept="*" multiple />
  <input type="submit" value="Upload" />
</form>
)">
    UPLOAD_FORM;

// The breadcrumb: the root, a link to each ancestor, then the directory's own name.
constexpr std::string_view ROOT_CRUMB = R"(<a href="/"><strong>[Root]</strong></a>)";
constexpr Markup<R"( / <a href="/${link}/"><strong>${name}</strong></a>)"> ANCESTOR_CRUMB;
constexpr Markup<R"( / ${name})"> CURRENT_CRUMB;

constexpr Markup<R"(
<tr>
  <th><a href="/${dir}?sort=name&order=${name_order}">Name</a></th>
  <th><a href="/${dir}?sort=modified&order=${modified_order}">Last modified</a></th>
  <th><a href="/${dir}?sort=size&order=${size_order}">Size</a></th>
</tr>
<tr><td style="border-top:1px dashed #BBB;" colspan="5"></td></tr>
)">
    HEADER_ROW;

// The first row: a link to the parent, or at the root a spacer.
constexpr Markup<R"(
<tr>
  <td><a href="/${parent}"><strong>[Up]</strong></a></td>
  <td></td>
  <td></td>
</tr>
)">
    UP_ROW;
constexpr std::string_view SPACER_ROW = R"(<tr><td>&nbsp;</td></tr>)";

void append_breadcrumb(std::string& out, std::span<const std::string> components) {
  out += ROOT_CRUMB;
  if (components.empty()) return;
  std::string link;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (i > 0) link += '/';
    web::append_link_segment(link, components[i]);
    ANCESTOR_CRUMB.fill(out, slot<"link">(link), slot<"name">(HtmlText{components[i]}));
  }
  CURRENT_CRUMB.fill(out, slot<"name">(HtmlText{components.back()}));
}

void append_header_row(std::string& out, std::string_view dir_prefix, const OrderLabels& labels) {
  HEADER_ROW.fill(out, slot<"dir">(dir_prefix),
                  slot<"name_order">(labels[static_cast<std::size_t>(SortField::name)]),
                  slot<"modified_order">(labels[static_cast<std::size_t>(SortField::modified)]),
                  slot<"size_order">(labels[static_cast<std::size_t>(SortField::size)]));
}

void append_first_row(std::string& out, std::span<const std::string> components) {
  if (components.empty()) {
    out += SPACER_ROW;
    return;
  }
  UP_ROW.fill(out, slot<"parent">([&](std::string& parent) {
                if (components.size() < 2) return;
                web::append_link_path(parent, components.first(components.size() - 1));
                parent += '/';
              }));
}

}  // namespace

ListingPage::ListingPage(std::span<const std::string> components,
                         const ListingPageOptions& options) {
  std::string dir_link = web::encode_link_path(components);
  dir_prefix_ = dir_link;
  if (!components.empty()) dir_prefix_ += '/';

  PAGE_HEAD.fill(head_, slot<"upload_form">([&](std::string& out) {
                   if (options.upload) UPLOAD_FORM.fill(out, slot<"dir">(dir_link));
                 }),
                 slot<"breadcrumb">([&](std::string& out) { append_breadcrumb(out, components); }),
                 slot<"header_row">([&](std::string& out) {
                   if (options.header) append_header_row(out, dir_prefix_, *options.header);
                 }),
                 slot<"first_row">([&](std::string& out) { append_first_row(out, components); }));
}

void ListingPage::append_row(std::string& out, const ListingRow& row) const {
  ROW.fill(out, slot<"style">(DirectoryOnly{row, DIRECTORY_STYLE}), slot<"dir">(dir_prefix_),
           slot<"link">(LinkSegment{row.name}), slot<"slash">(DirectoryOnly{row, "/"}),
           slot<"name">(HtmlText{row.name}), slot<"modified">(ModifiedTime{row}),
           slot<"size">(SizeText{row}));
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
