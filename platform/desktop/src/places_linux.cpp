// The places of a Linux desktop: mounted media are the mount points under the folders where
// desktops and people mount them, read from the kernel's table of this process's mounts.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "penwright/desktop/places.h"

namespace pw::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMediaFolders[] = {"/media/", "/run/media/", "/mnt/"};

// The table writes blanks, tabs, newlines and backslashes in paths as octal escapes.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(std::stoi(std::string(field.substr(i + 1, 3)), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool under_media_folder(const std::string& point) {
  return std::any_of(std::begin(kMediaFolders), std::end(kMediaFolders), [&](std::string_view f) {
    return point.size() > f.size() && point.compare(0, f.size(), f) == 0;
  });
}

void add_once(std::vector<fs::path>& places, const fs::path& place) {
  if (!place.empty() && std::find(places.begin(), places.end(), place) == places.end())
    places.push_back(place);
}

}  // namespace

std::vector<fs::path> media_mount_points(std::string_view mounts) {
  std::vector<fs::path> points;
  std::istringstream lines{std::string(mounts)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point;
    if (!(fields >> device >> point)) continue;
    point = unescaped(point);
    if (under_media_folder(point)) add_once(points, point);
  }
  return points;
}

std::vector<fs::path> standard_places() {
  std::vector<fs::path> places{"/"};
  const char* home = std::getenv("HOME");
  if (home && fs::path(home).is_absolute()) add_once(places, fs::path(home).lexically_normal());
  std::ifstream in("/proc/self/mounts");
  std::ostringstream table;
  table << in.rdbuf();
  for (const fs::path& point : media_mount_points(table.str())) add_once(places, point);
  return places;
}

bool place_available(const fs::path& place) {
  std::error_code ec;
  return fs::is_directory(place, ec) && ::access(place.c_str(), R_OK | X_OK) == 0;
}

}  // namespace pw::desktop
