// The benchmarks of one library connection, each beside its echo baseline on a connection of
// its own. Each returns the lines to print (figures and notes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_error.h"
#include "echo_client.h"
#include "library_session.h"
#include "penwright/clientlib/library.h"

namespace pw::netbench {

struct LibraryBench {
  clientlib::ClientLibrary& library;
  EchoClient& echo;
  // For the same requests without the library: the servers' ports, the token of the
  // library's login and whether the library turns Nagle off.
  std::uint16_t host_port = 0;
  std::uint16_t echo_port = 0;
  StoredToken token;
  bool nodelay = false;
  bool brief = false;
  int documents = 0;            // in the listing group
  std::uint64_t file_size = 0;  // of the file fetched and stored
  std::filesystem::path data_dir;
  std::filesystem::path local_dir;  // the client's files, on the data directory's disk
};

using Lines = std::vector<std::string>;

// "sa:docinfo" through sreadpkv against echo round trips of the same sizes; the same requests
// from the load generator's single connection tell the library's share from the host's.
BenchResult<Lines> bench_round_trip(LibraryBench& bench);
// The whole listing group through rgtdpk against as many echo round trips.
BenchResult<Lines> bench_listing(LibraryBench& bench);
// A fetch and a store of the large file against raw TLS streams of its size.
BenchResult<Lines> bench_transfers(LibraryBench& bench);

}  // namespace pw::netbench
