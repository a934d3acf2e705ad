/*
 * Wraps poll for one descriptor, treating an interrupted wait as no data yet.
 */
#include "posix_io.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace probe {

int WaitReadable(int fd, int waitMs, short& revents, std::string& error) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
  revents = p.revents;
  if (ready > 0) return 1;
  if (ready == 0 || errno == EINTR) return 0;
  error = ErrnoText("poll");
  return -1;
}

bool WaitWritable(int fd) {
  // Looks at the errno of the write that just failed, so no other call may come in between.
  if (errno != EAGAIN && errno != EINTR) return false;
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, 100);
  return true;
}

std::string ErrnoText(const char* what) { return std::string(what) + " failed: " + std::strerror(errno); }

}  // namespace probe
