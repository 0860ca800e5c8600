// The one INI reader and writer of the client programs: [sections] of key=value lines, as the
// library's profiles and the desktop's profile file (win.ini) use them. Section and key names
// compare regardless of ASCII letter case; values are read without the blanks around them.
// A rewrite keeps every line it does not change byte for byte: comments, blank lines, other
// sections, line endings, and a last line without a line break.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "penwright/base/expected.h"

namespace pw {

struct FileError {
  std::string message;
};

class IniFile {
 public:
  // A missing file reads as an empty one; one that exists but cannot be read is an error.
  static Expected<IniFile, FileError> load(const std::filesystem::path& path);
  static IniFile parse(std::string_view text);

  bool has_section(std::string_view section) const;
  // The value of the first such key in the first such section.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Replaces the key's value, or adds the key (and its section). Refuses what one line could
  // not hold or would read back as something else: line breaks and NUL anywhere, an empty
  // section or key name, "]" in a section name, "=" in a key, a key that would read as a
  // comment or a section, blanks around either name.
  Expected<void, FileError> set(std::string_view section, std::string_view key,
                                std::string_view value);
  std::string text() const;
  // Written to a temporary file beside `path` and renamed over it, with the old file's mode.
  Expected<void, FileError> save(const std::filesystem::path& path) const;

 private:
  struct Line {
    std::string raw;     // the line as read, without its line ending
    std::string ending;  // "\n", "\r\n", or empty for a last line without one
    std::string key;     // empty: not an entry
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;  // the first one is the [header], except in the unnamed part
  };
  Section* find(std::string_view name);
  const Section* find(std::string_view name) const;
  // A line break for the last line of the file, before something is added after it.
  void end_last_line();

  std::vector<Section> sections_;  // the first one is the unnamed part before any [section]
  std::string ending_ = "\n";      // what added lines end with: the file's first line ending
};

// Writes `content` to a temporary file beside `path` with `mode`, flushed, then renamed over
// `path`, and the folder flushed: a reader never sees half a file, and a crash leaves the old
// file or the new one.
Expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view content, unsigned mode);

}  // namespace pw
