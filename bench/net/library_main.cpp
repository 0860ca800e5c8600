// netbench_library --data DIR --work DIR --password-file FILE [--documents N]
//                  [--host-program PROGRAM] [--only round-trip|listing|transfers] [--brief]
// Starts the host on the prepared data directory and the echo server beside it, then times
// one library connection: a docinfo round trip, the group listing, a fetch and a store (of
// the file the data directory holds to fetch, whatever its size). Prints ROW and NOTE lines
// for the run script.
#include <csignal>
#include <cstdio>

#include "catalogue_names.h"
#include "command_line.h"
#include "library_benches.h"
#include "library_session.h"
#include "report.h"
#include "servers.h"
#include "socket_options.h"

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path data_dir, work_dir, host_program;
  std::string password;
  int documents = kDefaultDocuments;
  std::uint64_t file_size = 0;
  bool brief = false;
  std::string only;  // one benchmark alone, to profile it
};

struct Step {
  const char* name;
  BenchResult<Lines> (*run)(LibraryBench&);
};

constexpr Step kSteps[] = {
    {"round-trip", bench_round_trip},
    {"listing", bench_listing},
    {"transfers", bench_transfers},
};

BenchResult<Options> options(int argc, char** argv) {
  auto line = CommandLine::parse(argc, argv, {"--brief"});
  if (!line) return unexpected(line.error());
  Options o;
  auto data = line->required("--data");
  auto work = line->required("--work");
  auto password_file = line->required("--password-file");
  if (!data || !work || !password_file)
    return unexpected(BenchError{"--data, --work and --password-file are required"});
  o.data_dir = *data;
  o.work_dir = *work;
  auto password = read_first_line(*password_file);
  if (!password) return unexpected(password.error());
  o.password = *password;
  o.brief = line->has("--brief");
  o.only = line->value("--only").value_or("");
  auto documents = line->number("--documents", kDefaultDocuments);
  if (!documents) return unexpected(documents.error());
  o.documents = int(*documents);
  std::error_code ec;
  o.file_size = fs::file_size(o.data_dir / "drives" / "C" / "BIG" / "FETCH.DAT", ec);
  if (ec) return unexpected(BenchError{"the data directory holds no file to fetch"});
  o.host_program = line->value("--host-program").value_or(program_beside_me("penwright-host"));
  return o;
}

void print(const Lines& lines) {
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
}

std::string on_off(std::optional<bool> v) {
  return !v ? "unknown" : *v ? "on" : "off";
}

BenchResult<void> run(const Options& o) {
  std::error_code ec;
  fs::create_directories(o.work_dir / "client", ec);
  auto host = start_host(o.host_program, o.data_dir, o.work_dir);
  if (!host) return unexpected(host.error());
  // With a token, for the same requests sent without the library.
  auto library =
      connect_library({host->port, o.password, true, o.work_dir / "config", o.work_dir / "home"});
  if (!library) return unexpected(library.error());
  auto token = stored_token(o.work_dir / "config");
  if (!token) return unexpected(token.error());
  // The baseline turns Nagle off exactly where the channel does.
  auto library_nodelay = own_nodelay(host->port);
  auto host_nodelay = server_nodelay(host->process->pid(), host->port);
  print({note_line("TCP_NODELAY: library " + on_off(library_nodelay) + ", host " +
                   on_off(host_nodelay) + "; the echo baseline does the same")});
  auto echo_server = start_echo(o.data_dir, o.work_dir, host_nodelay.value_or(false));
  if (!echo_server) return unexpected(echo_server.error());
  auto echo = EchoClient::connect(echo_server->port, library_nodelay.value_or(false));
  if (!echo) return unexpected(echo.error());

  LibraryBench bench{.library = **library,
                     .echo = **echo,
                     .host_port = host->port,
                     .echo_port = echo_server->port,
                     .token = *token,
                     .nodelay = library_nodelay.value_or(false),
                     .brief = o.brief,
                     .documents = o.documents,
                     .file_size = o.file_size,
                     .data_dir = o.data_dir,
                     .local_dir = o.work_dir / "client"};
  for (const Step& step : kSteps) {
    if (!o.only.empty() && o.only != step.name) continue;
    auto lines = step.run(bench);
    if (!lines) return unexpected(lines.error());
    print(*lines);
  }
  (*library)->freeup();
  if (int status = host->process->stop(SIGTERM, std::chrono::seconds(10)); status != 0)
    return unexpected(
        BenchError{"the host did not stop cleanly (status " + std::to_string(status) + ")"});
  return {};
}

}  // namespace
}  // namespace pw::netbench

int main(int argc, char** argv) {
  return pw::netbench::run_program("netbench_library", argc, argv, pw::netbench::options,
                                   pw::netbench::run);
}
