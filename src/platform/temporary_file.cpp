#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux_forms.hpp"

namespace quernix::platform {

namespace {

constexpr int kNameAttempts = 16;

#if QUERNIX_LINUX_FORMS
// Whether O_TMPFILE failed because the file system (or an old kernel) has no unnamed files,
// rather than for a reason a named file would meet too.
bool no_unnamed_files(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOTSUP;
}
#endif

TemporaryFile make_named(int dir_fd, int access, mode_t mode, FreshName fresh_name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = fresh_name();
    int fd =
        ::openat(dir_fd, name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return {fd, std::move(name), 0};
    if (errno != EEXIST) return {-1, {}, errno};
  }
  return {-1, {}, EEXIST};
}

}  // namespace

TemporaryFile make_temporary_file(int dir_fd, int access, mode_t mode, Linkable linkable,
                                  bool try_unnamed, FreshName fresh_name) {
#if QUERNIX_LINUX_FORMS
  if (try_unnamed) {
    // Without O_EXCL the file may be linked into the directory later.
    int flags = O_TMPFILE | access | O_CLOEXEC | (linkable == Linkable::no ? O_EXCL : 0);
    int fd = ::openat(dir_fd, ".", flags, mode);
    if (fd >= 0) return {fd, {}, 0};
    if (!no_unnamed_files(errno)) return {-1, {}, errno};
  }
#else
  (void)linkable;
  (void)try_unnamed;
#endif
  return make_named(dir_fd, access, mode, fresh_name);
}

int link_temporary_file(int fd, int dir_fd, const std::string& name, bool& by_descriptor) {
#if QUERNIX_LINUX_FORMS
  if (by_descriptor) {
    if (::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    by_descriptor = false;
  }
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc_path, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
#else
  (void)fd;
  (void)dir_fd;
  (void)name;
  (void)by_descriptor;
  return EOPNOTSUPP;
#endif
}

}  // namespace quernix::platform
