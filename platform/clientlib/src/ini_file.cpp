/*
 * Keeps an INI file as raw lines grouped by section, so that changing one entry leaves the other
 * entries, comments and blank lines as they were read. load or parse builds the sections, get and
 * set find entries by name, and save turns the sections back into text. Saving goes through
 * write_file_atomically, which puts the new content in place with one rename.
 */
#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "request_text.h"

namespace pw::clientlib {
namespace {

std::string trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

FileError io_error(const std::string& what, const std::filesystem::path& path) {
  return {what + " " + path.string() + ": " + std::strerror(errno)};
}

bool write_all(int fd, std::string_view content) {
  // write may take only part of the content or be interrupted by a signal, so the loop goes on
  // with whatever is left.
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Expected<IniFile, FileError> IniFile::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // A file that exists but cannot be opened is an error; if it were taken as empty, a later save
    // would lose its entries.
    if (!std::filesystem::exists(path, ec)) return parse("");
    return unexpected(io_error("Cannot read", path));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  // The unnamed part is there from the start, so sections_.back() is valid before any header is
  // met and find can begin at index 1.
  ini.sections_.push_back({});
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      ini.sections_.push_back({trim(std::string_view(line).substr(1, line.size() - 2)), {}});
      continue;
    }
    // raw stays untrimmed, a carriage return included; key and value serve the lookups.
    Line entry{raw, {}, {}};
    std::size_t eq = line.find('=');
    bool comment = !line.empty() && (line[0] == ';' || line[0] == '#');
    // A line without "=" or with nothing before it keeps an empty key, which get and set skip. The
    // first "=" splits: "a=b=c" gives key "a" and value "b=c".
    if (!comment && eq != std::string::npos && eq > 0) {
      entry.key = trim(std::string_view(line).substr(0, eq));
      entry.value = trim(std::string_view(line).substr(eq + 1));
    }
    ini.sections_.back().lines.push_back(std::move(entry));
  }
  return ini;
}

IniFile::Section* IniFile::find(std::string_view name) {
  for (std::size_t i = 1; i < sections_.size(); ++i)
    if (same_text(sections_[i].name, name)) return &sections_[i];
  return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view name) const {
  return const_cast<IniFile*>(this)->find(name);
}

bool IniFile::has_section(std::string_view section) const {
  return find(section) != nullptr;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (s == nullptr) return std::nullopt;
  for (const Line& line : s->lines)
    if (!line.key.empty() && same_text(line.key, key)) return line.value;
  return std::nullopt;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = find(section);
  if (s == nullptr) {
    sections_.push_back({std::string(section), {}});
    s = &sections_.back();
  }
  std::string raw = std::string(key) + "=" + std::string(value);
  // Replaces the first entry with this key, the one get returns; a later duplicate stays as it is.
  for (Line& line : s->lines) {
    if (!line.key.empty() && same_text(line.key, key)) {
      line = {raw, std::string(key), std::string(value)};
      return;
    }
  }
  // A new entry goes before the blank lines that separate this section from the next.
  auto at = s->lines.end();
  while (at != s->lines.begin() && trim((at - 1)->raw).empty()) --at;
  s->lines.insert(at, Line{raw, std::string(key), std::string(value)});
}

std::string IniFile::text() const {
  std::string out;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    // Headers are rebuilt from the trimmed name, so "[ main ]" comes back as "[main]".
    if (i > 0) out += "[" + sections_[i].name + "]\n";
    for (const Line& line : sections_[i].lines) out += line.raw + "\n";
  }
  return out;
}

Expected<void, FileError> IniFile::save(const std::filesystem::path& path) const {
  return write_file_atomically(path, text(), 0644);
}

Expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view content, unsigned mode) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return unexpected(io_error("Cannot write", path));
  // mkstemp opens the file to its owner alone, so the mode is set explicitly. fsync runs before
  // the rename so that the content is flushed before the name points at it.
  bool ok =
      ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  // close stands first so that the descriptor is closed even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is built from errno, so it has to come before unlink, which could change it.
    FileError error = io_error("Cannot write", path);
    ::unlink(temp.c_str());
    return unexpected(error);
  }
  return {};
}

}  // namespace pw::clientlib
