// A client library connected to the benchmark host as the benchmark account, with a
// configuration folder of its own: the host's certificate is trusted on first use and the
// login prompt answers the account's password (asking for a token when `remember`).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_error.h"
#include "penwright/clientlib/library.h"

namespace pw::netbench {

// The callback handle the benchmarks register their sink under.
inline constexpr clientlib::CallbackHandle kBenchCallback = 1;

struct LibraryLogin {
  std::uint16_t port = 0;
  std::string password;
  bool remember = false;
  std::filesystem::path config_dir;
  std::filesystem::path home_dir;
  // Long enough for the largest file's transfer to count as progress, not as silence.
  std::chrono::milliseconds timeout{120000};
};

BenchResult<std::unique_ptr<clientlib::ClientLibrary>> connect_library(const LibraryLogin& login);

struct StoredToken {
  std::string user;
  std::string token;
};

// The token the library keeps for the DEFAULT profile after a login with remember.
BenchResult<StoredToken> stored_token(const std::filesystem::path& config_dir);

}  // namespace pw::netbench
