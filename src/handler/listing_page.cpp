#include "handler/listing_page.hpp"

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
constexpr unsigned char kHtmlSpecial = 1, kNonAscii = 2, kLinkEscaped = 4;

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 0x100; ++b) {
    if (web::is_html_special(static_cast<char>(b))) table[b] |= kHtmlSpecial;
    if (b >= 0x80) table[b] |= kNonAscii;
    if (web::LINK_SEGMENT_ESCAPED[b]) table[b] |= kLinkEscaped;
  }
  return table;
}();

unsigned classify(std::string_view raw) {
  unsigned found = 0;
  for (char c : raw) found |= kByteClass[static_cast<unsigned char>(c)];
  return found;
}

// Every character the HTML text of a raw byte can take: a replacement character (three) or
// an entity (at most six).
constexpr std::size_t kHtmlTextMaxGrowth = web::kHtmlEscapeMaxGrowth;

// `raw` itself when it is UTF-8 (`found` is classify(raw)), else its lossy form, held in
// `storage`.
std::string_view valid_text(std::string_view raw, unsigned found, std::string& storage) {
  if (!(found & kNonAscii) || util::is_valid_utf8(raw)) return raw;
  storage = util::to_utf8_lossy(raw);
  return storage;
}

// Gives a file-system or request text as HTML: invalid UTF-8 becomes U+FFFD, and the five
// special characters become entities. `found` is classify(raw); a name that needs neither
// goes as it is.
template <util::TextSink Sink>
void put_html_text(Sink& sink, std::string_view raw, unsigned found) {
  std::string lossy;
  raw = valid_text(raw, found, lossy);
  if (found & kHtmlSpecial) {
    web::put_html_escaped(sink, raw);
  } else {
    sink.put(raw);
  }
}

// Slot writer for a text that is escaped as it goes.
struct HtmlText {
  std::string_view raw;
  template <util::TextSink Sink>
  void operator()(Sink& sink) const {
    put_html_text(sink, raw, classify(raw));
  }
};

// The page around the entry rows: the head, then the rows, then kPageEnd.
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
    kPageHead;

// One entry; the style and the slashes are there for directories only.
constexpr Markup<R"(

<tr>
  <td><a ${style} href="/${dir}${link}${slash}">${name}${slash}</a></td>
  <td style="color:#888;">[${modified}]</td>
  <td><bold>${size}</bold></td>
</tr>
)">
    kRow;
constexpr std::string_view kDirectoryStyle = R"(style="font-weight: bold;")";

// The writers of a row's slots. Each gives its text to whichever sink the row goes to, so
// that a row is counted by the code that writes it.
struct LinkSlot {
  std::string_view name;
  unsigned found;
  template <util::TextSink Sink>
  void operator()(Sink& sink) const {
    if (found & kLinkEscaped) {
      web::put_link_segment(sink, name);
    } else {
      sink.put(name);
    }
  }
};

struct NameSlot {
  std::string_view name;
  unsigned found;
  template <util::TextSink Sink>
  void operator()(Sink& sink) const {
    put_html_text(sink, name, found);
  }
};

struct ModifiedSlot {
  ModifiedTimeTexts& times;
  std::int64_t seconds;
  std::int64_t nanoseconds;
  template <util::TextSink Sink>
  void operator()(Sink& sink) const {
    char scratch[ModifiedTimeTexts::kTextMax];
    sink.put(times.text(seconds, nanoseconds, scratch));
  }
};

struct SizeSlot {
  bool directory;
  std::uint64_t bytes;
  template <util::TextSink Sink>
  void operator()(Sink& sink) const {
    if (directory) {
      sink.put('-');
      return;
    }
    char text[util::kByteSizeTextMax];
    sink.put(std::string_view(text, util::write_byte_size(text, bytes)));
  }
};

constexpr std::string_view kPageEnd = R"(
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
    kUploadForm;

// The breadcrumb: the root, a link to each ancestor, then the directory's own name.
constexpr std::string_view kRootCrumb = R"(<a href="/"><strong>[Root]</strong></a>)";
constexpr Markup<R"( / <a href="/${link}/"><strong>${name}</strong></a>)"> kAncestorCrumb;
constexpr Markup<R"( / ${name})"> kCurrentCrumb;

constexpr Markup<R"(
<tr>
  <th><a href="/${dir}?sort=name&order=${name_order}">Name</a></th>
  <th><a href="/${dir}?sort=modified&order=${modified_order}">Last modified</a></th>
  <th><a href="/${dir}?sort=size&order=${size_order}">Size</a></th>
