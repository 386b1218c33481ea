#include "multipart/parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::multipart {
namespace {

// Everything a parse produced, rendered as text so that differences show plainly.
std::string shown(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class Recorder {
 public:
  explicit Recorder(std::string_view boundary, Limits limits = {}) : parser_(boundary, limits) {}

  void feed(std::string_view piece) {
    if (stopped_) return;
    parser_.feed(std::span<const char>(piece.data(), piece.size()));
    drain();
  }
  std::string finish() {
    if (!stopped_) {
      parser_.finish();
      drain();
    }
    return text_;
  }

 private:
  void drain() {
    for (;;) {
      Event e = parser_.next();
      switch (e.kind) {
        case EventKind::need_more:
          return;
        case EventKind::part_begin: {
          flush();
          const PartHead& head = parser_.part();
          text_ += "begin name=" + (head.name ? shown(*head.name) : "-") +
                   " filename=" + (head.filename ? shown(*head.filename) : "-");
          for (const Header& h : head.headers) text_ += " [" + h.name + ": " + h.value + "]";
          text_ += "\n";
          in_part_ = true;
          break;
        }
        case EventKind::part_data:
          if (!in_part_) ADD_FAILURE() << "data outside a part";
          if (e.data.empty()) ADD_FAILURE() << "empty data event";
          content_.append(e.data.data(), e.data.size());
          break;
        case EventKind::part_end:
          if (!in_part_) ADD_FAILURE() << "end outside a part";
          flush();
          text_ += "end\n";
          in_part_ = false;
          break;
        case EventKind::body_end:
          text_ += "body end\n";
          stopped_ = true;
          return;
        case EventKind::error:
          flush();
          text_ += "error: " + parser_.error() + "\n";
          stopped_ = true;
          return;
      }
    }
  }
  void flush() {
    if (in_part_) text_ += "data " + shown(content_) + "\n";
    content_.clear();
  }

  Parser parser_;
  std::string text_;
  std::string content_;
  bool in_part_ = false;
  bool stopped_ = false;
};

// Parses the body cut at the given (ascending) positions.
std::string parse(std::string_view boundary, std::string_view body,
                  const std::vector<std::size_t>& cuts = {}, Limits limits = {}) {
  Recorder recorder(boundary, limits);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    recorder.feed(body.substr(from, cut - from));
    from = cut;
  }
  recorder.feed(body.substr(from));
  return recorder.finish();
}

// The parse of the whole body at once, checked to come out the same when the body is cut at
// any one position and when it is fed byte by byte.
std::string parse_every_way(std::string_view boundary, std::string_view body) {
  std::string whole = parse(boundary, body);
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(parse(boundary, body, {cut}), whole) << "cut at " << cut << " of " << shown(body);
  }
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
  EXPECT_EQ(parse(boundary, body, every), whole) << "byte by byte: " << shown(body);
  return whole;
}

struct Case {
  const char* what;
  std::string boundary;
  std::string body;
  std::string expected;
};

