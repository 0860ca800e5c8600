/*
 * Tells what the files of a data folder are, from their names and, for databases, their first
 * bytes. databases() looks at one folder without descending into it, drops side files first, then
 * accepts an entry by its name or else by its header, and returns the paths sorted. The two is_
 * functions judge the file name alone and never touch the disk, so they also work for paths that
 * no longer exist.
 */
#include "cli/data_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/text.h"

namespace pw::host::cli {
namespace {

namespace fs = std::filesystem;

bool has_sqlite_header(const fs::path& file) {
  static constexpr char kHeader[] = "SQLite format 3";  // and its terminator: 16 bytes
  std::array<char, sizeof kHeader> start{};
  std::ifstream in(file, std::ios::binary);
  // A file that is shorter than 16 bytes or cannot be opened fails the read and so has no header.
  return in.read(start.data(), start.size()) &&
         std::memcmp(start.data(), kHeader, start.size()) == 0;
}

bool ends_with_text(const std::string& name, std::string_view end) {
  // Strictly longer: a file called just ".db" has nothing before the ending and does not match.
  return name.size() > end.size() &&
         same_text(std::string_view(name).substr(name.size() - end.size()), end);
}

bool named_as_database(const std::string& name) {
  return ends_with_text(name, ".db") || ends_with_text(name, ".DAT");
}

}  // namespace

std::vector<fs::path> databases(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With an error code given, a folder that cannot be opened has no entries, so the result is
  // empty.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    // is_regular_file follows symbolic links, so links to files have to be ruled out separately.
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    if (is_database_side_file(entry.path())) continue;
    std::string name = entry.path().filename().string();
    if (named_as_database(name) || has_sqlite_header(entry.path())) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool is_database_side_file(const fs::path& file) {
  std::string name = file.filename().string();
  for (std::string_view side : {"-wal", "-shm", "-journal"})
    if (name.size() > side.size() &&
        name.compare(name.size() - side.size(), side.size(), side) == 0)
      return true;
  return false;
}

bool is_upload_part(const fs::path& file) {
  static constexpr std::string_view kPart = ".part-";
  constexpr std::size_t kDigits = 12;
  std::string name = file.filename().string();
  // The shortest match has 1 + 6 + 12 + 1 = 20 characters: ".a.part-0123456789ab", where `at`
  // becomes 20 - 12 - 6 = 2.
  if (name.size() < 1 + kPart.size() + kDigits + 1 || name[0] != '.') return false;
  std::size_t at = name.size() - kDigits - kPart.size();
  if (name.compare(at, kPart.size(), kPart) != 0) return false;
  return std::all_of(name.end() - kDigits, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace pw::host::cli
