// MainHandler::upload run in-process against a scripted request body, and the store that
// keeps its files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/handling.hpp"
#include "../support/test_services.hpp"
#include "default_config.hpp"
#include "handler/listing_entries.hpp"
#include "handler/main_handler.hpp"
#include "handler/upload_store.hpp"
#include "platform/forms.hpp"
#include "web/url_text.hpp"

namespace quernix::handler {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "upload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The files below `dir` that this process holds open, also those that have no name there (an
// anonymous file shows as "dir/#inode (deleted)"), with their metadata.
std::vector<struct stat> open_files_below(const fs::path& dir) {
  std::vector<struct stat> found;
  std::string prefix = dir.string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with(prefix)) continue;
    struct stat st;
    if (::stat(entry.path().c_str(), &st) == 0) found.push_back(st);
  }
  return found;
}

std::uint64_t allocated_bytes(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

constexpr const char* BOUNDARY = "----qx7Boundary";

// A multipart/form-data body built part by part.
class Form {
 public:
  Form& file(const std::string& filename, const std::string& content) {
    return part("Content-Disposition: form-data; name=\"files\"; filename=\"" + filename +
                    "\"\r\nContent-Type: application/octet-stream",
                content);
  }
  Form& field(const std::string& name, const std::string& value) {
    return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
  }
  std::string body() const { return text_ + "--" + BOUNDARY + "--\r\n"; }
  // The body without its closing boundary.
  std::string truncated() const { return text_; }

 private:
  Form& part(const std::string& headers, const std::string& content) {
    text_ += std::string("--") + BOUNDARY + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
    return *this;
  }
  std::string text_;
};

// A request body delivered in pieces of at most `piece` bytes; with `fail_at`, reading past
// that many bytes fails as a connection reset does.
class ScriptedBody final : public http::BodyReader {
 public:
  ScriptedBody(std::string body, std::size_t piece, std::optional<std::size_t> fail_at = {})
      : body_(std::move(body)), piece_(piece), fail_at_(fail_at) {}

  asio::awaitable<std::size_t> read(std::span<char> out, std::error_code& ec) override {
    ++reads;
    std::size_t end = fail_at_ ? std::min(*fail_at_, body_.size()) : body_.size();
    if (pos_ == end && fail_at_) {
      ec = std::make_error_code(std::errc::connection_reset);
      co_return 0;
    }
    std::size_t n = std::min({out.size(), piece_, end - pos_});
    body_.copy(out.data(), n, pos_);
    pos_ += n;
    co_return n;
  }

  int reads = 0;

 private:
  std::string body_;
  std::size_t piece_;
  std::optional<std::size_t> fail_at_;
  std::size_t pos_ = 0;
};

const std::string kUrl = "http://127.0.0.1:8000/docs?x=1";

http::Request make_request(http::BodyReader* body, std::optional<std::string> content_type =
                                                       std::string("multipart/form-data; "
                                                                   "boundary=") +
                                                       BOUNDARY) {
  http::Request request(test_support::direct_services());
  request.set_method(http::Verb::post);
  request.set_target("/docs?x=1");
  request.set_url(web::locate_url(kUrl));
  if (content_type) request.headers().add(http::Field::content_type, *content_type);
  request.body = body;
  return request;
}

asio::awaitable<void> call_upload(const MainHandler& handler, http::Request& request, fs::path dir,
                                  std::optional<http::Response>& out) {
  out = co_await handler.upload(request, dir);
}

http::Response run_upload(const MainHandler& handler, http::Request& request, const fs::path& dir) {
  asio::io_context io;
  std::optional<http::Response> response;
  asio::co_spawn(io, call_upload(handler, request, dir, response), asio::detached);
  io.run();
  EXPECT_TRUE(response.has_value());
  return response ? std::move(*response) : http::Response{};
}

// Uploads on, with the default size limit unless `limit` says otherwise.
MainHandler make_handler(const fs::path& root, std::optional<std::uint64_t> limit = {}) {
  config::Config config = config_testing::default_config();
  config.upload = true;
  if (limit) config.upload_size_limit = *limit;
  return MainHandler(config, root);
}

// The error page's message line, as the page writes it.
std::string page_line(unsigned status, const std::string& escaped_message) {
  return "<div>[<strong style=color:red;>ERROR " + std::to_string(status) +
         "</strong>]: " + escaped_message + "</div>";
}

void expect_page(const http::Response& r, unsigned status, const std::string& escaped_message) {
  EXPECT_EQ(http::status_code(r.status), status);
  ASSERT_NE(r.body.as_text(), nullptr);
  EXPECT_NE(r.body.as_text()->find(page_line(status, escaped_message)), std::string::npos)
      << *r.body.as_text();
}

TEST(Upload, SavesEveryFileAndRedirectsBack) {
  TempDir root;
  std::string big(300 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  std::string body =
      Form().file("a.txt", "alpha\r\n").field("note", "ignored").file("b.bin", big).body();
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1000}, std::size_t{7}}) {
    fs::remove_all(root.path() / "a.txt");
    fs::remove_all(root.path() / "b.bin");
    ScriptedBody reader(body, piece);
    http::Request request = make_request(&reader);
    http::Response r = run_upload(make_handler(root.path()), request, root.path());
    EXPECT_EQ(r.status, http::Status::found) << piece;
    EXPECT_EQ(r.headers[http::Field::location], kUrl);
    EXPECT_FALSE(r.body.present());
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"a.txt", "b.bin"})) << piece;
    EXPECT_EQ(read_file(root.path() / "a.txt"), "alpha\r\n");
    EXPECT_TRUE(read_file(root.path() / "b.bin") == big);
  }
}

