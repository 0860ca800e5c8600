/*
 * Serves the modules' directory searches and their creating and deleting of files on the drives. A
 * search takes its whole list of matches at the first call; the caller's block then carries the
 * search's number, by which the next call finds the list and its position again.
 */
#include "core/drive_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/uploads.h"
#include "penwright/base/log.h"

namespace pw::host {
namespace {

// Least significant byte first, the order in which put_u32() writes the search's number.
std::uint32_t get_u32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void put_u32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Bytes 0 to 3 of the block name the search, for find_next().
void fill_find_block(pwh_find_block* block, std::uint32_t id, const FoundFile& file) {
  std::memset(block->bytes, 0, sizeof block->bytes);
  put_u32(block->bytes, id);
  block->bytes[21] = 0x20;  // archive: an ordinary file
  put_u32(block->bytes + PWH_FIND_SIZE_OFFSET,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size, 0xFFFFFFFFu)));
  // One byte is left over, and as the block was zeroed first, a name cut here still ends in a
  // zero.
  std::size_t n = std::min<std::size_t>(file.name.size(), PWH_FIND_NAME_SIZE - 1);
  std::memcpy(block->bytes + PWH_FIND_NAME_OFFSET, file.name.data(), n);
}

}  // namespace

int DriveFiles::find_first(pwh_find_block* block, const char* pattern) {
  if (!block || !pattern) return 0;
  auto files = drives_.find(pattern);
  if (!files) {
    log::info("directory search refused: " + files.error().message);
    return 0;
  }
  if (files->empty()) return 0;
  std::uint32_t id = next_search_++;
  Search& search = searches_[id];
  search.files = std::move(*files);
  // The first match is handed out now, so the next call starts at the second.
  search.next = 1;
  fill_find_block(block, id, search.files.front());
  return 1;
}

int DriveFiles::find_next(pwh_find_block* block) {
  if (!block) return 0;
  std::uint32_t id = get_u32(block->bytes);
  auto it = searches_.find(id);
  if (it == searches_.end()) return 0;
  if (it->second.next >= it->second.files.size()) {
    searches_.erase(it);
    return 0;
  }
  fill_find_block(block, id, it->second.files[it->second.next++]);
  return 1;
}

int DriveFiles::create_file(const char* path) {
  if (!path) return PWH_FILE_FAILED;
  auto done = drives_.create_new(path);
  if (!done) log::info("cannot create " + std::string(path) + ": " + done.error().message);
  return done ? PWH_FILE_DONE : PWH_FILE_FAILED;
}

int DriveFiles::delete_file(const char* path) {
  if (!path) return PWH_FILE_FAILED;
  // Withdrawn before the removal: an upload that commits later is dropped, and one already
  // renaming finishes first, so its file is there to be removed.
  if (auto target = drives_.resolve(path)) uploads_.withdraw(*target);
  switch (drives_.remove(path)) {
    case DeleteOutcome::deleted:
      return PWH_FILE_DONE;
    case DeleteOutcome::missing:
      return PWH_FILE_MISSING;
    case DeleteOutcome::failed:
      break;
  }
  return PWH_FILE_FAILED;
}

}  // namespace pw::host
