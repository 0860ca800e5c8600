/*
 * Turns a directory into a search pattern by appending "\*.*", splitting the result and rejoining
 * the parts, each cut to its width. directory_pattern checks the uncut length first, then hands
 * the parts from split_path to join_path. Those parts are views into its local buffer, so they
 * must be used up before it returns.
 */
#include "directory_pattern.h"

#include <algorithm>

#include "text_fields.h"

namespace korvex {
namespace {

// The widths DOS gives the parts of a path, and how much of a path it reads at all.
constexpr std::size_t kPathRead = 80;
constexpr std::size_t kDriveWidth = 2;
constexpr std::size_t kDirectoryWidth = 65;
constexpr std::size_t kNameWidth = 8;
constexpr std::size_t kExtensionWidth = 4;

constexpr std::string_view kEveryFile = "\\*.*";

struct PathParts {
  std::string_view drive, directory, name, extension;
};

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// For "C:\docs\*.*" the drive is "C:", the directory "\docs\", the name "*" and the extension
// ".*".
PathParts split_path(std::string_view path) {
  PathParts parts;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  const std::size_t last_separator = path.find_last_of("\\/");
  if (last_separator != std::string_view::npos) {
    parts.directory = path.substr(0, last_separator + 1);
    path.remove_prefix(last_separator + 1);
  }
  const std::size_t dot = path.rfind('.');
  // Without a dot, npos makes substr take the whole remainder as the name.
  parts.name = path.substr(0, dot);
  if (dot != std::string_view::npos) parts.extension = path.substr(dot);
  return parts;
}

void join_path(const PathParts& parts, TextBuilder& out) {
  out.append(parts.drive.substr(0, kDriveWidth));
  const std::string_view directory = parts.directory.substr(0, kDirectoryWidth);
  out.append(directory);
  // The cut to 65 characters can drop the trailing separator; without one the name would run into
  // the last folder.
  if (!directory.empty() && !is_separator(directory.back())) out.append('\\');
  out.append(parts.name.substr(0, kNameWidth));
  const std::string_view extension = parts.extension.substr(0, kExtensionWidth);
  if (!extension.empty() && extension.front() != '.') out.append('.');
  out.append(extension);
}

}  // namespace

bool directory_pattern(std::string_view directory, char (&pattern)[kPatternSize]) {
  pattern[0] = '\0';
  char raw[kPatternSize];
  TextBuilder joined(raw, sizeof raw);
  if (!joined.append(directory) || !joined.append(kEveryFile)) return false;

  std::string_view path(joined.text(), joined.length());
  // Leading blanks go before the cut to 80 characters, so they use up none of it.
  path.remove_prefix(std::min(path.find_first_not_of(' '), path.size()));
  TextBuilder out(pattern, kPatternSize);
  join_path(split_path(path.substr(0, kPathRead)), out);
  return true;
}

}  // namespace korvex