// An announced length sets no disk aside for a part: the files hold exactly their bytes, and
// a small part ahead of a large one holds no room for the rest of the body.
TEST(Upload, NoRoomSetAsideForTheRestOfTheBody) {
  TempDir root;
  std::string big(2 << 20, 'b');
  std::string body = Form().file("a.txt", "alpha").file("b.bin", big).body();
  ScriptedBody reader(body, 64 * 1024);
  http::Request request = make_request(&reader);
  request.headers().add(http::Field::content_length, std::to_string(body.size()));
  http::Response r = run_upload(make_handler(root.path()), request, root.path());
  EXPECT_EQ(r.status, http::Status::found);
  EXPECT_EQ(read_file(root.path() / "a.txt"), "alpha");
  EXPECT_TRUE(read_file(root.path() / "b.bin") == big);
  struct stat st;
  ASSERT_EQ(::stat((root.path() / "a.txt").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 256 * 1024) << "room was set aside for a.txt";
}

TEST(Upload, ReplacesFilesAndLinksButNotWhatLinksPointTo) {
  TempDir root;
  TempDir outside;
  write_file(root.path() / "old.txt", "old content");
  write_file(outside.path() / "target.txt", "target");
  fs::create_symlink(outside.path() / "target.txt", root.path() / "link.txt");
  mode_t old_umask = ::umask(022);

  ScriptedBody reader(Form().file("old.txt", "new").file("link.txt", "via link").body(), 4096);
  http::Request request = make_request(&reader);
  http::Response r = run_upload(make_handler(root.path()), request, root.path());
  EXPECT_EQ(r.status, http::Status::found);
  EXPECT_EQ(read_file(root.path() / "old.txt"), "new");
  EXPECT_FALSE(fs::is_symlink(root.path() / "link.txt"));
  EXPECT_EQ(read_file(root.path() / "link.txt"), "via link");
  EXPECT_EQ(read_file(outside.path() / "target.txt"), "target");
  EXPECT_EQ(entries(root.path()), (std::set<std::string>{"old.txt", "link.txt"}));
  // A saved file gets the permissions of any new file, not those of a private temporary.
  EXPECT_EQ(fs::status(root.path() / "old.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  ::umask(old_umask);
}

TEST(Upload, NamesAreReducedToTheirLastComponent) {
  TempDir root;
  fs::create_directory(root.path() / "docs");
  ScriptedBody reader(Form().file("../../x.txt", "x").file("/etc/y.txt", "y").body(), 4096);
  http::Request request = make_request(&reader);
  http::Response r = run_upload(make_handler(root.path()), request, root.path() / "docs");
  EXPECT_EQ(r.status, http::Status::found);
  EXPECT_EQ(entries(root.path()), (std::set<std::string>{"docs"}));
  EXPECT_EQ(entries(root.path() / "docs"), (std::set<std::string>{"x.txt", "y.txt"}));
}

TEST(Upload, BodyWithoutPartsSavesNothing) {
  TempDir root;
  ScriptedBody reader(Form().body(), 4096);
  http::Request request = make_request(&reader);
  http::Response r = run_upload(make_handler(root.path()), request, root.path());
  EXPECT_EQ(r.status, http::Status::found);
  EXPECT_TRUE(entries(root.path()).empty());
}

TEST(Upload, RefusesWhatIsNotMultipartWithoutReadingIt) {
  TempDir root;
  for (std::optional<std::string> type :
       {std::optional<std::string>(),
        std::optional<std::string>("application/x-www-form-urlencoded"),
        std::optional<std::string>("multipart/form-data"),
        std::optional<std::string>("multipart/mixed; boundary=abc")}) {
    ScriptedBody reader("a=b", 4096);
    http::Request request = make_request(&reader, type);
    http::Response r = run_upload(make_handler(root.path()), request, root.path());
    expect_page(r, 400, "The request is not multipart");
    EXPECT_EQ(reader.reads, 0) << type.value_or("(none)");
  }
}

// Every refusal leaves the directory as it was: the old file intact, nothing new, no
// temporary file.
TEST(Upload, RefusedUploadsSaveNothing) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::size_t> fail_at;
    unsigned status;
    std::string message;
  };
  const std::string limit_page = "Upload size limit exceeded: 100 bytes";
  Form many;
  for (int i = 0; i < 256; ++i) many.field("f" + std::to_string(i), "v");
  const std::string full = Form().file("new.txt", "new").file("keep.txt", "replaced").body();
  const Case cases[] = {
      {"file part over the limit",
       Form().file("new.txt", "x").file("keep.txt", std::string(101, 'x')).body(), std::nullopt,
       413, limit_page},
      {"plain field over the limit",
       Form().file("new.txt", "x").field("f", std::string(101, 'x')).body(), std::nullopt, 413,
       limit_page},
      {"257 parts", Form(many).file("new.txt", "x").body(), std::nullopt, 413,
       "Too many parts: at most 256"},
      {"body without its closing boundary",
       Form().file("new.txt", "new").file("keep.txt", "replaced").truncated(), std::nullopt, 400,
       "Malformed multipart body: the body ends before its closing boundary"},
      {"connection lost in the second file", full, full.find("replaced") + 3, 500,
       util::os_error_text(ECONNRESET)},
  };
  for (const Case& c : cases) {
    TempDir root;
    write_file(root.path() / "keep.txt", "kept");
    ScriptedBody reader(c.body, 1000, c.fail_at);
    http::Request request = make_request(&reader);
    http::Response r = run_upload(make_handler(root.path(), 100), request, root.path());
    expect_page(r, c.status, c.message);
    EXPECT_EQ(entries(root.path()), std::set<std::string>{"keep.txt"}) << c.what;
    EXPECT_EQ(read_file(root.path() / "keep.txt"), "kept") << c.what;
  }
}

TEST(Upload, LimitsAreInclusive) {
  TempDir root;
  Form form;
  for (int i = 0; i < 255; ++i) form.field("f" + std::to_string(i), "v");
  form.file("exact.txt", std::string(100, 'x'));  // the 256th part, exactly at the limit
  ScriptedBody reader(form.body(), 1000);
  http::Request request = make_request(&reader);
  http::Response r = run_upload(make_handler(root.path(), 100), request, root.path());
  EXPECT_EQ(r.status, http::Status::found);
  EXPECT_EQ(read_file(root.path() / "exact.txt"), std::string(100, 'x'));
}

// Like a save that goes part by part: the parts before the one that cannot be saved stay, the
// ones after it are not saved, and no temporary is left behind.
TEST(Upload, SaveFailuresKeepEarlierParts) {
  struct Case {
    const char* what;
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"dot-dot", "..", "Copy file failed: Invalid file name &quot;..&quot;"},
      {"dot", "dir/.", "Copy file failed: Invalid file name &quot;.&quot;"},
      {"empty", "", "Copy file failed: Invalid file name &quot;&quot;"},
      {"the hidden prefix of an upload's files", "d/.quernix-upload-abc123",
       "Copy file failed: Invalid file name &quot;.quernix-upload-abc123&quot;: names starting "
       "with &quot;.quernix-upload-&quot; are reserved"},
      {"a directory of that name", "sub", "Copy file failed: " + util::os_error_text(EISDIR)},
  };
  for (const Case& c : cases) {
    TempDir root;
    fs::create_directory(root.path() / "sub");
    std::string body =
        Form().file("first.txt", "1").file(c.name, "2").file("third.txt", "3").body();
    ScriptedBody reader(body, 1000);
    http::Request request = make_request(&reader);
    http::Response r = run_upload(make_handler(root.path()), request, root.path());
    expect_page(r, 500, c.message);
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"first.txt", "sub"})) << c.what;
    EXPECT_TRUE(fs::is_empty(root.path() / "sub"));
  }
}

