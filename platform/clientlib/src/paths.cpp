#include "paths.h"

#include <cstdlib>

#include "request_text.h"

namespace pw::clientlib {
namespace {

std::size_t last_separator(std::string_view path) {
  return path.find_last_of("\\/");
}

// An environment folder counts only when it is absolute, as the XDG rules say.
std::filesystem::path env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path home_relative(const char* xdg, const char* fallback) {
  std::filesystem::path base = env_folder(xdg);
  if (base.empty()) {
    std::filesystem::path home = env_folder("HOME");
    if (home.empty()) return {};
    base = home / fallback;
  }
  return base / "penwright";
}

}  // namespace

std::string file_name_part(std::string_view path) {
  std::size_t sep = last_separator(path);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string folder_part(std::string_view path) {
  std::size_t sep = last_separator(path);
  return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep + 1));
}

bool same_packet(std::string_view word, std::string_view packet_name) {
  std::string command = command_word(word);
  std::size_t colon = command.find(':');
  if (colon != std::string::npos) command.erase(0, colon + 1);
  std::string_view first = packet_name.substr(0, packet_name.find(' '));
  return !command.empty() && same_text(command, first);
}

std::filesystem::path config_folder(const std::filesystem::path& configured) {
  return configured.empty() ? home_relative("XDG_CONFIG_HOME", ".config") : configured;
}

std::filesystem::path data_folder(const std::filesystem::path& configured) {
  return configured.empty() ? home_relative("XDG_DATA_HOME", ".local/share") : configured;
}

std::string without_trailing_separator(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace pw::clientlib
