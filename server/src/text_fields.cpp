/*
 * Converts between fixed-width character fields and bounded views. copy_cut and copy_id both end
 * in copy_fitting, which checks the width before it touches a byte, while TextBuilder tracks its
 * length and terminates its buffer after each append.
 */
#include "text_fields.h"

#include <cstring>

namespace korvex {

std::string_view field_text(const char* field, std::size_t width) {
  return std::string_view(field, ::strnlen(field, width));
}

bool copy_fitting(char* field, std::size_t width, std::string_view text) {
  if (width == 0 || text.size() >= width) return false;
  if (!text.empty()) std::memcpy(field, text.data(), text.size());
  std::memset(field + text.size(), 0, width - text.size());
  return true;
}

void copy_cut(char* field, std::size_t width, std::string_view text) {
  if (width == 0) return;
  // Cutting to width - 1 beforehand leaves copy_fitting no reason to refuse: with a width of 9, a
  // text of 12 characters is cut to 8 and the ninth byte becomes zero.
  copy_fitting(field, width, text.substr(0, width - 1));
}

bool is_valid_id(std::string_view text) {
  constexpr std::size_t kMaxIdLength = 8;
  if (text.empty() || text.size() > kMaxIdLength) return false;
  return text.find_first_of(" \t|") == std::string_view::npos;
}

bool copy_id(char* field, std::size_t width, std::string_view text) {
  return is_valid_id(text) && copy_fitting(field, width, text);
}

TextBuilder::TextBuilder(char* buffer, std::size_t capacity)
    : buffer_(buffer), capacity_(capacity) {
  if (capacity_ > 0) buffer_[0] = '\0';
}

bool TextBuilder::append(std::string_view text) {
  if (!fits(text.size())) {
    overflowed_ = true;
    return false;
  }
  if (!text.empty()) std::memcpy(buffer_ + length_, text.data(), text.size());
  length_ += text.size();
  buffer_[length_] = '\0';
  return true;
}

}  // namespace korvex
