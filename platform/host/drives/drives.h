// The host's drives: DOS-style paths ("C:\DOCS\MEMO.TXT") mapped onto folders.
//
// Each drive letter names a folder. A path is resolved component by component, each one
// matched case-insensitively against what exists (as DOS does), with "\" and "/" both
// separators. A path without a drive letter is on drive C. Nothing that would leave the
// drive's folder is ever resolved: ".." components, and symbolic links that point out of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "penwright/base/expected.h"

namespace pw::host {

struct DriveError {
  enum class Kind { bad_path, no_such_drive, outside_drive, io };
  Kind kind = Kind::bad_path;
  std::string message;
};

template <class T>
using DriveResult = Expected<T, DriveError>;

struct FoundFile {
  std::string name;  // as stored on disk
  std::uint64_t size = 0;
};

enum class DeleteOutcome { deleted, missing, failed };

class Drives {
 public:
  // letter (upper case) -> folder; folders must exist.
  explicit Drives(std::map<char, std::filesystem::path> folders);

  // The native path of a DOS-style path. The last component need not exist.
  DriveResult<std::filesystem::path> resolve(std::string_view dos_path) const;

  // The ordinary files (regular, not hidden, not links that leave the drive) in the folder
  // of `pattern` whose name matches its last component ("*" any run, "?" any one character,
  // case-insensitive; "*.*" matches every name), in ascending order of name ignoring case.
  // A folder that does not exist gives an empty list.
  DriveResult<std::vector<FoundFile>> find(std::string_view pattern) const;

  // Creates a new empty ordinary file; fails when the name exists or the folder is missing.
  DriveResult<void> create_new(std::string_view dos_path) const;
  DeleteOutcome remove(std::string_view dos_path) const;

  const std::map<char, std::filesystem::path>& folders() const { return folders_; }

 private:
  // Where a DOS-style path lands: the native path, and the canonical folder of its drive that
  // it was checked against (find checks the links it lists against the same folder).
  struct Location {
    std::filesystem::path native;
    std::filesystem::path drive_root;
  };

  // `rest` is the path after its drive letter, already checked for characters.
  DriveResult<Location> locate(char drive, std::string_view rest) const;

  std::map<char, std::filesystem::path> folders_;
};

// Matches a DOS-style wildcard pattern against a name, ignoring ASCII letter case.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace pw::host
