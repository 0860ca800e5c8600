/*
 * Writes the port to a sibling file with .tmp appended, then renames that onto the path.
 */
#include "net/port_file.h"

#include <fstream>
#include <system_error>

namespace pw::host::net {

Expected<void, ServerError> write_port_file(const std::filesystem::path& path, std::uint16_t port) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << '\n';
    // Closing flushes the buffered text, so the check after it also catches a failed flush.
    out.close();
    if (!out) return unexpected(ServerError{"cannot write " + temp.string()});
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return unexpected(ServerError{"cannot write " + path.string() + ": " + ec.message()});
  return {};
}

}  // namespace pw::host::net
