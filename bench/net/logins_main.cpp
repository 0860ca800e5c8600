// netbench_logins --data DIR --work DIR --password-file FILE [--logins N] [--in-flight N]
//                 [--fresh N] [--brief]
// The login throttle must not slow honest logins. First N correct logins of the benchmark
// account from N loopback addresses, a few in flight at a time, beside the raw rate of a
// password pool like the host's (as many threads, checking the account's own Argon2id hash,
// in this process), timed in turn in a few blocks each, so that a machine shared with others
// slows both alike. Then correct logins from fresh addresses one at a time, before and during
// a flood of wrong logins from another address: the slowest of them.
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "catalogue_names.h"
#include "command_line.h"
#include "login_client.h"
#include "report.h"
#include "servers.h"
#include "tls_setup.h"

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPoolThreads = 2;  // as many as the host checks passwords on
constexpr const char* kFloodAddress = "127.0.0.3";
constexpr int kFloodConnections = 16;  // as many as one address may have before a login

struct Options {
  fs::path data_dir, work_dir, host_program;
  std::string password;
  int logins = 1000;
  int in_flight = 64;
  int fresh = 20;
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
  auto logins = line->number("--logins", brief ? 200 : 1000);
  auto in_flight = line->number("--in-flight", 64);
  auto fresh = line->number("--fresh", brief ? 10 : 20);
  if (!logins || !in_flight || !fresh || *logins < 1 || *logins > 60000 || *in_flight < 1 ||
      *fresh < 1)
    return unexpected(BenchError{"--logins (at most 60000), --in-flight and --fresh are counts"});
  Options o;
  o.data_dir = *data;
  o.work_dir = *work;
  o.password = *password;
  o.logins = int(*logins);
  o.in_flight = int(*in_flight);
  o.fresh = int(*fresh);
  o.host_program = line->value("--host-program").value_or(program_beside_me("penwright-host"));
  return o;
}

// The i-th of many loopback addresses, from 127.`first`.1.1 on.
std::string loopback(int first, int i) {
  return "127." + std::to_string(first) + "." + std::to_string(1 + i / 250) + "." +
         std::to_string(1 + i % 250);
}

BenchResult<std::string> password_hash(const fs::path& data_dir) {
  sqlite3* db = nullptr;
  std::string path = (data_dir / "host.db").string();
  std::string hash;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT password_hash FROM accounts WHERE id = ?", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, kUser, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      hash = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  if (hash.empty()) return unexpected(BenchError{"no password hash of " + std::string(kUser)});
  return hash;
}

// The seconds a pool of kPoolThreads threads takes to check `checks` passwords.
BenchResult<double> raw_pool_seconds(const std::string& hash, const std::string& password,
                                     int checks) {
  if (sodium_init() < 0) return unexpected(BenchError{"cannot initialise libsodium"});
  std::atomic<int> next{0}, wrong{0};
  auto began = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < kPoolThreads; ++t)
    pool.emplace_back([&] {
      while (next.fetch_add(1) < checks)
        if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) ++wrong;
    });
  for (auto& thread : pool) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (wrong > 0) return unexpected(BenchError{"the password does not match its hash"});
  return seconds;
}

struct Setup {
  asio::io_context io;
  std::unique_ptr<asio::ssl::context> tls = client_tls();
  asio::ip::tcp::endpoint host;
};

