// What the serial and TCP transports do alike on a POSIX file descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace probe {

// Waits up to waitMs (0 when negative) for fd to be readable. Returns 1 when it
// is (its poll events in `revents`), 0 when the wait ended without data or was
// interrupted, -1 with `error` set when poll failed.
int WaitReadable(int fd, int waitMs, short& revents, std::string& error);

// After a write that failed: true when it may be tried again (the descriptor
// was full or the call interrupted), once there is room or 100 ms have passed.
bool WaitWritable(int fd);

// "WHAT failed: " and the text of errno.
std::string ErrnoText(const char* what);

// Writes all of `bytes` through `put` (a write or a send), waiting for room
// when the descriptor is full; `what` names the call in the error.
template <typename Put>
bool WriteAll(int fd, const std::string& bytes, Put put, const char* what, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = put(bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (!(n < 0 && WaitWritable(fd))) {
      error = ErrnoText(what);
      return false;
    }
  }
  return true;
}

}  // namespace probe
