// The two servers of every benchmark, as real processes on free ports of 127.0.0.1: the host
// ("penwright-host serve" on the prepared data directory) and the baseline's echo server
// (with the host's key and certificate).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"

namespace pw::netbench {

struct Server {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
};

// `work_dir` receives the port file and the server's output.
BenchResult<Server> start_host(const std::filesystem::path& program,
                               const std::filesystem::path& data_dir,
                               const std::filesystem::path& work_dir);
BenchResult<Server> start_echo(const std::filesystem::path& data_dir,
                               const std::filesystem::path& work_dir, bool nodelay);

// A program of the build's bin folder, where the benchmark programs themselves are.
std::filesystem::path program_beside_me(const std::string& name);

}  // namespace pw::netbench
