/*
 * Walks the document records of a record file in the order of one key and hands each to a
 * callback. Every round asks for the first record with a key greater than the last one seen, then
 * rebuilds the search key from the record just read. The walk ends well when no greater key is
 * found, and an error in opening or looking up ends it with that error's message.
 */
#include "cli/document_files.h"

#include <array>
#include <cstring>

#include "records/record_file.h"

namespace pw::host::cli {
namespace {

// The document record of the catalogue file format: 400 bytes, zero-terminated texts in
// fixed fields; key 1 is the group id followed by the document id.
constexpr std::size_t kRecordLength = 400;
constexpr int kDocumentKey = 1;
struct Field {
  std::size_t offset, width;
};
constexpr Field kDocumentId{0, 9}, kGroupId{9, 9}, kServerPath{198, 128}, kStoredBy{328, 30};

std::string text_of(const std::array<char, kRecordLength>& record, Field field) {
  const char* start = record.data() + field.offset;
  // A text that fills its whole field has no terminator, so the field's width bounds the search.
  return std::string(start, strnlen(start, field.width));
}

}  // namespace

Expected<void, std::string> read_document_files(
    const std::filesystem::path& path, const std::function<void(const DocumentFile&)>& each) {
  auto file = RecordFile::open(path, kRecordLength);
  if (!file) return unexpected(file.error().message);
  std::array<char, kGroupId.width + kDocumentId.width> key{};
  std::array<char, kRecordLength> record{};
  for (;;) {
    auto found = (*file)->find(kDocumentKey, Lookup::greater, key.data(), record.data());
    if (!found) return unexpected(found.error().message);
    if (!*found) return {};
    DocumentFile document{text_of(record, kGroupId), text_of(record, kDocumentId),
                          text_of(record, kServerPath), !text_of(record, kStoredBy).empty()};
    each(document);
    // The record holds the document id before the group id, the key the other way round, hence two
    // copies. Without them the next lookup would find the same record again.
    std::memcpy(key.data(), record.data() + kGroupId.offset, kGroupId.width);
    std::memcpy(key.data() + kGroupId.width, record.data() + kDocumentId.offset, kDocumentId.width);
  }
}

}  // namespace pw::host::cli
