#include "web/media_types.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace quernix::web {
namespace {

TEST(MediaTypes, ExtensionOfTheFinalComponent) {
  struct Case {
    const char* name;
    const char* extension;
  };
  for (Case c : {
           Case{"index.html", "html"},
           Case{"x.tar.gz", "gz"},
           Case{"README", ""},
           Case{".profile", ""},
           Case{".profile.bak", "bak"},
           Case{"..x", "x"},
           Case{"name.", ""},
           Case{"/srv/www.d/README", ""},
           Case{"/srv/www/a.b/c.JS", "JS"},
       }) {
    EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
  }
}

TEST(MediaTypes, TypeByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  for (Case c : {
           Case{"index.html", "text/html"},
           Case{"INDEX.HTML", "text/html"},
           Case{"/srv/www/img/Photo.PnG", "image/png"},
           Case{"app.js", "text/javascript"},
           Case{"notes.txt", "text/plain"},
           Case{"x.tar.gz", "application/gzip"},
           Case{"x.tar", "application/x-tar"},
           // Listed with more than one type: the first one listed wins.
           Case{"run.sh", "application/x-sh"},
           // Listed in upper case in the table.
           Case{"voice.amr", "audio/AMR"},
           Case{"README", "application/octet-stream"},
           Case{".profile", "application/octet-stream"},
           Case{".html", "application/octet-stream"},
           Case{"file.unknownext", "application/octet-stream"},
           Case{"file.", "application/octet-stream"},
           Case{"file.\xFF", "application/octet-stream"},
           Case{"file.h\xC3\xA9", "application/octet-stream"},
           Case{"file.averyveryverylongextensionthatnotablewillhave", "application/octet-stream"},
       }) {
    EXPECT_EQ(media_type_for(c.name), c.type) << c.name;
  }
}

// Every extension of the table finds its own type, in any case, and one byte more or less
// finds another entry or none: short extensions are looked up as packed numbers, long ones as
// text, and both must agree with the table.
TEST(MediaTypes, EveryListedExtensionFindsItsType) {
  struct Listed {
    std::string_view extension;
    std::string_view type;
  };
  constexpr Listed table[] = {
#include "web/media_types_table.inc"
  };
  auto listed = [&](std::string_view ext) {
    for (const Listed& entry : table) {
      if (entry.extension == ext) return entry.type;
    }
    return std::string_view("application/octet-stream");
  };
  for (const Listed& entry : table) {
    std::string ext(entry.extension);
    EXPECT_EQ(media_type_for("f." + ext), entry.type) << ext;
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(media_type_for("f." + upper), entry.type) << upper;
    std::string longer = ext + "a";
    EXPECT_EQ(media_type_for("f." + longer), listed(longer)) << longer;
    std::string shorter = ext.substr(0, ext.size() - 1);
    if (!shorter.empty()) {
      EXPECT_EQ(media_type_for("f." + shorter), listed(shorter)) << shorter;
    }
  }
  // A NUL byte is part of the extension, not its end.
  EXPECT_EQ(media_type_for(std::string_view("f.js\0", 5)), "application/octet-stream");
  EXPECT_EQ(media_type_for(std::string_view("f.averyveryverylongextension\0", 30)),
            "application/octet-stream");
}

}  // namespace
}  // namespace quernix::web
