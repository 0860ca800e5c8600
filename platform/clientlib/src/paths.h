// Path and packet-name helpers that client programs use on the host's DOS-style paths, and
// the library's own folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pw::clientlib {

// The text after the last "\" or "/" ("C:\DOCS\A.TXT" -> "A.TXT").
std::string file_name_part(std::string_view path);
// The text up to and including the last "\" or "/" ("C:\DOCS\"); empty for a bare name.
std::string folder_part(std::string_view path);
// Whether a packet named `packet_name` answers a request with the command word `word`: the
// first word of the name equals the word after its prefix, regardless of case.
bool same_packet(std::string_view word, std::string_view packet_name);

// The configuration folder: `configured`, else the user's (pw::user_config_folder()).
std::filesystem::path config_folder(const std::filesystem::path& configured);
// The home folder: `configured`, else the user's data folder (pw::user_data_folder()).
std::filesystem::path data_folder(const std::filesystem::path& configured);
// A folder's text without a trailing separator (the root "/" stays as it is).
std::string without_trailing_separator(std::string text);

}  // namespace pw::clientlib