TEST(Parser, WellFormedBodies) {
  const std::string b70(70, 'q');
  const Case cases[] = {
      {"two parts, preamble and epilogue", "XyZ",
       "preamble\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n"
       "Content-Type: text/plain\r\n\r\n"
       "hello\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=\"files\"; filename=\"b.txt\"\r\n\r\n"
       "world\r\n\r\n--XyZ--\r\nepilogue\r\n--XyZ\r\n",
       "begin name=\"files\" filename=\"a.txt\" [Content-Disposition: form-data; "
       "name=\"files\"; filename=\"a.txt\"] [Content-Type: text/plain]\n"
       "data \"hello\"\nend\n"
       "begin name=\"files\" filename=\"b.txt\" [Content-Disposition: form-data; "
       "name=\"files\"; filename=\"b.txt\"]\n"
       "data \"world\\r\\n\"\nend\nbody end\n"},
      {"boundary at the very start", "XyZ",
       "--XyZ\r\ncontent-disposition: form-data; name=a; filename=b\r\n\r\nx\r\n--XyZ--",
       "begin name=\"a\" filename=\"b\" [content-disposition: form-data; name=a; filename=b]\n"
       "data \"x\"\nend\nbody end\n"},
      {"CRLF before the first boundary, a part without headers", "XyZ",
       "\r\n--XyZ\r\n\r\nabc\r\n--XyZ--\r\n",
       "begin name=- filename=-\ndata \"abc\"\nend\nbody end\n"},
      {"blanks after boundaries", "XyZ", "--XyZ \t\r\n\r\nabc\r\n--XyZ\t\r\n\r\ndef\r\n--XyZ--",
       "begin name=- filename=-\ndata \"abc\"\nend\n"
       "begin name=- filename=-\ndata \"def\"\nend\nbody end\n"},
      {"empty content", "XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--XyZ--",
       "begin name=\"e\" filename=- [Content-Disposition: form-data; name=\"e\"]\n"
       "data \"\"\nend\nbody end\n"},
      {"content that only resembles a delimiter", "XyZ",
       "--XyZ\r\n\r\na\r\nb\r\n-c\r\n--Xy\r\n--XyY--XyZ\r\r\n\r\r\n--XyZ--",
       "begin name=- filename=-\ndata \"a\\r\\nb\\r\\n-c\\r\\n--Xy\\r\\n--XyY--XyZ\\r\\r\\n\\r\"\n"
       "end\nbody end\n"},
      {"no part at all", "XyZ", "--XyZ--", "body end\n"},
      {"no part, with preamble and epilogue", "XyZ", "pre\r\n--XyZ--\r\n--XyZ\r\nx:y\r\n\r\n",
       "body end\n"},
      {"folded and empty headers", "XyZ",
       "--XyZ\r\nContent-Disposition: form-data;\r\n  name=\"f\";\r\n\tfilename=\"g.txt\"\r\n"
       "X-Empty:\r\n\r\ndata\r\n--XyZ--",
       "begin name=\"f\" filename=\"g.txt\" [Content-Disposition: form-data; name=\"f\"; "
       "filename=\"g.txt\"] [X-Empty: ]\ndata \"data\"\nend\nbody end\n"},
      {"binary content", "XyZ", std::string("--XyZ\r\n\r\n\0\xFF\r\0\n", 14) + "\r\n--XyZ--",
       "begin name=- filename=-\ndata " + shown(std::string("\0\xFF\r\0\n", 5)) +
           "\nend\nbody end\n"},
      {"boundary of every allowed character", "a b'()+_,-./:=?",
       "--a b'()+_,-./:=?\r\n\r\nz\r\n--a b'()+_,-./:=?--",
       "begin name=- filename=-\ndata \"z\"\nend\nbody end\n"},
      {"70-character boundary", b70, "--" + b70 + "\r\n\r\nz\r\n--" + b70 + "--",
       "begin name=- filename=-\ndata \"z\"\nend\nbody end\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_every_way(c.boundary, c.body), c.expected) << c.what;
  }
}

TEST(Parser, MalformedBodies) {
  const std::string truncated = "error: the body ends before its closing boundary\n";
  const std::string after = "error: unexpected text after a boundary\n";
  const std::string header = "error: malformed part header line\n";
  const std::string part = "begin name=- filename=-\n";
  const Case cases[] = {
      {"empty body", "XyZ", "", "error: no boundary in the body\n"},
      {"no boundary", "XyZ", "just text\r\n--XyY--", "error: no boundary in the body\n"},
      {"ends in content", "XyZ", "--XyZ\r\n\r\nabc", part + "data \"abc\"\n" + truncated},
      {"ends in content after CR", "XyZ", "--XyZ\r\n\r\nabc\r\n--Xy",
       part + "data \"abc\"\n" + truncated},
      {"ends after a delimiter", "XyZ", "--XyZ\r\n\r\nabc\r\n--XyZ",
       part + "data \"abc\"\nend\n" + truncated},
      {"ends after one closing dash", "XyZ", "--XyZ\r\n\r\nabc\r\n--XyZ-",
       part + "data \"abc\"\nend\n" + truncated},
      {"ends in headers", "XyZ", "--XyZ\r\nContent-Disposition: form-data", truncated},
      {"ends after the first boundary", "XyZ", "--XyZ", truncated},
      {"longer boundary at the start", "XyZ", "--XyZx\r\n\r\n--XyZ--", after},
      {"longer boundary after a preamble", "XyZ", "pre\r\n--XyZy\r\n\r\n--XyZ--", after},
      {"longer boundary after content", "XyZ", "--XyZ\r\n\r\nab\r\n--XyZab\r\n",
       part + "data \"ab\"\nend\n" + after},
      {"one dash after a boundary", "XyZ", "--XyZ-x", after},
      {"CR without LF after a boundary", "XyZ", "--XyZ \rx", after},
      {"header without colon", "XyZ", "--XyZ\r\nNoColon\r\n\r\n--XyZ--", header},
      {"header name with a blank", "XyZ", "--XyZ\r\nBad Name: x\r\n\r\n--XyZ--", header},
      {"continuation as first line", "XyZ", "--XyZ\r\n folded: x\r\n\r\n--XyZ--", header},
      {"bare LF in a header", "XyZ", "--XyZ\r\nA: b\nc\r\n\r\n--XyZ--", header},
      {"bare CR in a header", "XyZ", "--XyZ\r\nA: b\rc\r\n\r\n--XyZ--", header},
      {"NUL in a header", "XyZ", std::string("--XyZ\r\nA: b\0c\r\n\r\n--XyZ--", 23), header},
      {"malformed Content-Disposition", "XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"x\r\n\r\n--XyZ--",
       "error: malformed Content-Disposition header\n"},
      {"invalid boundary", "bad\rboundary", "--bad\rboundary--", "error: invalid boundary\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_every_way(c.boundary, c.body), c.expected) << c.what;
  }
}

TEST(Parser, HeaderBlockSizeIsBounded) {
  const std::string body = "--B\r\nA: 12345\r\n\r\nx\r\n--B--";  // a 12-byte header block
  EXPECT_EQ(parse("B", body, {}, Limits{12}),
            "begin name=- filename=- [A: 12345]\ndata \"x\"\nend\nbody end\n");
  EXPECT_EQ(parse("B", body, {}, Limits{11}), "error: part headers exceed 11 bytes\n");
}

TEST(Parser, StaysAtItsEndOnceThere) {
  Parser done("B");
  std::string_view body = "--B--\r\n";
  done.feed(std::span<const char>(body.data(), body.size()));
  EXPECT_EQ(done.next().kind, EventKind::body_end);
  std::string_view more = "\r\n--B\r\n\r\nmore";
  done.feed(std::span<const char>(more.data(), more.size()));
  EXPECT_EQ(done.next().kind, EventKind::body_end);
  done.finish();
  EXPECT_EQ(done.next().kind, EventKind::body_end);

  Parser failed("B");
  std::string_view junk = "--Bx";
  failed.feed(std::span<const char>(junk.data(), junk.size()));
  EXPECT_EQ(failed.next().kind, EventKind::error);
  failed.feed(std::span<const char>(body.data(), body.size()));
  EXPECT_EQ(failed.next().kind, EventKind::error);
}

// Content is handed out as spans of the fed input; only a possible delimiter start at the end
// of a piece is copied, so memory does not grow with the body.
TEST(Parser, HandsOutContentWithoutCopyingIt) {
  const std::string boundary = "----formboundary";
  std::string content(1 << 20, 'a');
  for (std::size_t i = 0; i < content.size(); i += 997) content[i] = '\r';
  std::string body = "--" + boundary + "\r\n\r\n" + content + "\r\n--" + boundary + "--";

  Parser parser(boundary);
  std::string got;
  std::size_t copied = 0;
  const std::size_t piece = 65536 + 7;
  bool ended = false;
  for (std::size_t at = 0; at < body.size() && !ended; at += piece) {
    std::string_view chunk = std::string_view(body).substr(at, piece);
    parser.feed(std::span<const char>(chunk.data(), chunk.size()));
    if (at + piece >= body.size()) parser.finish();
    for (Event e = parser.next(); e.kind != EventKind::need_more; e = parser.next()) {
      ASSERT_NE(e.kind, EventKind::error) << parser.error();
      if (e.kind == EventKind::body_end) {
        ended = true;
        break;
      }
      if (e.kind != EventKind::part_data) continue;
      bool inside = e.data.data() >= chunk.data() &&
                    e.data.data() + e.data.size() <= chunk.data() + chunk.size();
      if (!inside) {
        EXPECT_LT(e.data.size(), boundary.size() + 4);
        copied += e.data.size();
      }
      got.append(e.data.data(), e.data.size());
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(got == content);
  EXPECT_LT(copied, 100u);
}

// Content made of delimiter fragments, fed in pieces of changing sizes.
TEST(Parser, DelimiterFragmentsInContentUnderAnyChunking) {
  const std::string boundary = "XyZ";
  const std::string delimiter = "\r\n--" + boundary;
  std::uint32_t state = 12345;
  auto random = [&state](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const char alphabet[] = {'\r', '\n', '-', 'X', 'y', 'Z', 'a'};
  std::vector<std::string> contents;
  std::string body = "pre";
  for (int part = 0; part < 3; ++part) {
    std::string content;
    while (content.size() < 3000) {
      content += alphabet[random(sizeof alphabet)];
      if (content.ends_with(delimiter)) content.back() = 'a';
    }
    contents.push_back(content);
    body += delimiter + "\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n" + content;
  }
  body += delimiter + "--";

  std::string expected;
  for (const std::string& c : contents) {
    expected += "begin name=\"p\" filename=- [Content-Disposition: form-data; name=\"p\"]\n";
    expected += "data " + shown(c) + "\nend\n";
  }
  expected += "body end\n";
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = random(80); at < body.size(); at += 1 + random(round < 10 ? 12 : 400)) {
      cuts.push_back(at);
    }
    EXPECT_EQ(parse(boundary, body, cuts), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace quernix::multipart
