#include "web/media_types.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quernix::web
