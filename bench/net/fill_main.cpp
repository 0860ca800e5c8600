// netbench_fill DATA_DIR DOCUMENTS FILE_SIZE: writes the benchmarks' catalogue into a data
// directory that "penwright-host init" just made, and the file to fetch, FILE_SIZE bytes.
#include <cstdio>
#include <string>

#include "catalogue_fill.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: netbench_fill DATA_DIR DOCUMENTS FILE_SIZE\n");
    return 2;
  }
  pw::netbench::FillOptions options;
  options.data_dir = argv[1];
  try {
    options.documents = std::stoi(argv[2]);
    options.file_size = std::stoull(argv[3]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "netbench_fill: DOCUMENTS and FILE_SIZE are numbers\n");
    return 2;
  }
  if (auto filled = pw::netbench::fill_catalogue(options); !filled) {
    std::fprintf(stderr, "netbench_fill: %s\n", filled.error().message.c_str());
    return 1;
  }
  return 0;
}
