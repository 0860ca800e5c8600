// The request protocol as the handlers read and answer it: words of the request text,
// fields of a data block, reply tags, and the answers of a put request.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "penwright/host_api.h"

namespace korvex {

// Fields of document requests and the user ids of a member list are separated by TAB,
// the fields of group requests by "|".
inline constexpr const char* kItemSeparator = "\t";
inline constexpr const char* kGroupSeparator = "|";

// Word `index` of the request text (0 is the command word) copied into a field of `width`
// bytes; false when it does not fit. A missing word reads as empty.
bool copy_word(const char* request_text, int index, char* field, std::size_t width);
template <std::size_t N>
bool copy_word(const char* request_text, int index, char (&field)[N]) {
  return copy_word(request_text, index, field, N);
}

// Field `index` of a data block copied into a field of `width` bytes; false when it does not
// fit. A missing field reads as empty.
bool copy_data_field(const char* data, int index, const char* separators, char* field,
                     std::size_t width);
template <std::size_t N>
bool copy_data_field(const char* data, int index, const char* separators, char (&field)[N]) {
  return copy_data_field(data, index, separators, field, N);
}

// As copy_data_field, and the field must be a valid id (text_fields.h).
bool copy_id_field(const char* data, int index, const char* separators, char* field,
                   std::size_t width);
template <std::size_t N>
bool copy_id_field(const char* data, int index, const char* separators, char (&field)[N]) {
  return copy_id_field(data, index, separators, field, N);
}

// Replaces the reply tag of `header` with the parts laid end to end.
void write_reply_tag(pwh_header& header, std::initializer_list<std::string_view> parts);

// The host's reply header, holding a copy of `request` whose tag the caller replaces.
pwh_header& reply_header_from(const pwh_header& request);

void answer_ok();
void reject();

}  // namespace korvex
