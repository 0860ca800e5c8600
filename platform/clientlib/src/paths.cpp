/*
 * Takes apart the host's DOS-style paths, matches packet names with request words, and chooses
 * between a configured folder and the user's own.
 */
#include "paths.h"

#include "penwright/base/user_folders.h"
#include "request_text.h"

namespace pw::clientlib {
namespace {

std::size_t last_separator(std::string_view path) {
  return path.find_last_of("\\/");
}

}  // namespace

std::string file_name_part(std::string_view path) {
  // A path that ends in a separator gives an empty name.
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
  // A command "sa:DIR" is left as "DIR", which matches a packet named "DIR" or "DIR done". A
  // command with nothing after the colon matches no packet.
  if (colon != std::string::npos) command.erase(0, colon + 1);
  std::string_view first = packet_name.substr(0, packet_name.find(' '));
  return !command.empty() && same_text(command, first);
}

std::filesystem::path config_folder(const std::filesystem::path& configured) {
  return configured.empty() ? user_config_folder() : configured;
}

std::filesystem::path data_folder(const std::filesystem::path& configured) {
  return configured.empty() ? user_data_folder() : configured;
}

// "a//" becomes "a", while "//" stops at "/" because one character is kept.
std::string without_trailing_separator(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace pw::clientlib
