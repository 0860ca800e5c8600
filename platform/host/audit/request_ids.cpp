/*
 * Picks the command word and ids out of a request, cutting and cleaning each before it is
 * returned. Words in the request text take precedence; the data block is looked at only when the
 * text holds fewer than two words.
 */
#include "audit/request_ids.h"

#include <vector>

namespace pw::host {
namespace {

std::string bounded(std::string_view text, std::size_t limit) {
  std::string out(text.substr(0, limit));
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

// The first words of a request text, each blank ending one, as the module reads them.
std::vector<std::string_view> first_words(std::string_view text, std::size_t count) {
  std::vector<std::string_view> words;
  while (words.size() < count && !text.empty()) {
    std::size_t end = text.find(' ');
    words.push_back(text.substr(0, end));
    // Only one blank is skipped, so two in a row give an empty word: "saf:putdoc  D1" yields an
    // empty group and document "D1".
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return words;
}

}  // namespace

RequestIds request_ids(std::string_view module_text, std::string_view data) {
  auto words = first_words(module_text, 3);
  RequestIds ids;
  if (!words.empty()) ids.word = bounded(words[0], kMaxWordBytes);
  if (words.size() > 1) {
    ids.group = bounded(words[1], kMaxIdBytes);
    if (words.size() > 2) ids.document = bounded(words[2], kMaxIdBytes);
    return ids;
  }
  std::size_t end = data.find_first_of("\t|");
  // Without a separator `end` is npos and the whole block is the group id, as in "G1" for
  // sa:delgrp.
  ids.group = bounded(data.substr(0, end), kMaxIdBytes);
  if (end != std::string_view::npos && data[end] == '\t') {
    std::string_view rest = data.substr(end + 1);
    ids.document = bounded(rest.substr(0, rest.find_first_of("\t|")), kMaxIdBytes);
  }
  return ids;
}

}  // namespace pw::host