</tr>
<tr><td style="border-top:1px dashed #BBB;" colspan="5"></td></tr>
)">
    kHeaderRow;

// The first row: a link to the parent, or at the root a spacer.
constexpr Markup<R"(
<tr>
  <td><a href="/${parent}"><strong>[Up]</strong></a></td>
  <td></td>
  <td></td>
</tr>
)">
    kUpRow;
constexpr std::string_view kSpacerRow = R"(<tr><td>&nbsp;</td></tr>)";

void put_breadcrumb(util::StringSink& sink, std::span<const std::string> components) {
  sink.put(kRootCrumb);
  if (components.empty()) return;
  std::string link;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (i > 0) link += '/';
    web::append_link_segment(link, components[i]);
    kAncestorCrumb.put(sink, slot<"link">(link), slot<"name">(HtmlText{components[i]}));
  }
  kCurrentCrumb.put(sink, slot<"name">(HtmlText{components.back()}));
}

void put_header_row(util::StringSink& sink, std::string_view dir_prefix,
                    const OrderLabels& labels) {
  kHeaderRow.put(sink, slot<"dir">(dir_prefix),
                 slot<"name_order">(labels[static_cast<std::size_t>(SortField::name)]),
                 slot<"modified_order">(labels[static_cast<std::size_t>(SortField::modified)]),
                 slot<"size_order">(labels[static_cast<std::size_t>(SortField::size)]));
}

void put_first_row(util::StringSink& sink, std::span<const std::string> components) {
  if (components.empty()) {
    sink.put(kSpacerRow);
    return;
  }
  std::string parent;
  if (components.size() >= 2) {
    web::append_link_path(parent, components.first(components.size() - 1));
    parent += '/';
  }
  kUpRow.put(sink, slot<"parent">(parent));
}

}  // namespace

ListingPage::ListingPage(std::span<const std::string> components,
                         const ListingPageOptions& options) {
  std::string dir_link = web::encode_link_path(components);
  dir_prefix_ = dir_link;
  if (!components.empty()) dir_prefix_ += '/';

  util::StringSink head(head_);
  kPageHead.put(head, slot<"upload_form">([&](util::StringSink& out) {
                  if (options.upload) kUploadForm.put(out, slot<"dir">(dir_link));
                }),
                slot<"breadcrumb">([&](util::StringSink& out) { put_breadcrumb(out, components); }),
                slot<"header_row">([&](util::StringSink& out) {
                  if (options.header) put_header_row(out, dir_prefix_, *options.header);
                }),
                slot<"first_row">([&](util::StringSink& out) { put_first_row(out, components); }));
}

std::size_t ListingPage::row_bound(const ListingRow& row) const {
  constexpr std::size_t kFixed = decltype(kRow)::kLiteralBytes + kDirectoryStyle.size() + 2 +
                                 ModifiedTimeTexts::kTextMax + util::kByteSizeTextMax;
  // The link takes at most three characters a byte of the name, its text at most six.
  return kFixed + dir_prefix_.size() + row.name.size() * (3 + kHtmlTextMaxGrowth);
}

template <util::TextSink Sink>
void ListingPage::put_row(Sink& sink, const ListingRow& row) const {
  const unsigned found = classify(row.name);
  const bool directory = row.kind == EntryKind::directory;
  const std::string_view style = directory ? kDirectoryStyle : std::string_view();
  const std::string_view slash = directory ? "/" : "";
  kRow.put(sink, slot<"style">(style), slot<"dir">(std::string_view(dir_prefix_)),
           slot<"link">(LinkSlot{row.name, found}), slot<"slash">(slash),
           slot<"name">(NameSlot{row.name, found}),
           slot<"modified">(ModifiedSlot{times_, row.mtime_seconds, row.mtime_nanoseconds}),
           slot<"size">(SizeSlot{directory, row.size}));
}

char* ListingPage::write_row(char* out, const ListingRow& row) const {
  util::BufferSink sink(out);
  put_row(sink, row);
  return sink.end();
}

std::size_t ListingPage::row_size(const ListingRow& row) const {
  util::CountingSink sink;
  put_row(sink, row);
  return sink.bytes();
}

void ListingPage::append_row(std::string& out, const ListingRow& row) const {
  std::size_t start = out.size();
  out.resize(start + row_bound(row));
  char* end = write_row(out.data() + start, row);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string_view ListingPage::end() {
  return kPageEnd;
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
