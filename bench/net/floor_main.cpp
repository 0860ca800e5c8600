// netbench_listing_floor DATA_DIR WORK_DIR DOCUMENTS [--brief]: the listing's steps in
// process beside a raw SQLite walk of the same rows, on a data directory netbench_fill wrote
// and no host is serving. Prints ROW and NOTE lines for the run script.
#include <cstdio>
#include <string>

#include "listing_floor.h"

int main(int argc, char** argv) {
  bool brief = argc == 5 && std::string(argv[4]) == "--brief";
  if (argc != 4 && !brief) {
    std::fprintf(stderr, "usage: netbench_listing_floor DATA_DIR WORK_DIR DOCUMENTS [--brief]\n");
    return 2;
  }
  pw::netbench::FloorOptions options{argv[1], argv[2], 0, brief};
  try {
    options.documents = std::stoi(argv[3]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "netbench_listing_floor: DOCUMENTS is a number\n");
    return 2;
  }
  if (options.documents <= 0) {
    std::fprintf(stderr, "netbench_listing_floor: DOCUMENTS is at least 1\n");
    return 2;
  }
  auto lines = pw::netbench::measure_listing_floor(options);
  if (!lines) {
    std::fprintf(stderr, "netbench_listing_floor: %s\n", lines.error().message.c_str());
    return 1;
  }
  for (const auto& line : *lines) std::printf("%s\n", line.c_str());
  return 0;
}
