// netbench_echo DATA_DIR PORT_FILE [--nodelay]: the baseline's TLS echo server on a free port
// of 127.0.0.1, which it writes to PORT_FILE once it accepts. It runs until it is killed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "echo_server.h"

namespace {

bool write_port_file(const std::filesystem::path& file, std::uint16_t port) {
  auto temp = file;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "--nodelay")) {
    std::fprintf(stderr, "usage: netbench_echo DATA_DIR PORT_FILE [--nodelay]\n");
    return 2;
  }
  asio::io_context io(1);
  // Streams to a file go to the folder of the store's file (C:\BIG), as the host's do.
  std::filesystem::path data_dir = argv[1];
  pw::netbench::EchoServerOptions options{data_dir, argc == 4, data_dir / "drives" / "C" / "BIG"};
  auto server = pw::netbench::EchoServer::listen(io, options);
  if (!server) {
    std::fprintf(stderr, "netbench_echo: %s\n", server.error().message.c_str());
    return 1;
  }
  if (!write_port_file(argv[2], (*server)->port())) {
    std::fprintf(stderr, "netbench_echo: cannot write %s\n", argv[2]);
    return 1;
  }
  (*server)->run();
  return 0;
}
