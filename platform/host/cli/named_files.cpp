/*
 * Lists the files that records name, for a record layout given by the caller instead of a fixed
 * one. It steps through the file by looking up the next greater key, turns each record into a
 * NamedFile and calls back with it. The search key is rebuilt from each record, so the callback
 * sees the records in key order, and the walk ends when no greater key is left.
 */
#include "cli/named_files.h"

#include <cstring>
#include <vector>

#include "records/record_file.h"

namespace pw::host::cli {
namespace {

std::string text_of(const std::vector<char>& record, const KeyPart& field) {
  const char* start = record.data() + field.offset;
  return std::string(start, strnlen(start, field.width));
}

}  // namespace

Expected<void, std::string> read_named_files(const std::filesystem::path& path,
                                             const RecordFileLayout& layout,
                                             const NamedFiles& named,
                                             const std::function<void(const NamedFile&)>& each) {
  auto file = RecordFile::open(path, layout.record_length);
  if (!file) return unexpected(file.error().message);
  // `named.key_number` must be a valid index into the layout's keys; it is not checked here.
  const KeyDefinition& key_parts = layout.keys[static_cast<std::size_t>(named.key_number)];
  std::vector<char> key((*file)->key_width(named.key_number), 0);
  std::vector<char> record(layout.record_length, 0);
  for (;;) {
    auto found = (*file)->find(named.key_number, Lookup::greater, key.data(), record.data());
    if (!found) return unexpected(found.error().message);
    if (!*found) return {};
    NamedFile one{named.record_kind, text_of(record, named.path),
                  !text_of(record, named.stored_by).empty()};
    // The next lookup goes on after this record: its key, part by part.
    std::size_t at = 0;
    // One pass does two things: it adds each part's text to the record's label and packs the
    // part's full width, padding included, into the key. With widths 9 and 9 the parts land at 0
    // and 9, wherever they are in the record.
    for (const KeyPart& part : key_parts.parts) {
      one.record += " " + text_of(record, part);
      std::memcpy(key.data() + at, record.data() + part.offset, part.width);
      at += part.width;
    }
    each(one);
  }
}

}  // namespace pw::host::cli
