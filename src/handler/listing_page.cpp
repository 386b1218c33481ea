#include "handler/listing_page.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "handler/listing_times.hpp"
#include "handler/markup_template.hpp"
#include "util/byte_size.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "web/html.hpp"
#include "web/link_path.hpp"

namespace quernix::handler {

namespace {

// What a name needs on its way into the page, one bit each, so one scan of the name tells.
constexpr unsigned char HTML_SPECIAL = 1, NON_ASCII = 2, LINK_ESCAPED = 4;

constexpr std::array<unsigned char, 256> BYTE_CLASS = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 0x100; ++b) {
    if (web::is_html_special(static_cast<char>(b))) table[b] |= HTML_SPECIAL;
    if (b >= 0x80) table[b] |= NON_ASCII;
    if (web::LINK_SEGMENT_ESCAPED[b]) table[b] |= LINK_ESCAPED;
  }
  return table;
}();

unsigned classify(std::string_view raw) {
  unsigned found = 0;
  for (char c : raw) found |= BYTE_CLASS[static_cast<unsigned char>(c)];
  return found;
}

char* copy(char* out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

// Every character the HTML text of a raw byte can take: a replacement character (three) or
// an entity (at most six).
constexpr std::size_t HTML_TEXT_MAX_GROWTH = web::HTML_ESCAPE_MAX_GROWTH;

// `raw` itself when it is UTF-8 (`found` is classify(raw)), else its lossy form, held in
// `storage`.
std::string_view valid_text(std::string_view raw, unsigned found, std::string& storage) {
  if (!(found & NON_ASCII) || util::is_valid_utf8(raw)) return raw;
  storage = util::to_utf8_lossy(raw);
  return storage;
}

// Writes a file-system or request text as HTML: invalid UTF-8 becomes U+FFFD, and the five
// special characters become entities. `found` is classify(raw); a name that needs neither is
// copied as it is.
char* write_html_text(char* out, std::string_view raw, unsigned found) {
  std::string lossy;
  raw = valid_text(raw, found, lossy);
  return (found & HTML_SPECIAL) ? web::write_html_escaped(out, raw) : copy(out, raw);
}

// The number of characters write_html_text gives.
std::size_t html_text_size(std::string_view raw, unsigned found) {
  std::string lossy;
  raw = valid_text(raw, found, lossy);
  return (found & HTML_SPECIAL) ? web::html_escaped_size(raw) : raw.size();
}

void append_html_text(std::string& out, std::string_view raw) {
  std::size_t start = out.size();
  out.resize(start + raw.size() * HTML_TEXT_MAX_GROWTH);
  char* end = write_html_text(out.data() + start, raw, classify(raw));
  out.resize(static_cast<std::size_t>(end - out.data()));
}

// Slot writer for a text that is escaped as it is written.
struct HtmlText {
  std::string_view raw;
  void operator()(std::string& out) const { append_html_text(out, raw); }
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

// The values of a row's slots that are written as they go; each also tells its length, so
// that a row is measured by the same code that writes it.
struct LinkSlot {
  std::string_view name;
  unsigned found;
  char* operator()(char* p) const {
    return (found & LINK_ESCAPED) ? web::write_link_segment(p, name) : copy(p, name);
  }
  std::size_t size() const {
    return (found & LINK_ESCAPED) ? web::link_segment_size(name) : name.size();
  }
};

struct NameSlot {
  std::string_view name;
  unsigned found;
  char* operator()(char* p) const { return write_html_text(p, name, found); }
  std::size_t size() const { return html_text_size(name, found); }
};

struct ModifiedSlot {
  ModifiedTimeTexts& times;
  std::int64_t seconds;
  std::int64_t nanoseconds;
  char* operator()(char* p) const { return times.write(p, seconds, nanoseconds); }
  std::size_t size() const { return times.size(seconds, nanoseconds); }
};

struct SizeSlot {
  bool directory;
  std::uint64_t bytes;
  char* operator()(char* p) const {
    if (!directory) return util::write_byte_size(p, bytes);
    *p = '-';
    return p + 1;
  }
  std::size_t size() const {
    char text[util::BYTE_SIZE_TEXT_MAX];
    return static_cast<std::size_t>((*this)(text)-text);
  }
};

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

std::size_t ListingPage::row_bound(const ListingRow& row) const {
  constexpr std::size_t FIXED = decltype(ROW)::LITERAL_BYTES + DIRECTORY_STYLE.size() + 2 +
                                ModifiedTimeTexts::TEXT_MAX + util::BYTE_SIZE_TEXT_MAX;
  // The link takes at most three characters a byte of the name, its text at most six.
  return FIXED + dir_prefix_.size() + row.name.size() * (3 + HTML_TEXT_MAX_GROWTH);
}

template <class Use>
auto ListingPage::with_row_slots(const ListingRow& row, Use use) const {
  const unsigned found = classify(row.name);
  const bool directory = row.kind == EntryKind::directory;
  const std::string_view style = directory ? DIRECTORY_STYLE : std::string_view();
  const std::string_view slash = directory ? "/" : "";
  return use(slot<"style">(style), slot<"dir">(std::string_view(dir_prefix_)),
             slot<"link">(LinkSlot{row.name, found}), slot<"slash">(slash),
             slot<"name">(NameSlot{row.name, found}),
             slot<"modified">(ModifiedSlot{times_, row.mtime_seconds, row.mtime_nanoseconds}),
             slot<"size">(SizeSlot{directory, row.size}));
}

char* ListingPage::write_row(char* out, const ListingRow& row) const {
  return with_row_slots(row, [out](const auto&... slots) { return ROW.write(out, slots...); });
}

std::size_t ListingPage::row_size(const ListingRow& row) const {
  return with_row_slots(row, [](const auto&... slots) { return ROW.measure(slots...); });
}

void ListingPage::append_row(std::string& out, const ListingRow& row) const {
  std::size_t start = out.size();
  out.resize(start + row_bound(row));
  char* end = write_row(out.data() + start, row);
  out.resize(static_cast<std::size_t>(end - out.data()));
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
