/*
 * Keeps INI text as sections of raw lines, with the key and value of each entry cut out beside
 * them, so that text() can join the raw lines back into the same bytes. A change runs through
 * load(), set() and save(): set() edits memory, and the disk is written when save() hands the
 * whole text to write_file_atomically(). Reading and changing share find(), so both work on the
 * first section of a name and on the first matching key in it. Failures come back as a FileError;
 * for those of the system the message is built from errno, which must not be disturbed before
 * then.
 */
#include "penwright/base/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "penwright/base/replaced_file.h"

namespace pw {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// Unlike std::tolower this does not depend on the locale and is defined for negative char values;
// bytes outside A to Z pass unchanged, so accented letters compare exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The name of a "[name]" line; nullopt for any other line.
std::optional<std::string_view> header_name(std::string_view raw) {
  std::string_view line = trimmed(raw);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // The first "]" ends the name and the rest of the line is ignored: "[ spaced ] trailing" names
  // "spaced". Without a "]" the line is no header and stays in the section before it.
  std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trimmed(line.substr(1, close - 1));
}

bool is_comment(std::string_view line) {
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Reads errno, so call it before any close() or unlink(), which may overwrite the cause.
FileError io_error(const std::string& what, const std::filesystem::path& path) {
  return {what + " " + path.string() + ": " + std::strerror(errno)};
}

FileError refused(std::string_view what, std::string_view section, std::string_view key) {
  std::string where = "[" + std::string(section) + "]";
  if (!key.empty()) where += " " + std::string(key);
  return {std::string(what) + " (" + where + ")"};
}

bool holds_line_break(std::string_view s) {
  // The length is given because the set itself holds a NUL, at which a plain literal would end.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool has_outer_blanks(std::string_view s) {
  return trimmed(s).size() != s.size();
}

// Why an entry cannot be written as one line that reads back as the same entry.
std::optional<std::string_view> unwritable(std::string_view section, std::string_view key,
                                           std::string_view value) {
  if (holds_line_break(section) || holds_line_break(key))
    return "A section or key name cannot hold a line break or NUL";
  if (holds_line_break(value)) return "A value cannot hold a line break or NUL";
  if (section.empty() || section.find(']') != std::string_view::npos || has_outer_blanks(section))
    return "A section name must not be empty, hold \"]\" or begin or end with a blank";
  // Each of these would read back differently: key "a=b" with value "x" gives the line "a=b=x",
  // which parses as key "a" with value "b=x".
  if (key.empty() || key.find('=') != std::string_view::npos || has_outer_blanks(key) ||
      is_comment(key) || key.front() == '[')
    return "A key must not be empty, hold \"=\", begin with \"[\", \";\" or \"#\", or begin or "
           "end with a blank";
  return std::nullopt;
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write() may take fewer bytes than asked for, so the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Expected<IniFile, FileError> IniFile::load(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO in the file's place is refused rather than waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return parse("");
    return unexpected(io_error("Cannot read", path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat() succeeded on something other than a regular file, errno says nothing of use and
    // is set here. When it failed, st_mode is still 0 from the initializer and fstat()'s own errno
    // stands.
    if (S_ISDIR(st.st_mode))
      errno = EISDIR;
    else if (!S_ISREG(st.st_mode) && st.st_mode != 0)
      errno = EINVAL;
    FileError error = io_error("Cannot read", path);
    ::close(fd);
    return unexpected(error);
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FileError error = io_error("Cannot read", path);
      ::close(fd);
      return unexpected(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse(text);
}

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  // The unnamed part exists even for empty text, so sections_.back() is valid for lines that come
  // before any header.
  ini.sections_.push_back({});
  bool ending_seen = false;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    Line line;
    line.raw = std::string(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (eol != std::string_view::npos) {
      line.ending = "\n";
      // A "\r" counts as part of the ending just before "\n"; elsewhere it stays in the raw line,
      // so that the text comes back unchanged.
      if (!line.raw.empty() && line.raw.back() == '\r') {
        line.raw.pop_back();
        line.ending = "\r\n";
      }
      if (!ending_seen) ini.ending_ = line.ending;
      ending_seen = true;
    }
    if (auto name = header_name(line.raw)) {
      // The name is a view into line.raw. Braces evaluate from left to right, so it is copied
      // before the line is moved away.
      ini.sections_.push_back({std::string(*name), {std::move(line)}});
      continue;
    }
    std::string_view content = trimmed(line.raw);
    std::size_t eq = content.find('=');
    // The first "=" splits the entry: "k==v" gives key "k" and value "=v". A line such as "=v" has
    // no key and is kept as plain text.
    if (!is_comment(content) && eq != std::string_view::npos && eq > 0) {
      line.key = std::string(trimmed(content.substr(0, eq)));
      line.value = std::string(trimmed(content.substr(eq + 1)));
    }
    ini.sections_.back().lines.push_back(std::move(line));
  }
  return ini;
}

IniFile::Section* IniFile::find(std::string_view name) {
  // Starts at 1 to pass over the unnamed part, whose entries get() and set() therefore do not
  // reach.
  for (std::size_t i = 1; i < sections_.size(); ++i)
    if (same_name(sections_[i].name, name)) return &sections_[i];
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
    if (!line.key.empty() && same_name(line.key, key)) return line.value;
  return std::nullopt;
}

void IniFile::end_last_line() {
  // The unnamed part can be without lines, as in an empty file, while every other section has at
  // least its header; then there is nothing to end.
  for (auto s = sections_.rbegin(); s != sections_.rend(); ++s) {
    if (s->lines.empty()) continue;
    if (s->lines.back().ending.empty()) s->lines.back().ending = ending_;
    return;
  }
}

Expected<void, FileError> IniFile::set(std::string_view section, std::string_view key,
                                       std::string_view value) {
  // Checked before anything changes, so a refused entry leaves the file's text as it was.
  if (auto why = unwritable(section, key, value)) return unexpected(refused(*why, section, key));
  Section* s = find(section);
  if (s == nullptr) {
    // Without this a header added to "[a]" would join it as "[a][b]".
    end_last_line();
    sections_.push_back({std::string(section), {Line{"[" + std::string(section) + "]", ending_}}});
    // Taken after the push_back, which may move the sections and leave older pointers dangling.
    s = &sections_.back();
  }
  for (Line& line : s->lines) {
    if (line.key.empty() || !same_name(line.key, key)) continue;
    // The key as the file spells it, "=" and the blanks after it stay; the value changes.
    std::size_t start = line.raw.find('=') + 1;
    // With nothing but blanks after "=" the search gives npos, which min() turns into the end of
    // the line. For "  TXT = old" the "=" is at 6 and the value starts at 8, so "  TXT = " is
    // kept.
    start = std::min(line.raw.find_first_not_of(kBlanks, start), line.raw.size());
    line.raw = line.raw.substr(0, start) + std::string(value);
    // Trimmed as parse() would do, so that get() answers the same before and after a save.
    line.value = std::string(trimmed(value));
    return {};
  }
  // A new entry goes before the blank lines that separate this section from the next.
  auto at = s->lines.end();
  while (at - 1 != s->lines.begin() && trimmed((at - 1)->raw).empty()) --at;
  // Adding after the file's last line needs that line ended first, or "k=1" and "n=2" would become
  // one line. The loop above stops at the header, so an entry cannot land before it.
  if (at == s->lines.end() && s == &sections_.back()) end_last_line();
  s->lines.insert(at, Line{std::string(key) + "=" + std::string(value), ending_, std::string(key),
                           std::string(trimmed(value))});
  return {};
}

std::string IniFile::text() const {
  std::string out;
  for (const Section& s : sections_)
    for (const Line& line : s.lines) out += line.raw + line.ending;
  return out;
}

Expected<void, FileError> IniFile::save(const std::filesystem::path& path) const {
  return write_file_atomically(path, text(), replaced_file_mode(path));
}

Expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view content, unsigned mode) {
  std::error_code ec;
  // An error is not looked at here: if the folder is still missing, mkostemp() fails and reports
  // it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Beside the target, so that the rename stays within one file system.
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return unexpected(io_error("Cannot write", path));
  // mkostemp() creates the file with mode 0600, and fchmod() sets the wanted one regardless of the
  // umask. The flush comes before the rename, so that the new name cannot reach the disk ahead of
  // the contents.
  bool ok =
      ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  // close() stands first so that it runs even after a failed write; its own failure counts as
  // well.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    FileError error = io_error("Cannot write", path);
    ::unlink(temp.c_str());
    return unexpected(error);
  }
  sync_folder(path.parent_path());
  return {};
}

}  // namespace pw
