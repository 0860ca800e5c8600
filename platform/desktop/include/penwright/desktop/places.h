// The places a person reaches on this desktop, which the file dialog offers as its drives:
// the root, the home folder and mounted media.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace pw::desktop {

// The root, the home folder, then the mount points of media (under /media, /run/media and
// /mnt), each once.
std::vector<std::filesystem::path> standard_places();
// The media mount points named by a mounts table in the form of /proc/self/mounts.
std::vector<std::filesystem::path> media_mount_points(std::string_view mounts);
// Whether a place can be entered and listed now.
bool place_available(const std::filesystem::path& place);

}  // namespace pw::desktop
