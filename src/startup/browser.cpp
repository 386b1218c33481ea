#include "startup/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/launchers.hpp"
#include "util/console.hpp"
#include "util/error.hpp"

extern char** environ;

namespace quernix::startup {

namespace {

// Starts one launcher with its output sent to the null device; the error number on failure.
int spawn(const char* program, const std::string& url, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(url.c_str()), nullptr};
  int err = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// Runs the first launcher that starts, waits for it and ignores its exit status.
std::optional<int> launch(const std::string& url) {
  int error = ENOENT;
  for (const char* program : platform::browser_launchers()) {
    pid_t pid = 0;
    error = spawn(program, url, pid);
    if (error != 0) continue;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return errno;
    }
    return std::nullopt;
  }
  return error;
}

}  // namespace

void open_browser(const std::string& url) {
  if (auto error = launch(url)) {
    util::write_all(STDERR_FILENO,
                    "Unable to open in default browser " + util::os_error_text(*error) + "\n");
  } else {
    util::write_all(STDOUT_FILENO, "Openning " + url + " in default browser\n");
  }
}

}  // namespace quernix::startup
