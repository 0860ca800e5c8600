#include "session/records.h"

#include <algorithm>
#include <cstring>

namespace korve {
namespace {

// The longest start of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence.
std::size_t Utf8Prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string UserId(const UserInfoRecord& record) {
  return pw::channel::user_id(record);
}

std::string DefaultEditorText(const SettingsRecord& record) {
  std::string text(record.DefaultEditor, sizeof record.DefaultEditor);
  // A record written by another client may end its text with a zero instead of blanks.
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  const auto last = text.find_last_not_of(' ');
  text.erase(last == std::string::npos ? 0 : last + 1);
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

void SetDefaultEditorText(SettingsRecord& record, const std::string& command) {
  const std::size_t length = Utf8Prefix(command, sizeof record.DefaultEditor);
  std::memset(record.DefaultEditor, ' ', sizeof record.DefaultEditor);
  std::memcpy(record.DefaultEditor, command.data(), length);
}

SettingsRecord DefaultSettings() {
  SettingsRecord record{};
  SetDefaultEditorText(record, kDefaultEditor);
  record.WarnDefault = -1;
  return record;
}

}  // namespace korve