TEST(Upload, DestinationMustBeADirectory) {
  TempDir root;
  write_file(root.path() / "file.txt", "a file");
  struct Case {
    fs::path dir;
    int err;
  };
  for (const Case& c :
       {Case{root.path() / "missing", ENOENT}, Case{root.path() / "file.txt", ENOTDIR}}) {
    ScriptedBody reader(Form().file("a.txt", "a").body(), 1000);
    http::Request request = make_request(&reader);
    http::Response r = run_upload(make_handler(root.path()), request, c.dir);
    expect_page(r, 500, "Copy file failed: " + util::os_error_text(c.err));
  }
  EXPECT_EQ(entries(root.path()), std::set<std::string>{"file.txt"});

  // Plain fields create nothing, so they need no directory.
  ScriptedBody reader(Form().field("a", "b").body(), 1000);
  http::Request request = make_request(&reader);
  EXPECT_EQ(run_upload(make_handler(root.path()), request, root.path() / "missing").status,
            http::Status::found);
}

// A POST of `body` to `target`, through the whole handler.
http::Response post_to(const MainHandler& handler, const std::string& target,
                       const std::string& body) {
  ScriptedBody reader(body, 1000);
  http::Request request = make_request(&reader);
  request.set_target(target);
  request.set_url(web::locate_url("http://127.0.0.1:8000" + target));
  http::Outcome answered = test_support::outcome_of(handler.handle(request));
  EXPECT_TRUE(answered.has_value());
  return answered ? std::move(*answered) : http::Response{};
}

