/*
 * Gives a test its own folder, a file that refuses writes, and whole-file byte access. Denying
 * writes escalates: permissions come first, and a stronger means is tried only while a probe open
 * still succeeds. The destructor undoes these in reverse order, which lets the folder holding the
 * file be removed afterwards.
 */
#include "sim/temp_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace veldrix {

TempFolder::TempFolder(const std::string& prefix) {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter separates folders created on the same clock reading: stamp 7000 gives 7000_0, then
  // 7000_1.
  path_ = std::filesystem::absolute(std::filesystem::temp_directory_path() /
                                    (prefix + std::to_string(stamp) + "_" + std::to_string(counter++)));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // With an error code, a failed removal leaves the folder behind instead of throwing from a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Sets or clears the immutable attribute (chattr +i); false where the file
// system or the user's rights do not allow it.
bool SetImmutable([[maybe_unused]] const std::filesystem::path& file, [[maybe_unused]] bool on) {
#if defined(__linux__)
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first so that setting or clearing one bit keeps the others.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
#else
  return false;
#endif
}

}  // namespace

UnwritableFile::UnwritableFile(std::filesystem::path file) : file_(std::move(file)) {
  namespace fs = std::filesystem;
  fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (!Unwritable()) immutable_ = SetImmutable(file_, true);
#if defined(_WIN32)
  if (!Unwritable()) {
    HANDLE held = ::CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held != INVALID_HANDLE_VALUE) held_ = held;
  }
#endif
}

UnwritableFile::~UnwritableFile() {
#if defined(_WIN32)
  if (held_) ::CloseHandle(static_cast<HANDLE>(held_));
#endif
  // The attribute must go before the permissions, because an immutable file refuses a mode change.
  if (immutable_) SetImmutable(file_, false);
  std::error_code ec;
  std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
}

// Append mode keeps the content intact while probing, but would create a missing file.
bool UnwritableFile::Unwritable() const { return !std::ofstream(file_, std::ios::app); }

void WriteBytes(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary);
  out << content;
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace veldrix
