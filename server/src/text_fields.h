// Bounded texts: reading and filling the fixed-width fields of the records, and composing
// reply texts in a buffer of known size. Nothing here ever writes past the width it is given.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex {

// A text the host hands back; a null pointer reads as empty.
inline std::string_view host_text(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

// The text of a field: up to its terminator, and never beyond its width.
std::string_view field_text(const char* field, std::size_t width);
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_text(field, N);
}

// Copies `text` into a field of `width` bytes and pads it with zeros. When the text does not
// fit with its terminator the field is left as it was and the result is false: a value is
// refused rather than cut, so a stored id never differs from the one asked for.
bool copy_fitting(char* field, std::size_t width, std::string_view text);
template <std::size_t N>
bool copy_fitting(char (&field)[N], std::string_view text) {
  return copy_fitting(field, N, text);
}

// Copies as much of `text` as fits and pads with zeros; for texts the host already keeps
// within the width (user ids) or that are meant to be cut (the display name).
void copy_cut(char* field, std::size_t width, std::string_view text);
template <std::size_t N>
void copy_cut(char (&field)[N], std::string_view text) {
  copy_cut(field, N, text);
}

// Group and document ids travel as words and inside "|"- and TAB-separated data blocks, so
// an id is 1 to 8 characters and holds none of those separators.
bool is_valid_id(std::string_view text);

// copy_fitting for an id: false, and the field untouched, when `text` is no valid id.
bool copy_id(char* field, std::size_t width, std::string_view text);
template <std::size_t N>
bool copy_id(char (&field)[N], std::string_view text) {
  return copy_id(field, N, text);
}

// Composes a zero-terminated text in a buffer of `capacity` bytes (terminator included). An
// append that would not fit appends nothing and marks the text as overflowed.
class TextBuilder {
 public:
  TextBuilder(char* buffer, std::size_t capacity);

  bool fits(std::size_t more) const { return length_ + more < capacity_; }
  bool append(std::string_view text);
  bool append(char c) { return append(std::string_view(&c, 1)); }

  std::size_t length() const { return length_; }
  bool overflowed() const { return overflowed_; }
  const char* text() const { return buffer_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool overflowed_ = false;
};

}  // namespace korvex