std::vector<std::string> fields_of(const http::Response& r) {
  std::vector<std::string> out;
  for (const auto& field : r.headers)
    out.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
  return out;
}

TEST(Upload, HiddenNamesAreMissingDirectories) {
  TempDir root;
  fs::create_directory(root.path() / ".quernix-upload-d");
  write_file(root.path() / ".quernix-upload-f", "partial");
  const MainHandler handler = make_handler(root.path());
  for (const std::string& body :
       {Form().file("a.txt", "a").body(), Form().file(".quernix-upload-n", "a").body(),
        Form().field("a", "b").body()}) {
    const http::Response missing = post_to(handler, "/missing/", body);
    for (const char* target : {"/.quernix-upload-d/", "/.quernix-upload-d", "/%2Equernix-upload-d/",
                               "/.quernix-upload-f/", "/.quernix-upload-d/sub/"}) {
      SCOPED_TRACE(std::string(target) + " " + body);
      http::Response r = post_to(handler, target, body);
      EXPECT_EQ(r.status, missing.status);
      // The redirect back names the request's own URL; everything else is alike.
      if (r.status != http::Status::found) {
        EXPECT_EQ(fields_of(r), fields_of(missing));
      }
      ASSERT_EQ(r.body.as_text() != nullptr, missing.body.as_text() != nullptr);
      if (r.body.as_text()) {
        EXPECT_EQ(*r.body.as_text(), *missing.body.as_text());
      }
    }
  }
  EXPECT_EQ(
      http::status_code(post_to(handler, "/missing/", Form().file("a.txt", "a").body()).status),
      500u);
  EXPECT_TRUE(fs::is_empty(root.path() / ".quernix-upload-d"));
  EXPECT_EQ(read_file(root.path() / ".quernix-upload-f"), "partial");
  EXPECT_EQ(entries(root.path()),
            (std::set<std::string>{".quernix-upload-d", ".quernix-upload-f"}));
}

