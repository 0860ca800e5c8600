/*
 * Builds the command line of each benchmark server and hands it to the shared launcher, along with
 * the port file the server is told to use and the log that takes its output. Both starters go
 * through one helper, which turns a launch failure into a BenchError.
 */
#include "servers.h"

#include <string>
#include <vector>

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;

// Both of the server's streams go to `output`.
BenchResult<Server> start_server(std::vector<std::string> argv, const fs::path& port_file,
                                 const fs::path& output) {
  auto server = pw::testing::start_server(std::move(argv), port_file, {output, output});
  if (!server) return unexpected(BenchError{server.error().message});
  return std::move(*server);
}

}  // namespace

BenchResult<Server> start_host(const fs::path& program, const fs::path& data_dir,
                               const fs::path& work_dir, int io_threads) {
  fs::path port_file = work_dir / "host.port";
  // Port 0 makes the kernel pick a free port, so the real number has to come back through the port
  // file.
  std::vector<std::string> argv{program.string(), "serve",       data_dir.string(), "--listen",
                                "127.0.0.1:0",    "--port-file", port_file.string()};
  // A negative count is treated like 0: the flag is left out.
  if (io_threads > 0) argv.insert(argv.end(), {"--io-threads", std::to_string(io_threads)});
  return start_server(std::move(argv), port_file, work_dir / "host.log");
}

BenchResult<Server> start_echo(const fs::path& data_dir, const fs::path& work_dir, bool nodelay) {
  fs::path port_file = work_dir / "echo.port";
  std::vector<std::string> argv{program_beside_me("netbench_echo").string(), data_dir.string(),
                                port_file.string()};
  if (nodelay) argv.push_back("--nodelay");
  return start_server(std::move(argv), port_file, work_dir / "echo.log");
}

}  // namespace pw::netbench
