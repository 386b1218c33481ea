// The least a directory listing can cost: open the directory, read every entry and stat each
// one relative to the open directory, nothing else (no sorting, no page). Repeats that RUNS
// times (stopping early after MAX_SECONDS) and prints the time per listing as one line:
//
//   FLOOR entries=<n> runs=<r> median_us=<wall> best_us=<wall> cpu_median_us=<cpu>
//
// Usage: listing_floor DIR RUNS MAX_SECONDS
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

struct Listing {
  long entries = 0;
  long long bytes = 0;  // summed sizes, so that no stat result goes unused
};

double seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One listing: the same calls, with the same flags, that a server makes to list DIR.
bool list_once(const char* dir, Listing& out) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return false;
  }
  const int dir_fd = ::dirfd(stream);
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(stream);
    if (item == nullptr) {
      ok = errno == 0;
      break;
    }
    if (is_dot_or_dotdot(item->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    ++out.entries;
    out.bytes += st.st_size;
  }
  ::closedir(stream);
  return ok;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DIR RUNS MAX_SECONDS\n", argv[0]);
    return 2;
  }
  const char* dir = argv[1];
  const long runs = std::strtol(argv[2], nullptr, 10);
  const double max_seconds = std::strtod(argv[3], nullptr);
  if (runs < 1 || max_seconds <= 0) {
    std::fprintf(stderr, "RUNS and MAX_SECONDS must be positive\n");
    return 2;
  }

  Listing warm;  // the first pass brings the directory and its inodes into the caches
  if (!list_once(dir, warm)) {
    std::fprintf(stderr, "cannot list %s: %s\n", dir, std::strerror(errno));
    return 1;
  }
  std::vector<double> wall, cpu;
  const double deadline = seconds(CLOCK_MONOTONIC) + max_seconds;
  Listing last;
  while (static_cast<long>(wall.size()) < runs && seconds(CLOCK_MONOTONIC) < deadline) {
    last = Listing{};
    const double started = seconds(CLOCK_MONOTONIC);
    const double cpu_started = seconds(CLOCK_THREAD_CPUTIME_ID);
    if (!list_once(dir, last)) {
      std::fprintf(stderr, "cannot list %s: %s\n", dir, std::strerror(errno));
      return 1;
    }
    cpu.push_back(seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_started);
    wall.push_back(seconds(CLOCK_MONOTONIC) - started);
  }
  std::printf(
      "FLOOR entries=%ld runs=%zu median_us=%.1f best_us=%.1f cpu_median_us=%.1f "
      "bytes=%lld\n",
      last.entries, wall.size(), median(wall) * 1e6,
      *std::min_element(wall.begin(), wall.end()) * 1e6, median(cpu) * 1e6, last.bytes);
  return 0;
}