// A body that delivers its first bytes and then waits for ever, as a client that stops sending.
class StallingBody final : public http::BodyReader {
 public:
  explicit StallingBody(std::string first) : first_(std::move(first)) {}
  asio::awaitable<std::size_t> read(std::span<char> out, std::error_code&) override {
    if (pos_ < first_.size()) {
      std::size_t n = std::min(out.size(), first_.size() - pos_);
      first_.copy(out.data(), n, pos_);
      pos_ += n;
      co_return n;
    }
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await never.async_wait(asio::use_awaitable);
    co_return 0;
  }

 private:
  std::string first_;
  std::size_t pos_ = 0;
};

// A client that announces a huge body and then stalls holds little more disk than it sent:
// at most 1 MiB beyond it.
TEST(Upload, AnnouncedLengthAloneReservesLittle) {
  TempDir root;
  std::string start = Form().file("huge.bin", std::string(100 * 1024, 'h')).truncated();
  StallingBody reader(start);
  http::Request request = make_request(&reader);
  request.headers().add(http::Field::content_length, std::to_string(std::uint64_t{8} << 30));
  MainHandler handler = make_handler(root.path(), std::uint64_t{8} << 30);
  std::optional<http::Response> response;
  asio::io_context io;
  asio::co_spawn(io, call_upload(handler, request, root.path(), response), asio::detached);
  io.poll();
  std::vector<struct stat> files = open_files_below(root.path());
  ASSERT_EQ(files.size(), 1u) << "the first piece reached no file";
  EXPECT_GT(files[0].st_size, 0);
  EXPECT_LE(allocated_bytes(files[0]),
            static_cast<std::uint64_t>(files[0].st_size) + (std::uint64_t{1} << 20));
}

