#include "win32/win32_file_write.h"

#include <algorithm>
#include <atomic>

#include "settings/ini_file.h"

namespace veldrix {

namespace {

// How many names a save tries before it gives up: only files of other
// processes (or left by a crash of an earlier one) can hold them.
constexpr unsigned kAttempts = 64;

// Closes the handle and removes the file unless the write went through.
class TempFile {
 public:
  TempFile(std::filesystem::path path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}
  ~TempFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    if (!kept_) ::DeleteFileW(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  HANDLE Handle() const { return handle_; }
  const std::filesystem::path& Path() const { return path_; }
  bool Close() {
    const bool ok = ::CloseHandle(handle_) != FALSE;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  void Keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  HANDLE handle_;
  bool kept_ = false;
};

[[noreturn]] void Fail(const std::filesystem::path& path, const char* what) {
  throw IniWriteError(path.u8string() + ": " + what + " (error " + std::to_string(::GetLastError()) + ")");
}

bool Exists(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

std::filesystem::path TempFileBeside(const std::filesystem::path& target, DWORD processId, unsigned attempt) {
  std::filesystem::path temp = target;
  temp += L"." + std::to_wstring(processId) + L"-" + std::to_wstring(attempt) + L".tmp";
  return temp;
}

void Win32WriteFileAtomically(const std::filesystem::path& target, const std::string& content) {
  // Numbered on across saves, so that a name left by an earlier save of this
  // process is not tried again and again.
  static std::atomic<unsigned> nextAttempt{0};
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::filesystem::path name;
  for (unsigned tries = 0; tries < kAttempts && handle == INVALID_HANDLE_VALUE; ++tries) {
    name = TempFileBeside(target, ::GetCurrentProcessId(), nextAttempt++);
    handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      Fail(name, "cannot be made");
    }
  }
  if (handle == INVALID_HANDLE_VALUE) Fail(target, "no free name for the new file beside it");
  TempFile temp(name, handle);

  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(temp.Handle(), content.data() + done, chunk, &written, nullptr) || written == 0) {
      Fail(temp.Path(), "cannot be written");
    }
    done += written;
  }
  // On the disk before it takes the old file's place: a power cut then
  // leaves the old file or the new one, never an empty one.
  if (!::FlushFileBuffers(temp.Handle())) Fail(temp.Path(), "cannot be flushed to the disk");
  if (!temp.Close()) Fail(temp.Path(), "cannot be closed");

  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (::ReplaceFileW(target.c_str(), temp.Path().c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
      temp.Keep();  // it is the target now
      // Windows keeps them; Wine's ReplaceFileW does not. The content is
      // saved either way, so a refusal here is no failure of the save.
      if (::GetFileAttributesW(target.c_str()) != attributes) ::SetFileAttributesW(target.c_str(), attributes);
      return;
    }
    const DWORD error = ::GetLastError();
    // ReplaceFileW can fail after it has taken the old file away; the new one
    // then still has its own name and is moved into the empty place.
    if (Exists(target) || !::MoveFileExW(temp.Path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      ::SetLastError(error);
      Fail(target, "cannot be replaced");
    }
    temp.Keep();
    return;
  }
  if (!::MoveFileExW(temp.Path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) Fail(target, "cannot be made");
  temp.Keep();
}

}  // namespace veldrix
