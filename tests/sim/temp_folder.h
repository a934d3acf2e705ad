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

// Whole files as bytes.
void WriteBytes(const std::filesystem::path& file, const std::string& content);
std::string ReadBytes(const std::filesystem::path& file);

}  // namespace veldrix
