/*
 * Reads and writes whole files in binary mode, so line ends and zero bytes pass unchanged; writing
 * replaces what the file held.
 */
#include "penwright/testing/temp_dir.h"

#include <fstream>
#include <iterator>

namespace pw::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace pw::testing
