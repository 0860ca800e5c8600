// The two servers of every benchmark, as real processes on free ports of 127.0.0.1: the host
// ("penwright-host serve" on the prepared data directory) and the baseline's echo server
// (with the host's key and certificate).
#pragma once

#include <filesystem>

#include "bench_error.h"
#include "penwright/testing/host_process.h"

namespace pw::netbench {

using pw::testing::program_beside_me;
using pw::testing::Server;

// `work_dir` receives the port file and the server's output.
// `io_threads`: serve's --io-threads; 0: the host's default.
BenchResult<Server> start_host(const std::filesystem::path& program,
                               const std::filesystem::path& data_dir,
                               const std::filesystem::path& work_dir, int io_threads = 0);
BenchResult<Server> start_echo(const std::filesystem::path& data_dir,
                               const std::filesystem::path& work_dir, bool nodelay);

}  // namespace pw::netbench
