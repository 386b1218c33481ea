#include "multipart/boundary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quernix::multipart {
namespace {

TEST(FormDataBoundary, TakesTheBoundaryOfFormDataOnly) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  };
  const std::string b70(70, 'x');
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-DATA; BOUNDARY=abc", "abc"},
      {"multipart/form-data;boundary=abc;charset=utf-8", "abc"},
      {"multipart/form-data ; boundary = abc ", "abc"},
      {"multipart/form-data; charset=x; boundary=----WebKitFormBoundary7MA4YWxk",
       "----WebKitFormBoundary7MA4YWxk"},
      {"multipart/form-data; boundary=\"a b:c/=?\"", "a b:c/=?"},
      {"multipart/form-data; boundary=\"a\\bc\"", "abc"},  // a quoted-pair stands for its char
      {"multipart/form-data; boundary=x; boundary=y", "x"},
      {"multipart/form-data; boundary=" + b70, b70},
      {"multipart/form-data; boundary=" + b70 + "x", std::nullopt},  // over 70 characters
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=\"abc \"", std::nullopt},  // ends in a blank
      {"multipart/form-data; boundary=a\"b", std::nullopt},      // not a boundary character
      {"multipart/form-data; boundary=a;b", std::nullopt},       // a parameter without "="
      {"multipart/form-data; boundary=\"abc", std::nullopt},     // unterminated quote
      {"multipart/form-data; boundary", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; charset=utf-8", std::nullopt},
      {"multipart/form-datax; boundary=abc", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form_data_boundary(c.content_type), c.boundary) << c.content_type;
  }
}

TEST(FormDataBoundary, ValidBoundaryCharacters) {
  EXPECT_TRUE(is_valid_boundary("0aZ'()+_,-./:=? x"));
  for (const std::string& bad : std::vector<std::string>{"a\rb", "a\nb", "a\"b", "a;b",
                                                         std::string("a\0b", 3), "\xC3\xA9"}) {
    EXPECT_FALSE(is_valid_boundary(bad)) << bad;
  }
}

}  // namespace
}  // namespace quernix::multipart
