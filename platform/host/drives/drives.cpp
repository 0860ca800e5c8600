#include "drives/drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace pw::host {
namespace fs = std::filesystem;

namespace {

// Linux gives up on a chain of links after 40 hops; so do we.
constexpr int kMaxLinkHops = 40;

DriveError drive_error(DriveError::Kind kind, std::string message) {
  return {kind, std::move(message)};
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

bool iless(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(ascii_upper(x)) < static_cast<unsigned char>(ascii_upper(y));
  });
}

// A path split at its drive letter; the letter is C when the path names none.
struct DosPath {
  char drive = 'C';
  std::string_view rest;
};

// Control characters would end up in native file names (a NUL would even cut the name
// short), and a colon anywhere but after the drive letter makes the drive ambiguous.
DriveResult<DosPath> split_drive(std::string_view text) {
  if (text.empty()) return unexpected(drive_error(DriveError::Kind::bad_path, "empty path"));
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return unexpected(
          drive_error(DriveError::Kind::bad_path, "path contains a control character"));
    }
  }
  DosPath path{'C', text};
  if (text.size() >= 2 && text[1] == ':') {
    char letter = ascii_upper(text[0]);
    if (letter >= 'A' && letter <= 'Z') path = {letter, text.substr(2)};
  }
  if (path.rest.find(':') != std::string_view::npos) {
    return unexpected(
        drive_error(DriveError::Kind::bad_path, "misplaced colon in path: " + std::string(text)));
  }
  return path;
}

// The components of a path; empty and "." components say nothing and are dropped.
DriveResult<std::vector<std::string>> split_components(std::string_view rest) {
  std::vector<std::string> parts;
  while (!rest.empty()) {
    auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    std::string_view part(rest.begin(), end);
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
    if (part == "..") {
      return unexpected(
          drive_error(DriveError::Kind::outside_drive, "path climbs out with \"..\""));
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

// The entry of `folder` that `component` names: the exact name if it exists, else the first
// name in sorted order that differs from it only in letter case.
std::optional<std::string> matching_entry(const fs::path& folder, const std::string& component) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / component, ec))) return component;
  std::optional<std::string> best;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (iequals(name, component) && (!best || name < *best)) best = std::move(name);
  }
  return best;
}

// Below the first component that names nothing, nothing can match, so it and every later
// component are taken as written.
fs::path follow_components(fs::path native, const std::vector<std::string>& parts) {
  bool matching = true;
  for (const std::string& part : parts) {
    auto entry = matching ? matching_entry(native, part) : std::nullopt;
    matching = entry.has_value();
    native /= entry ? *entry : part;
  }
  return native;
}

// The first link in `path` whose target does not exist, and the components after it.
// weakly_canonical stops at such a link and keeps it as a plain name, but opening the path
// for writing would follow it, so it has to be followed here too.
std::optional<std::pair<fs::path, fs::path>> dangling_link(const fs::path& path) {
  fs::path prefix;
  for (auto it = path.begin(); it != path.end(); ++it) {
    prefix /= *it;
    std::error_code ec;
    if (fs::exists(fs::status(prefix, ec))) continue;
    if (!fs::is_symlink(fs::symlink_status(prefix, ec))) return std::nullopt;
    fs::path after;
    for (++it; it != path.end(); ++it) after /= *it;
    return std::pair{prefix, after};
  }
  return std::nullopt;
}

// Where `path` really is once every link in it is followed, also links to nothing.
DriveResult<fs::path> real_location(fs::path path) {
  std::error_code ec;
  path = fs::absolute(path, ec);
  for (int hop = 0; !ec && hop < kMaxLinkHops; ++hop) {
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) break;
    auto dangling = dangling_link(real);
    if (!dangling) return real;
    fs::path target = fs::read_symlink(dangling->first, ec);
    if (ec) break;
    path = dangling->first.parent_path() / target / dangling->second;
  }
  std::string why = ec ? ec.message() : "too many levels of symbolic links";
  return unexpected(drive_error(DriveError::Kind::io, path.string() + ": " + why));
}

bool lies_within(const fs::path& root, const fs::path& path) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

DriveResult<void> check_within(const fs::path& root, const fs::path& path) {
  auto real = real_location(path);
  if (!real) return unexpected(real.error());
  if (!lies_within(root, *real)) {
    return unexpected(drive_error(DriveError::Kind::outside_drive, "path leaves its drive"));
  }
  return {};
}

// The folder part and the wildcard pattern (its last component) of a search.
std::pair<std::string_view, std::string_view> split_pattern(std::string_view rest) {
  auto last = std::find_if(rest.rbegin(), rest.rend(), is_separator);
  if (last == rest.rend()) return {std::string_view(), rest};
  auto cut = static_cast<std::size_t>(rest.rend() - last);
  return {rest.substr(0, cut - 1), rest.substr(cut)};
}

