#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quernix::testing {

// Whether file permissions bind this process: a directory of mode 0 cannot be opened. They do
// not bind root, nor a process holding CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH.
inline bool permissions_bind() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quernix-probe-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  ::chmod(pattern.c_str(), 0);
  int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  ::chmod(pattern.c_str(), 0700);
  ::rmdir(pattern.c_str());
  return fd < 0;
}

// The fixture of tests that show a refusal by file permissions, in suites named
// <Name>Unprivileged: the test command runs those suites a second time as an unprivileged user,
// with QUERNIX_UNPRIVILEGED set. Where permissions do not bind, such a test is skipped, or
// fails in that run, which exists to execute it.
template <class Base = ::testing::Test>
class Unprivileged : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (permissions_bind()) return;
    if (std::getenv("QUERNIX_UNPRIVILEGED") != nullptr) {
      FAIL() << "file permissions do not bind this process (uid " << ::geteuid()
             << "), so the refusal cannot be shown";
    }
    GTEST_SKIP() << "file permissions do not bind this process; the test command runs this "
                    "test as an unprivileged user";
  }
};

}  // namespace quernix::testing
