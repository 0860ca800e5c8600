/*
 * Moves text between requests, fixed-width fields and replies. The copy routines have the host
 * pick out one word or field, then copy it whole or report failure. For a reply in the host's own
 * header, reply_header_from comes first and write_reply_tag second, because the copy overwrites
 * the whole header, tag included.
 */
#include "protocol.h"

#include <cstring>

#include "text_fields.h"

namespace korvex {
namespace {

constexpr const char* kWordSeparator = " ";

char* reply_tag_of(pwh_header& header) {
  return reinterpret_cast<char*>(header.bytes + PWH_REPLY_TAG_OFFSET);
}

}  // namespace

bool copy_word(const char* request_text, int index, char* field, std::size_t width) {
  return copy_fitting(field, width, host_text(pwh_field(request_text, index, kWordSeparator)));
}

bool copy_data_field(const char* data, int index, const char* separators, char* field,
                     std::size_t width) {
  return copy_fitting(field, width, host_text(pwh_field(data, index, separators)));
}

bool copy_id_field(const char* data, int index, const char* separators, char* field,
                   std::size_t width) {
  return copy_id(field, width, host_text(pwh_field(data, index, separators)));
}

void write_reply_tag(pwh_header& header, std::initializer_list<std::string_view> parts) {
  char* tag = reply_tag_of(header);
  // Cleared first, or the tail of the request's longer tag would remain after a shorter new one.
  std::memset(tag, 0, PWH_REPLY_TAG_SIZE);
  TextBuilder builder(tag, PWH_REPLY_TAG_SIZE);
  for (std::string_view part : parts) builder.append(part);
}

pwh_header& reply_header_from(const pwh_header& request) {
  pwh_header& reply = *pwh_reply_header();
  std::memcpy(reply.bytes, request.bytes, PWH_HEADER_SIZE);
  return reply;
}

void answer_ok() {
  pwh_answer_put(1, -1, "OK");
}

void reject() {
  pwh_reject();
}

}  // namespace korvex
