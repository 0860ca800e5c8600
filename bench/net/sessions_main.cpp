// netbench_sessions --data DIR --work DIR --password-file FILE [--sessions N] [--threads N]
//                   [--seconds N] [--documents N] [--paced-rate N] [--host-program PROGRAM]
//                   [--io-threads N] [--busy N] [--brief]
// Many sessions at once asking for "sa:docinfo", from a load generator of its own that speaks
// the channel's frames with pw_channel (a library instance per session would bring a thread
// per session), against the same generator driving the echo server with as many connections.
// One password login through the library asks for a token; every session logs in with it.
// Each server is measured twice: every session sending again as soon as it is answered (the
// throughput), then all sessions together offering a fixed rate below that, each session
// sending at even intervals (the latency of a server that keeps up). With --busy, only that
// many sessions send and the others stay open and idle: the memory that many sessions take,
// and how the busy ones fare among them.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>

#include "catalogue_names.h"
#include "command_line.h"
#include "library_session.h"
#include "load_generator.h"
#include "report.h"
#include "servers.h"
#include "socket_options.h"
#include "stats.h"
#include "wire_sizes.h"

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Options {
  fs::path data_dir, work_dir, host_program;
  std::string password;
  int sessions = 1000;
  int threads = 2;
  int documents = kDefaultDocuments;
  int paced_rate = 10000;  // requests a second, all sessions together
  int io_threads = 0;      // the host's; 0: its default
  int busy = 0;            // sessions that send; 0: all
  milliseconds warm_up{2000};
  milliseconds window{10000};
};

BenchResult<Options> options(int argc, char** argv) {
  auto line = CommandLine::parse(argc, argv, {"--brief"});
  if (!line) return unexpected(line.error());
  auto data = line->required("--data");
  auto work = line->required("--work");
  auto password_file = line->required("--password-file");
  if (!data || !work || !password_file)
    return unexpected(BenchError{"--data, --work and --password-file are required"});
  auto password = read_first_line(*password_file);
  if (!password) return unexpected(password.error());
  bool brief = line->has("--brief");
  auto sessions = line->number("--sessions", brief ? 100 : 1000);
  auto threads = line->number("--threads", 2);
  auto seconds = line->number("--seconds", brief ? 3 : 10);
  auto documents = line->number("--documents", kDefaultDocuments);
  auto paced_rate = line->number("--paced-rate", brief ? 5000 : 10000);
  auto io_threads = line->number("--io-threads", 0);
  auto busy = line->number("--busy", 0);
  if (!sessions || !threads || !seconds || !documents || !paced_rate || *threads < 1 ||
      *sessions < 1 || *paced_rate < 1 || !io_threads || !busy)
    return unexpected(
        BenchError{"--sessions, --threads, --seconds, --documents and --paced-rate are counts"});
  Options o;
  o.data_dir = *data;
  o.work_dir = *work;
  o.password = *password;
  o.sessions = int(*sessions);
  o.threads = int(*threads);
  o.documents = int(*documents);
  o.paced_rate = int(*paced_rate);
  o.io_threads = int(*io_threads);
  o.busy = int(*busy);
  o.warm_up = milliseconds(brief ? 1000 : 2000);
  o.window = milliseconds(*seconds * 1000);
  o.host_program = line->value("--host-program").value_or(program_beside_me("penwright-host"));
  return o;
}

// What the password login leaves for the load: the token, the sizes of a docinfo on the wire
// and where the channel turns Nagle off.
struct Preparation {
  StoredToken token;
  WireSizes sizes;
  bool library_nodelay = false;
  bool host_nodelay = false;
};

BenchResult<Preparation> prepare(const Options& o, Server& host) {
  auto library =
      connect_library({host.port, o.password, true, o.work_dir / "config", o.work_dir / "home"});
  if (!library) return unexpected(library.error());
  Preparation p;
  p.library_nodelay = own_nodelay(host.port).value_or(false);
  p.host_nodelay = server_nodelay(host.process->pid(), host.port).value_or(false);
  std::string text = std::string("sa:docinfo ") + kListingGroup + " " + document_id(1);
  std::string reply = (*library)->sreadpkv(text);
  if (reply.empty()) return unexpected(BenchError{"\"" + text + "\" was not answered"});
  p.sizes = query_sizes(text, "docinfo", "docinfo", reply);
  (*library)->freeup();
  auto token = stored_token(o.work_dir / "config");
  if (!token) return unexpected(token.error());
  p.token = std::move(*token);
  return p;
}

