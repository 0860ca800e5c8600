// The client programs' folders of the user, by the XDG base directory rules: a base folder
// from the environment counts only when it is absolute. Without an absolute $HOME they lie
// under "/", where writing fails with a clear error rather than scatter files in the current
// folder.
#pragma once

#include <filesystem>

namespace pw {

// $XDG_CONFIG_HOME/penwright, else $HOME/.config/penwright: profiles, known hosts, tokens and
// the desktop's profile file (win.ini).
std::filesystem::path user_config_folder();
// $XDG_DATA_HOME/penwright, else $HOME/.local/share/penwright.
std::filesystem::path user_data_folder();

}  // namespace pw