TEST(Upload, AbandonedUploadLeavesNoTemporary) {
  TempDir root;
  write_file(root.path() / "big.bin", "old");
  // Longer than one piece of the body read, so that the first piece reaches the file.
  std::string start = Form().file("big.bin", std::string(6 << 20, 'z')).truncated();
  start.resize(4 << 20);
  StallingBody reader(start);
  http::Request request = make_request(&reader);
  MainHandler handler = make_handler(root.path());
  std::optional<http::Response> response;
  {
    asio::io_context io;
    asio::co_spawn(io, call_upload(handler, request, root.path(), response), asio::detached);
    io.poll();
    // The upload is under way, in a file that has no name in the directory; where the
    // build has no unnamed files, under one hidden upload name beside the old file.
    std::vector<struct stat> files = open_files_below(root.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(files[0].st_size, 0);
    std::set<std::string> during = entries(root.path());
    if (platform::portable_fallbacks()) {
      ASSERT_EQ(during.size(), 2u);
      EXPECT_TRUE(during.contains("big.bin"));
      EXPECT_TRUE(during.begin()->starts_with(".quernix-upload-")) << *during.begin();
    } else {
      EXPECT_EQ(during, std::set<std::string>{"big.bin"});
    }
  }  // the io_context goes, and with it the suspended upload
  EXPECT_FALSE(response.has_value());
  EXPECT_TRUE(open_files_below(root.path()).empty());
  EXPECT_EQ(entries(root.path()), std::set<std::string>{"big.bin"});
  EXPECT_EQ(read_file(root.path() / "big.bin"), "old");
}

// The store's ways of keeping a part: an anonymous file linked by its descriptor or by its
// /proc path, and the named hidden file of file systems without anonymous files.
struct StoreMode {
  const char* what;
  UploadStoreOptions options;
  bool visible_before_commit;  // whether a hidden name lies in the directory meanwhile
};
const StoreMode kStoreModes[] = {
    {"anonymous, linked by descriptor", {true, true}, false},
    {"anonymous, linked by /proc path", {true, false}, false},
    {"named hidden file", {false, true}, true},
};

std::vector<std::string> listed_names(const fs::path& dir) {
  auto listing = read_listing_entries(dir);
  std::vector<std::string> names;
  for (const ListingEntry& entry : *listing) {
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Until commit the old file keeps its content, and neither a listing nor a client's name
// reaches the new data; after it the new content is in place and reported.
TEST(UploadStore, ReplacesAFileOnlyAtCommit) {
  for (const StoreMode& mode : kStoreModes) {
    TempDir root;
    write_file(root.path() / "a.txt", "old content");
    std::vector<std::string> saved;
    {
      UploadStore store(root.path(), mode.options);
      store.begin_file("a.txt");
      store.write(std::string_view("new"));
      store.write(std::string_view(" data"));
      EXPECT_EQ(read_file(root.path() / "a.txt"), "old content") << mode.what;
      store.end_file();
      EXPECT_EQ(read_file(root.path() / "a.txt"), "old content") << mode.what;
      std::set<std::string> names = entries(root.path());
      // A build without unnamed files keeps every part under a hidden name.
      const bool visible = mode.visible_before_commit || platform::portable_fallbacks();
      EXPECT_EQ(names.size(), visible ? 2u : 1u) << mode.what;
      EXPECT_TRUE(names.contains("a.txt"));
      for (const std::string& name : names) {
        if (name != "a.txt") {
          EXPECT_TRUE(name.starts_with(".quernix-upload-")) << name;
        }
      }
      EXPECT_EQ(listed_names(root.path()), std::vector<std::string>{"a.txt"}) << mode.what;

      EXPECT_TRUE(store.commit([&](std::string_view name) {
        // Reported only once the file is in place.
        EXPECT_EQ(read_file(root.path() / name), "new data");
        saved.emplace_back(name);
      }));
    }
    EXPECT_EQ(saved, std::vector<std::string>{"a.txt"}) << mode.what;
    EXPECT_EQ(read_file(root.path() / "a.txt"), "new data") << mode.what;
    EXPECT_EQ(entries(root.path()), std::set<std::string>{"a.txt"}) << mode.what;
  }
}

// Stores one whole file part.
void store_part(UploadStore& store, std::string_view name, std::string_view content) {
  store.begin_file(name);
  store.write(content);
  store.end_file();
}

// However a store ends short of saving a part, that part leaves nothing in the directory:
// neither a hidden file nor a change to the file it was to replace.
TEST(UploadStore, FailuresLeaveNoHiddenFile) {
  struct Case {
    const char* what;
    std::function<void(UploadStore&)> steps;
    std::set<std::string> after;  // besides keep.txt and sub/
  };
  const Case cases[] = {
      {"dropped in the middle of a part",
       [](UploadStore& s) {
         s.begin_file("keep.txt");
         s.write(std::string_view("partial"));
       },
       {}},
      {"dropped with complete parts not committed",
       [](UploadStore& s) {
         store_part(s, "keep.txt", "whole");
         store_part(s, "new.txt", "");
       },
       {}},
      {"moving into place fails (a directory stands there)",
       [](UploadStore& s) {
         store_part(s, "first.txt", "");
         store_part(s, "sub", "data");
         store_part(s, "keep.txt", "replaced");
         auto saved = s.commit([](std::string_view) {});
         ASSERT_FALSE(saved);
         EXPECT_EQ(saved.error().code().value(), EISDIR);
       },
       {"first.txt"}},
      {"a refused name after a stored part",
       [](UploadStore& s) {
         store_part(s, "first.txt", "1");
         store_part(s, ".quernix-upload-x", "2");
         store_part(s, "keep.txt", "3");
         auto saved = s.commit([](std::string_view) {});
         ASSERT_FALSE(saved);
         EXPECT_EQ(saved.error().kind(), util::IoErrorKind::invalid_input);
       },
       {"first.txt"}},
  };
  for (const StoreMode& mode : kStoreModes) {
    for (const Case& c : cases) {
      TempDir root;
      write_file(root.path() / "keep.txt", "kept");
      fs::create_directory(root.path() / "sub");
      {
        UploadStore store(root.path(), mode.options);
        c.steps(store);
      }
      std::set<std::string> expected = c.after;
      expected.insert({"keep.txt", "sub"});
      EXPECT_EQ(entries(root.path()), expected) << mode.what << ": " << c.what;
      EXPECT_EQ(read_file(root.path() / "keep.txt"), "kept") << mode.what << ": " << c.what;
      EXPECT_TRUE(fs::is_empty(root.path() / "sub"));
      EXPECT_TRUE(open_files_below(root.path()).empty()) << mode.what << ": " << c.what;
    }
  }
}

// Whatever the number and sizes of its parts, a store holds a few descriptors (below the
// directory: the first part's file and one spool), and every part is saved whole, in order:
// empty ones, small ones kept in memory until more than the memory limit is held, ones that
// grow past the memory threshold while they are written, and large ones.
TEST(UploadStore, ManyPartsHoldFewDescriptorsAndAreSavedWhole) {
  const std::size_t sizes[] = {0, 1, kUploadMemoryThreshold, kUploadMemoryThreshold + 1, 70000};
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < 255; ++i) {
    std::string content = std::to_string(i) + ":";
    content.resize(std::max(content.size(), sizes[i % 5]), static_cast<char>('a' + i % 26));
    parts.emplace_back("f" + std::to_string(i), std::move(content));
  }
  for (const StoreMode& mode : kStoreModes) {
    TempDir root;
    std::vector<std::string> saved;
    std::size_t most_open = 0;
    {
      UploadStore store(root.path(), mode.options);
      for (const auto& [name, content] : parts) {
        store.begin_file(name);
        // In three pieces, so that a part passes the threshold in the middle of a write.
        std::string_view rest = content;
        for (std::size_t piece = rest.size() / 3 + 1; !rest.empty(); rest.remove_prefix(piece)) {
          piece = std::min(piece, rest.size());
          store.write(rest.substr(0, piece));
        }
        store.end_file();
        most_open = std::max(most_open, open_files_below(root.path()).size());
        most_open = std::max(most_open, store.open_descriptors() - 1);  // less the directory
      }
      EXPECT_LE(most_open, 2u) << mode.what;
      ASSERT_TRUE(store.commit([&](std::string_view name) { saved.emplace_back(name); }))
          << mode.what;
    }
    EXPECT_TRUE(open_files_below(root.path()).empty()) << mode.what;
    ASSERT_EQ(saved.size(), parts.size()) << mode.what;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(saved[i], parts[i].first);
      EXPECT_EQ(read_file(root.path() / parts[i].first), parts[i].second)
          << mode.what << ": " << parts[i].first;
    }
    EXPECT_EQ(entries(root.path()).size(), parts.size()) << mode.what;
  }
}

}  // namespace
}  // namespace quernix::handler
