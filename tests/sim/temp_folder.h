#pragma once
// A folder of its own for one test, under the system's temporary folder, and
// removed with its content when the test ends.
#include <filesystem>
#include <string>

namespace veldrix {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes an existing file that nobody, root included, may write, replace or
// remove while this object lives: read-only permissions, and where they do not
// stop the user, the file system's immutable attribute (root on Linux) or the
// file held open without write sharing, as another program may hold it
// (Windows; Wine run by root). Undone when it goes, so destroy it before the
// folder that holds the file.
class UnwritableFile {
 public:
  explicit UnwritableFile(std::filesystem::path file);
  ~UnwritableFile();
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;

  // Whether the file now refuses to be opened for writing.
  bool Unwritable() const;

 private:
  std::filesystem::path file_;
  bool immutable_ = false;
  [[maybe_unused]] void* held_ = nullptr;  // Windows: the handle that denies write sharing
};

// Whole files as bytes.
void WriteBytes(const std::filesystem::path& file, const std::string& content);
std::string ReadBytes(const std::filesystem::path& file);

}  // namespace veldrix
