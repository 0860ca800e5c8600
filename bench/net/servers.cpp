#include "servers.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;

// The port file appears (atomically) once the server accepts connections.
BenchResult<std::uint16_t> wait_for_port(ChildProcess& process, const fs::path& port_file) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    unsigned port = 0;
    if (in >> port && port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
    if (!process.running())
      return unexpected(BenchError{process.name() + " ended before it accepted connections"});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return unexpected(BenchError{process.name() + " did not write its port in time"});
}

BenchResult<Server> start_server(std::vector<std::string> argv, const fs::path& port_file,
                                 const fs::path& output) {
  std::error_code ec;
  fs::remove(port_file, ec);
  auto process = ChildProcess::start(std::move(argv), output);
  if (!process) return unexpected(process.error());
  auto port = wait_for_port(**process, port_file);
  if (!port) return unexpected(port.error());
  return Server{std::move(*process), *port};
}

}  // namespace

BenchResult<Server> start_host(const fs::path& program, const fs::path& data_dir,
                               const fs::path& work_dir) {
  fs::path port_file = work_dir / "host.port";
  return start_server({program.string(), "serve", data_dir.string(), "--listen", "127.0.0.1:0",
                       "--port-file", port_file.string()},
                      port_file, work_dir / "host.log");
}

BenchResult<Server> start_echo(const fs::path& data_dir, const fs::path& work_dir, bool nodelay) {
  fs::path port_file = work_dir / "echo.port";
  std::vector<std::string> argv{program_beside_me("netbench_echo").string(), data_dir.string(),
                                port_file.string()};
  if (nodelay) argv.push_back("--nodelay");
  return start_server(std::move(argv), port_file, work_dir / "echo.log");
}

fs::path program_beside_me(const std::string& name) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / name;
}

}  // namespace pw::netbench