// A server under load: the generator's figures, and the server's own while it ran.
struct Measured {
  LoadResult load;
  Summary latency;
  double busy = 0;  // the server's processor time in the window, in cores
  std::uint64_t peak_rss = 0;
  std::uint64_t resident_before = 0;  // before the first connection
  std::uint64_t resident = 0;         // with every connection open
};

BenchResult<Measured> measure(const Options& o, Server& server, bool nodelay,
                              ExchangeFactory exchanges, std::chrono::microseconds interval) {
  Measured m;
  if (auto rss = server.process->resident()) m.resident_before = *rss;
  double cpu_from = 0, cpu_to = 0;
  LoadHooks hooks;
  hooks.window_opens = [&] {
    if (auto cpu = server.process->cpu_seconds()) cpu_from = *cpu;
  };
  hooks.window_closes = [&] {
    if (auto cpu = server.process->cpu_seconds()) cpu_to = *cpu;
    if (auto rss = server.process->peak_rss()) m.peak_rss = *rss;
    if (auto rss = server.process->resident()) m.resident = *rss;
  };
  LoadOptions load{server.port,          o.sessions, o.threads, nodelay,
                   std::move(exchanges), o.warm_up,  o.window};
  load.interval = interval;
  load.busy = o.busy;
  load.opening_at_once = o.busy > 0 ? 256 : load.opening_at_once;
  auto result = run_load(load, hooks);
  if (!result) return unexpected(result.error());
  m.load = std::move(*result);
  m.latency = summarize(m.load.latencies_us);
  m.busy = (cpu_to - cpu_from) / m.load.window_seconds;
  return m;
}

double per_second(const Measured& m) {
  return double(m.load.completed) / m.load.window_seconds;
}

// With every session sending again as soon as it is answered, the mean wait is the number of
// sessions over the throughput (Little's law), whatever the server does. The peak memory
// includes whatever came before the sessions (the host's one password check), so the
// resident memory with and without them is shown too.
std::string describe(const char* who, const Measured& m, int sessions) {
  constexpr double kMiB = 1024.0 * 1024.0;
  double per_session = (double(m.resident) - double(m.resident_before)) / sessions / 1024.0;
  char text[512];
  std::snprintf(text, sizeof text,
                "%s: all connections ready in %.2f s, p50 %.2f ms (sessions / throughput: "
                "%.2f ms), the server busy %.0f%% of one core, resident %.1f MiB before the "
                "connections and %.1f MiB with them (%.0f KiB each)",
                who, m.load.open_seconds, m.latency.p50 / 1000.0, 1000.0 * sessions / per_second(m),
                m.busy * 100.0, double(m.resident_before) / kMiB, double(m.resident) / kMiB,
                per_session);
  return text;
}

std::chrono::microseconds pacing(const Options& o) {
  return std::chrono::microseconds(std::int64_t(1e6 * o.sessions / o.paced_rate));
}

