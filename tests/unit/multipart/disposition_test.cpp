#include "multipart/disposition.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quernix::multipart {
namespace {

TEST(ParseDisposition, NameAndFilename) {
  struct Case {
    std::string value;
    std::optional<std::string> name;
    std::optional<std::string> filename;
  };
  const Case cases[] = {
      {"form-data; name=\"files\"; filename=\"a.txt\"", "files", "a.txt"},
      {"form-data; name=files; filename=a.txt", "files", "a.txt"},
      {"form-data;name=\"f\";filename=\"b.txt\"", "f", "b.txt"},
      {"form-data; NAME=\"f\"; FileName=\"c.txt\"", "f", "c.txt"},
      // Names as browsers and curl write them: a backslash is itself, %22 is a double quote.
      {"form-data; name=\"f\"; filename=\"back\\slash.txt\"", "f", "back\\slash.txt"},
      {"form-data; name=\"f\"; filename=\"C:\\Users\\me\\a.txt\"", "f", "C:\\Users\\me\\a.txt"},
      {"form-data; name=\"f\"; filename=\"ends\\\"", "f", "ends\\"},
      {"form-data; name=\"f%22\"; filename=\"dq%22uote %2522.txt\"", "f\"", "dq\"uote %2522.txt"},
      {"form-data; name=\"f\"; filename=\"semi;colon = x.txt\"", "f", "semi;colon = x.txt"},
      {"form-data; name=\"f\"; filename=\"\"", "f", ""},
      {"form-data; name=\"field\"", "field", std::nullopt},
      {"form-data", std::nullopt, std::nullopt},
      {"form-data; filename=\"one\"; filename=\"two\"", std::nullopt, "one"},
      // filename* is preferred, wherever it stands.
      {"form-data; name=\"f\"; filename*=UTF-8''%E2%82%AC%20rates.txt; filename=\"x.txt\"", "f",
       "\xE2\x82\xAC rates.txt"},
      {"form-data; filename=\"x.txt\"; filename*=utf-8'en'a%2Fb", std::nullopt, "a/b"},
      {"form-data; filename*=ISO-8859-1'en'%A3%20rates", std::nullopt, "\xC2\xA3 rates"},
      {"form-data; filename*=\"UTF-8''quoted%21\"", std::nullopt, "quoted!"},
      // An unusable filename* falls back on filename.
      {"form-data; filename*=KOI8-R''%C1; filename=\"x.txt\"", std::nullopt, "x.txt"},
      {"form-data; filename*=UTF-8''%G1; filename=\"x.txt\"", std::nullopt, "x.txt"},
      {"form-data; filename*=UTF-8''%E2%8; filename=\"x.txt\"", std::nullopt, "x.txt"},
      {"form-data; filename*=UTF-8''%FF; filename=\"x.txt\"", std::nullopt, "x.txt"},
      {"form-data; filename*=noquotes; filename=\"x.txt\"", std::nullopt, "x.txt"},
  };
  for (const Case& c : cases) {
    auto d = parse_disposition(c.value);
    ASSERT_TRUE(d) << c.value;
    EXPECT_EQ(d->type, "form-data");
    EXPECT_EQ(d->name, c.name) << c.value;
    EXPECT_EQ(d->filename, c.filename) << c.value;
  }
}

TEST(ParseDisposition, MalformedValues) {
  for (const char* value : {
           "",
           "; name=\"a\"",
           "form-data; name=\"unterminated",
           "form-data; name",
           "form-data; =\"a\"",
           "form-data; name=\"a\"x",
           "form-data; filename*=UTF-8''%ZZ",  // unusable and nothing to fall back on
           "form-data; filename*=latin2''abc",
       }) {
    EXPECT_FALSE(parse_disposition(value)) << value;
  }
}

TEST(DecodeExtValue, CharsetsAndEscapes) {
  EXPECT_EQ(decode_ext_value("UTF-8''"), "");
  EXPECT_EQ(decode_ext_value("UTF-8'de'%C3%A4%c3%b6"), "\xC3\xA4\xC3\xB6");
  EXPECT_EQ(decode_ext_value("iso-8859-1''%E4a"),
            "\xC3\xA4"
            "a");
  EXPECT_EQ(decode_ext_value("UTF-8''%"), std::nullopt);
  EXPECT_EQ(decode_ext_value("UTF-8''%4"), std::nullopt);
  EXPECT_EQ(decode_ext_value("UTF-8'only-one-quote"), std::nullopt);
}

}  // namespace
}  // namespace quernix::multipart
