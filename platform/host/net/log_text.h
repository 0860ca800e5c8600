// Texts that come from a client, made safe for a log line: control characters could forge
// lines, and a long text would drown the line.
#pragma once

#include <string>
#include <string_view>

namespace pw::host::net {

inline std::string log_text(std::string_view text) {
  constexpr std::size_t kMax = 64;
  std::string safe = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    safe += (c < 0x20 || c == 0x7f || c == '"') ? '?' : static_cast<char>(c);
  }
  if (text.size() > kMax) safe += "...";
  return safe + "\"";
}

}  // namespace pw::host::net
