#pragma once
#include <windows.h>

#include <filesystem>
#include <string>

namespace veldrix {

// Makes `content` the whole of `target` in one step, as the settings file is
// saved: a new file beside it (a name of this process's own, never one that
// exists), every byte written and flushed to the disk, then ReplaceFileW,
// which keeps the old file's attributes, owner and ACL (a file that did not
// exist yet is moved into place). Afterwards `target` is either what it was
// or the whole of `content`, and nothing else is left beside it. Throws
// IniWriteError naming the step that failed.
void Win32WriteFileAtomically(const std::filesystem::path& target, const std::string& content);

// The name of the `attempt`-th file that process `processId` writes beside
// `target` before it takes target's place.
std::filesystem::path TempFileBeside(const std::filesystem::path& target, DWORD processId, unsigned attempt);

}  // namespace veldrix