std::string paced_note(const Options& o, const Measured& ours, const Measured& base) {
  char text[480];
  std::snprintf(text, sizeof text,
                "paced: every session sends one request each %.1f ms (%d req/s offered "
                "together); answered %.0f req/s by the host (p50 %.2f ms, busy %.1f%% of one "
                "core), %.0f by the echo server (p50 %.2f ms, busy %.1f%% of one core)",
                double(pacing(o).count()) / 1000.0, o.paced_rate, per_second(ours),
                ours.latency.p50 / 1000.0, ours.busy * 100.0, per_second(base),
                base.latency.p50 / 1000.0, base.busy * 100.0);
  return text;
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Both load shapes against one server.
struct Measurements {
  Measured saturated;
  Measured paced;
};

BenchResult<Measurements> measure_both(const Options& o, Server& server, bool nodelay,
                                       const ExchangeFactory& exchanges) {
  auto saturated = measure(o, server, nodelay, exchanges, std::chrono::microseconds(0));
  if (!saturated) return unexpected(saturated.error());
  auto paced = measure(o, server, nodelay, exchanges, pacing(o));
  if (!paced) return unexpected(paced.error());
  return Measurements{std::move(*saturated), std::move(*paced)};
}

// Many sessions, few of them busy: the memory they take, the busy ones' latency and how soon
// all were connected, against the echo server holding as many connections.
void print_idle_sessions(const Options& o, const Measured& ours, const Measured& base) {
  constexpr double kMiB = 1024.0 * 1024.0;
  std::string n = std::to_string(o.sessions) + " sessions (" + std::to_string(o.busy) + " busy)";
  print(absolute_row(
      {n + " host resident", "MiB", double(ours.resident) / kMiB, double(base.resident) / kMiB},
      Bound::at_most, 512));
  print(absolute_row(
      {n + " busy sessions' p99", "ms", ours.latency.p99 / 1000.0, base.latency.p99 / 1000.0},
      Bound::at_most, 5));
  print(absolute_row({n + " all connected in", "s", ours.load.open_seconds, base.load.open_seconds},
                     Bound::at_most, 3));
  print(note_line("idle sessions: " + describe("host", ours, o.sessions) + "; " +
                  describe("echo", base, o.sessions) + "; host with " +
                  (o.io_threads ? std::to_string(o.io_threads) : std::string("default")) +
                  " I/O threads"));
}

BenchResult<void> run_idle(const Options& o, Server& host, const Preparation& prepared,
                           const ChannelLogin& login) {
  auto ours = measure(o, host, prepared.library_nodelay, channel_exchanges(login),
                      std::chrono::microseconds(0));
  if (!ours) return unexpected(ours.error());
  if (int status = host.process->stop(SIGTERM, std::chrono::seconds(20)); status != 0)
    return unexpected(
        BenchError{"the host did not stop cleanly (status " + std::to_string(status) + ")"});
  auto echo = start_echo(o.data_dir, o.work_dir, prepared.host_nodelay);
  if (!echo) return unexpected(echo.error());
  auto base = measure(o, *echo, prepared.library_nodelay,
                      echo_exchanges(prepared.sizes.request, prepared.sizes.answer),
                      std::chrono::microseconds(0));
  if (!base) return unexpected(base.error());
  print_idle_sessions(o, *ours, *base);
  return {};
}

BenchResult<void> run(const Options& o) {
  std::error_code ec;
  fs::create_directories(o.work_dir, ec);
  auto host = start_host(o.host_program, o.data_dir, o.work_dir, o.io_threads);
  if (!host) return unexpected(host.error());
  auto prepared = prepare(o, *host);
  if (!prepared) return unexpected(prepared.error());
  ChannelLogin login{prepared->token.user, prepared->token.token, o.documents};
  if (o.busy > 0 && o.busy < o.sessions) return run_idle(o, *host, *prepared, login);
  auto both_ours = measure_both(o, *host, prepared->library_nodelay, channel_exchanges(login));
  if (!both_ours) return unexpected(both_ours.error());
  const Measured* ours = &both_ours->saturated;
  if (int status = host->process->stop(SIGTERM, std::chrono::seconds(10)); status != 0)
    return unexpected(
        BenchError{"the host did not stop cleanly (status " + std::to_string(status) + ")"});

  auto echo = start_echo(o.data_dir, o.work_dir, prepared->host_nodelay);
  if (!echo) return unexpected(echo.error());
  auto both_base = measure_both(o, *echo, prepared->library_nodelay,
                                echo_exchanges(prepared->sizes.request, prepared->sizes.answer));
  if (!both_base) return unexpected(both_base.error());
  const Measured* base = &both_base->saturated;

  std::string n = std::to_string(o.sessions);
  if (o.io_threads > 0) n += " (" + std::to_string(o.io_threads) + " I/O threads)";
  constexpr double kMiB = 1024.0 * 1024.0;
  print(
      ratio_row({n + " sessions docinfo throughput", "req/s", per_second(*ours), per_second(*base)},
                Bound::at_least, 0.80));
  print(absolute_row(
      {n + " sessions docinfo p99", "ms", ours->latency.p99 / 1000.0, base->latency.p99 / 1000.0},
      Bound::at_most, 20));
  print(
      absolute_row({n + " sessions docinfo p99 at " + std::to_string(o.paced_rate) + " req/s", "ms",
                    both_ours->paced.latency.p99 / 1000.0, both_base->paced.latency.p99 / 1000.0},
                   Bound::at_most, 20));
  print(absolute_row({"host peak RSS, " + n + " sessions", "MiB",
                      double(std::max(ours->peak_rss, both_ours->paced.peak_rss)) / kMiB,
                      double(std::max(base->peak_rss, both_base->paced.peak_rss)) / kMiB},
                     Bound::at_most, 256));
  print(note_line("sessions: " + std::to_string(o.threads) + " generator threads; " +
                  describe("host", *ours, o.sessions) + "; " + describe("echo", *base, o.sessions) +
                  "; the peak RSS baseline is the echo server's with as many connections"));
  print(note_line(paced_note(o, both_ours->paced, both_base->paced)));
  return {};
}

}  // namespace
}  // namespace pw::netbench

int main(int argc, char** argv) {
  return pw::netbench::run_program("netbench_sessions", argc, argv, pw::netbench::options,
                                   pw::netbench::run);
}
