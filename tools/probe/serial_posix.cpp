// The serial transport with termios: raw 9600 8N1 on a device path.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "posix_io.h"
#include "transport.h"

namespace probe {

namespace {

// Owns the descriptor: the destructor closes it, and copying is deleted because two owners would
// close the same number twice.
class PosixSerial : public Transport {
 public:
  explicit PosixSerial(int fd) : fd_(fd) {}
  ~PosixSerial() override { ::close(fd_); }
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;

  // tcflush drops what the driver has queued, then the loop takes what can still be read. It ends
  // because OpenSerial made the descriptor non-blocking, so an empty port gives 0 or -1.
  void DiscardInput() override {
    tcflush(fd_, TCIFLUSH);
    char buf[256];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
  }

  bool Write(const std::string& bytes, std::string& error) override {
    const auto put = [this](const char* data, std::size_t size) { return ::write(fd_, data, size); };
    if (!WriteAll(fd_, bytes, put, "write", error)) return false;
    // Returns once the bytes have left the port, so the wait for a reply does not have to cover
    // sending time, about 1 ms a byte at 9600 8N1.
    tcdrain(fd_);
    return true;
  }

  bool ReadSome(std::string& into, int waitMs, std::string& error) override {
    short revents = 0;
    const int ready = WaitReadable(fd_, waitMs, revents, error);
    if (ready <= 0) return ready == 0;
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      error = ErrnoText("read");
      return false;
    } else if (revents & (POLLHUP | POLLERR)) {
      // A pty whose other end closed: nothing more will come, but the wait is
      // still owed so a timeout stays a timeout.
      ::usleep(static_cast<useconds_t>(waitMs) * 1000u);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Transport> OpenSerial(const std::string& name, std::string& error) {
  // O_NOCTTY keeps the port from becoming the probe's controlling terminal; O_NONBLOCK keeps open
  // from waiting for a carrier signal.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  termios tio{};
  // Fails on a path that is not a terminal, such as a regular file. The message is built before
  // close, which could change errno.
  if (tcgetattr(fd, &tio) != 0) {
    error = "not a serial port: " + name + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  // CSIZE is a mask over the character size bits, so it is cleared before CS8 is set.
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with what is there; the waiting is left to WaitReadable.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = "cannot set 9600 8N1 on " + name + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixSerial>(fd);
}

}  // namespace probe