// `count` correct logins from as many addresses (127.1.x.y from the `first`-th on),
// `in_flight` at a time; the seconds they took.
BenchResult<double> many_logins(Setup& s, const Options& o, int count, int first = 0) {
  int started = first, done = 0;
  std::string failure;
  std::function<void()> start_next = [&] {
    if (started >= first + count) return;
    auto client = std::make_shared<LoginClient>(s.io, *s.tls, s.host, loopback(1, started++));
    client->login(kUser, o.password, [&, client](const LoginAnswer& answer) {
      if (!answer.ok && failure.empty()) failure = answer.message;
      client->close();
      ++done;
      start_next();
    });
  };
  auto began = Clock::now();
  for (int i = 0; i < o.in_flight; ++i) start_next();
  s.io.restart();
  while (done < count && s.io.run_one() > 0) {
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (!failure.empty()) return unexpected(BenchError{"a correct login failed: " + failure});
  return seconds;
}

struct Rates {
  double logins = 0;  // a second, through the host
  double raw = 0;     // checks a second, of the pool in this process
};

// The logins and the raw checks in turn, kBlocks blocks of each; a raw block checks a fifth
// as many passwords as a block has logins, so the two take turns of similar lengths.
BenchResult<Rates> logins_beside_raw(Setup& s, const Options& o, const std::string& hash) {
  constexpr int kBlocks = 5;
  int per_block = std::max(1, o.logins / kBlocks);
  int raw_per_block = std::max(kPoolThreads, per_block / 5);
  double login_seconds = 0, raw_seconds = 0;
  for (int block = 0; block < kBlocks; ++block) {
    auto raw = raw_pool_seconds(hash, o.password, raw_per_block);
    if (!raw) return unexpected(raw.error());
    raw_seconds += *raw;
    auto logins = many_logins(s, o, per_block, block * per_block);
    if (!logins) return unexpected(logins.error());
    login_seconds += *logins;
  }
  return Rates{kBlocks * per_block / login_seconds, kBlocks * raw_per_block / raw_seconds};
}

// Wrong logins from one address on as many connections as it may have, each sent again as
// soon as the last is answered (on a new connection when the host closed the old one).
struct Flood {
  Setup& s;
  bool stopping = false;
  int failed = 0, busy = 0;
  std::vector<std::shared_ptr<LoginClient>> clients;

  void guess(std::size_t slot, bool reconnect) {
    if (stopping) return;
    auto on_answer = [this, slot](const LoginAnswer& answer) {
      if (answer.answered && !answer.ok && answer.message.find("busy") == std::string::npos) {
        ++failed;
        return guess(slot, false);
      }
      ++busy;
      clients[slot]->close();
      guess(slot, true);
    };
    if (reconnect) {
      clients[slot] = std::make_shared<LoginClient>(s.io, *s.tls, s.host, kFloodAddress);
      clients[slot]->login("FLOOD", "wrong guess", on_answer);
    } else {
      clients[slot]->again("FLOOD", "wrong guess", on_answer);
    }
  }
  void start() {
    clients.resize(kFloodConnections);
    for (std::size_t slot = 0; slot < clients.size(); ++slot) guess(slot, true);
  }
  void stop() {
    stopping = true;
    for (auto& client : clients)
      if (client) client->close();
  }
};

// Correct logins from fresh addresses (127.`first`.x.y), one after another; each one's time
// in ms from its connect to its answer.
BenchResult<std::vector<double>> fresh_logins(Setup& s, const Options& o, int first) {
  std::vector<double> took;
  std::string failure;
  std::function<void()> next = [&] {
    if (int(took.size()) >= o.fresh) return;
    auto client =
        std::make_shared<LoginClient>(s.io, *s.tls, s.host, loopback(first, int(took.size())));
    client->login(kUser, o.password, [&, client](const LoginAnswer& answer) {
      if (!answer.ok && failure.empty()) failure = answer.message;
      client->close();
      took.push_back(std::chrono::duration<double, std::milli>(answer.took).count());
      next();
    });
  };
  next();
  s.io.restart();
  while (int(took.size()) < o.fresh && failure.empty() && s.io.run_one() > 0) {
  }
  if (!failure.empty()) return unexpected(BenchError{"a correct login failed: " + failure});
  return took;
}

void run_for(Setup& s, std::chrono::milliseconds time) {
  s.io.restart();
  s.io.run_for(time);
}

void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

BenchResult<void> run(const Options& o) {
  std::error_code ec;
  fs::create_directories(o.work_dir, ec);
  auto hash = password_hash(o.data_dir);
  if (!hash) return unexpected(hash.error());

  auto host = start_host(o.host_program, o.data_dir, o.work_dir);
  if (!host) return unexpected(host.error());
  Setup s;
  s.host = {asio::ip::make_address("127.0.0.1"), host->port};
  if (auto warm = many_logins(s, o, 1, o.logins); !warm) return unexpected(warm.error());
  auto rates = logins_beside_raw(s, o, *hash);
  if (!rates) return unexpected(rates.error());

  auto before = fresh_logins(s, o, 2);
  if (!before) return unexpected(before.error());
  Flood flood{s};
  flood.start();
  run_for(s, std::chrono::milliseconds(1000));  // until the flood's address is slowed
  auto flood_began = Clock::now();
  auto during = fresh_logins(s, o, 3);
  double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_began).count() + 1;
  flood.stop();
  run_for(s, std::chrono::milliseconds(100));
  if (!during) return unexpected(during.error());
  if (int status = host->process->stop(SIGTERM, std::chrono::seconds(10)); status != 0)
    return unexpected(
        BenchError{"the host did not stop cleanly (status " + std::to_string(status) + ")"});

  std::string n = std::to_string(o.logins);
  print(ratio_row(
      {n + " correct logins from " + n + " addresses", "logins/s", rates->logins, rates->raw},
      Bound::at_least, 0.90));
  double slowest_before = *std::max_element(before->begin(), before->end());
  double slowest_during = *std::max_element(during->begin(), during->end());
  print(absolute_row(
      {"correct login during a flood of wrong ones, slowest of " + std::to_string(o.fresh), "ms",
       slowest_during, slowest_before},
      Bound::at_most, 1000));
  char note[512];
  std::snprintf(note, sizeof note,
                "logins: the baseline is %d threads checking the account's own Argon2id hash in "
                "this process, timed in turn with the logins in 5 blocks; the %d logins ran %d "
                "at a time, each with its TLS handshake; the "
                "flood's %d connections from %s had %d wrong logins answered and %d refused as "
                "busy in %.1f s, and the baseline of the slowest login is the same logins "
                "before the flood",
                kPoolThreads, o.logins, o.in_flight, kFloodConnections, kFloodAddress, flood.failed,
                flood.busy, flood_seconds);
  print(note_line(note));
  return {};
}

}  // namespace
}  // namespace pw::netbench

int main(int argc, char** argv) {
  return pw::netbench::run_program("netbench_logins", argc, argv, pw::netbench::options,
                                   pw::netbench::run);
}
