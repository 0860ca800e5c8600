// A small INI file: [sections] of key=value lines. Section and key names compare regardless
// of letter case; comments (";" or "#") and unknown entries survive a rewrite.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "penwright/base/expected.h"

namespace pw::clientlib {

struct FileError {
  std::string message;
};

class IniFile {
 public:
  // A missing file reads as an empty one.
  static Expected<IniFile, FileError> load(const std::filesystem::path& path);
  static IniFile parse(std::string_view text);

  bool has_section(std::string_view section) const;
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  void set(std::string_view section, std::string_view key, std::string_view value);
  std::string text() const;
  // Written to a temporary file beside `path` and renamed over it.
  Expected<void, FileError> save(const std::filesystem::path& path) const;

 private:
  struct Line {
    std::string raw;  // the line as read, for comments and blank lines
    std::string key;  // empty: not an entry
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  Section* find(std::string_view name);
  const Section* find(std::string_view name) const;

  std::vector<Section> sections_;  // the first one is the unnamed part before any [section]
};

// Writes `content` to a temporary file beside `path` with `mode`, flushed, then renamed over
// `path`: a reader never sees half a file.
Expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view content, unsigned mode);

}  // namespace pw::clientlib
