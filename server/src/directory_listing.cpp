// "sa:getdir": the names of the ordinary files of a directory on the host's disk.
#include <cstring>

#include "access_check.h"
#include "directory_pattern.h"
#include "handlers.h"
#include "protocol.h"
#include "text_fields.h"

namespace korvex {
namespace {

// The listing stops once the text has reached this length, well inside the shared buffer.
constexpr std::size_t kListingStop = 16284;

std::string_view found_name(const pwh_find_block& block) {
  return field_text(reinterpret_cast<const char*>(block.bytes + PWH_FIND_NAME_OFFSET),
                    PWH_FIND_NAME_SIZE);
}

void append_file_names(const char* pattern, TextBuilder& out) {
  pwh_find_block block{};
  for (int found = pwh_find_first(&block, pattern, 0); found; found = pwh_find_next(&block)) {
    const std::string_view name = found_name(block);
    // A long name near the end is left out rather than cut; a shorter one may still fit.
    if (name.empty() || !out.fits(name.size() + 1)) continue;
    out.append(name);
    out.append('\t');
    if (out.length() >= kListingStop) return;
  }
}

}  // namespace

void directory_listing(pwh_header& header, const char* text) {
  // Lists any folder of the host's drives, so it is kept to those who may change the catalogue.
  if (!holds_all_access_key()) return reject();
  char* buffer = pwh_text_buffer();
  std::memset(buffer, 0, PWH_TEXT_BUFFER_SIZE);
  TextBuilder out(buffer, PWH_TEXT_BUFFER_SIZE);
  char pattern[kPatternSize];
  // A directory too long for its pattern lists nothing: the listing never fails.
  if (directory_pattern(host_text(pwh_rest_of_text(text)), pattern))
    append_file_names(pattern, out);
  pwh_reply(&header, -1, buffer);
}

}  // namespace korvex