// Folders, devices, hidden names and links that leave the drive are not files to a module.
std::optional<FoundFile> ordinary_file(const fs::directory_entry& entry, const fs::path& root) {
  std::string name = entry.path().filename().string();
  if (name.empty() || name.front() == '.') return std::nullopt;
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return std::nullopt;
  if (entry.is_symlink(ec) && !check_within(root, entry.path())) return std::nullopt;
  std::uint64_t size = entry.file_size(ec);
  if (ec) return std::nullopt;
  return FoundFile{std::move(name), size};
}

bool match_from(std::string_view pattern, std::string_view name) {
  // Backtracking to the last "*" is enough: a later "*" can absorb anything an earlier one could.
  std::size_t p = 0, n = 0, star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Drives::Drives(std::map<char, fs::path> folders) {
  for (auto& [letter, folder] : folders) folders_[ascii_upper(letter)] = std::move(folder);
}

DriveResult<Drives::Location> Drives::locate(char drive, std::string_view rest) const {
  auto folder = folders_.find(drive);
  if (folder == folders_.end()) {
    return unexpected(
        drive_error(DriveError::Kind::no_such_drive, std::string("no such drive: ") + drive + ":"));
  }
  auto parts = split_components(rest);
  if (!parts) return unexpected(parts.error());
  std::error_code ec;
  fs::path root = fs::canonical(folder->second, ec);
  if (ec) {
    return unexpected(drive_error(DriveError::Kind::io, std::string("folder of drive ") + drive +
                                                            ": is missing: " + ec.message()));
  }

  fs::path native = follow_components(folder->second, *parts);
  auto inside = check_within(root, native);
  if (!inside) return unexpected(inside.error());
  return Location{std::move(native), std::move(root)};
}

DriveResult<fs::path> Drives::resolve(std::string_view dos_path) const {
  auto path = split_drive(dos_path);
  if (!path) return unexpected(path.error());
  auto location = locate(path->drive, path->rest);
  if (!location) return unexpected(location.error());
  return std::move(location->native);
}

DriveResult<std::vector<FoundFile>> Drives::find(std::string_view pattern) const {
  auto path = split_drive(pattern);
  if (!path) return unexpected(path.error());
  auto [folder_part, name_pattern] = split_pattern(path->rest);
  if (name_pattern == "..") {
    return unexpected(drive_error(DriveError::Kind::outside_drive, "path climbs out with \"..\""));
  }
  auto folder = locate(path->drive, folder_part);
  if (!folder) return unexpected(folder.error());

  std::vector<FoundFile> found;
  std::error_code ec;
  fs::directory_iterator it(folder->native, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!wildcard_match(name_pattern, it->path().filename().string())) continue;
    if (auto file = ordinary_file(*it, folder->drive_root)) found.push_back(std::move(*file));
  }
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
    if (iless(a.name, b.name)) return true;
    return !iless(b.name, a.name) && a.name < b.name;
  });
  return found;
}

DriveResult<void> Drives::create_new(std::string_view dos_path) const {
  auto native = resolve(dos_path);
  if (!native) return unexpected(native.error());
  // O_EXCL also refuses a link of that name, so the file is made exactly where it was checked.
  int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int code = errno;
    std::string why = (code == EEXIST) ? "the name exists"
                      : (code == ENOENT || code == ENOTDIR)
                          ? "the folder does not exist"
                          : std::error_code(code, std::generic_category()).message();
    return unexpected(
        drive_error(DriveError::Kind::io, "cannot create " + std::string(dos_path) + ": " + why));
  }
  ::close(fd);
  return {};
}

DeleteOutcome Drives::remove(std::string_view dos_path) const {
  auto native = resolve(dos_path);
  // No file can be at a path that names no drive or is not a path at all; one that leaves its
  // drive may name a real file, which is not ours to delete.
  if (!native)
    return native.error().kind == DriveError::Kind::outside_drive ? DeleteOutcome::failed
                                                                  : DeleteOutcome::missing;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*native, ec))) return DeleteOutcome::missing;
  // A link to a file of the drive counts as that file (find lists it); unlinking removes the
  // link, never its target.
  if (!fs::is_regular_file(fs::status(*native, ec))) return DeleteOutcome::failed;
  if (::unlink(native->c_str()) == 0) return DeleteOutcome::deleted;
  return errno == ENOENT ? DeleteOutcome::missing : DeleteOutcome::failed;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // As in DOS, a pattern ending in ".*" also matches the name without any extension: "*.*"
  // is every name and "MEMO.*" includes "MEMO".
  if (match_from(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         name.find('.') == std::string_view::npos &&
         match_from(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace pw::host
