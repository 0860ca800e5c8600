#include "load_generator.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "load_connection.h"
#include "tls_setup.h"

namespace pw::netbench {
namespace {

using ConnectionPtr = std::shared_ptr<LoadConnection>;

// One thread's connections, and those of them not yet opened.
struct Worker {
  explicit Worker(const LoadShared& s) : shared(s) {}
  const LoadShared& shared;
  asio::io_context io{1};
  std::vector<ConnectionPtr> connections;
  std::vector<ConnectionPtr> busy;  // those that send requests
  std::deque<ConnectionPtr> unopened;
};

// Counts connections that became ready or failed while opening.
class Opening {
 public:
  void done(bool ok) {
    std::lock_guard lock(mutex_);
    (ok ? ready_ : failed_)++;
    changed_.notify_all();
  }
  // true when all `total` are ready in time.
  bool wait_all(int total, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return ready_ + failed_ >= total; });
    return ready_ == total;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ready_ = 0, failed_ = 0;
};

// Opens the worker's next connection; each one opened, or failed, opens the one after it.
void open_next(Worker& worker, Opening& opening) {
  if (worker.unopened.empty() || worker.shared.stopping) return;
  ConnectionPtr c = std::move(worker.unopened.front());
  worker.unopened.pop_front();
  c->open([&worker, &opening](bool ok) {
    opening.done(ok);
    open_next(worker, opening);
  });
}

std::string first_error(const std::vector<std::unique_ptr<Worker>>& workers) {
  for (const auto& w : workers)
    for (const auto& c : w->connections)
      if (c->failed()) return c->error();
  return {};
}

void collect(const std::vector<std::unique_ptr<Worker>>& workers, LoadClock::time_point from,
             LoadClock::time_point to, LoadResult& result) {
  for (const auto& w : workers)
    for (const auto& c : w->connections)
      for (const Sample& s : c->samples()) {
        if (s.start < from || s.end > to) continue;
        ++result.completed;
        result.latencies_us.push_back(
            std::chrono::duration<double, std::micro>(s.end - s.start).count());
      }
}

// One run: the workers and their threads, from the first connection to the last close.
class LoadRun {
 public:
  explicit LoadRun(const LoadOptions& options) : options_(options), tls_(client_tls()) {
    shared_.host = {asio::ip::make_address("127.0.0.1"), options.port};
    shared_.nodelay = options.nodelay;
    shared_.interval = options.interval;
    for (int t = 0; t < options.threads; ++t) workers_.push_back(std::make_unique<Worker>(shared_));
    for (int i = 0; i < options.connections; ++i) {
      Worker& w = *workers_[std::size_t(i % options.threads)];
      auto c = std::make_shared<LoadConnection>(w.io, *tls_, options.exchanges(i), shared_);
      w.connections.push_back(c);
      if (i < busy()) w.busy.push_back(c);
      w.unopened.push_back(c);
    }
  }

  ~LoadRun() { stop(); }

  // Opens every connection, a batch at a time; the seconds it took.
  BenchResult<double> open() {
    int per_worker = std::max(1, options_.opening_at_once / options_.threads);
    for (auto& w : workers_)
      for (int i = 0; i < per_worker; ++i)
        asio::post(w->io, [&w = *w, this] { open_next(w, opening_); });
    for (auto& w : workers_) {
      guards_.push_back(asio::make_work_guard(w->io));
      threads_.emplace_back([&io = w->io] { io.run(); });
    }
    auto started = LoadClock::now();
    if (!opening_.wait_all(options_.connections, std::chrono::seconds(60))) {
      stop();
      std::string why = first_error(workers_);
      return unexpected(BenchError{"not every connection could be opened: " +
                                   (why.empty() ? std::string("too slow") : why)});
    }
    return std::chrono::duration<double>(LoadClock::now() - started).count();
  }

  // Requests back to back: the warm-up, then the window, timed at its edges.
  void load(const LoadHooks& hooks, LoadClock::time_point& from, LoadClock::time_point& to) {
    for (auto& w : workers_)
      asio::post(w->io, [&w = *w] {
        for (auto& c : w.busy) c->run_requests();
      });
    std::this_thread::sleep_for(options_.warm_up);
    from = LoadClock::now();
    if (hooks.window_opens) hooks.window_opens();
    std::this_thread::sleep_for(options_.window);
    to = LoadClock::now();
    if (hooks.window_closes) hooks.window_closes();
    // Each connection finishes the request it has under way, so none is cut off mid-frame.
    shared_.stopping = true;
    auto give_up = LoadClock::now() + std::chrono::seconds(10);
    while (shared_.idle.load() < busy() && LoadClock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Closing ends every operation still under way; the threads end once they have run out.
  void stop() {
    shared_.stopping = true;
    for (auto& w : workers_)
      asio::post(w->io, [&w = *w] {
        for (auto& c : w.connections) c->close();
      });
    for (auto& g : guards_) g.reset();
    for (auto& t : threads_) t.join();
    guards_.clear();
    threads_.clear();
  }

  const std::vector<std::unique_ptr<Worker>>& workers() const { return workers_; }

 private:
  int busy() const {
    return options_.busy > 0 ? std::min(options_.busy, options_.connections) : options_.connections;
  }

  const LoadOptions& options_;
  std::unique_ptr<asio::ssl::context> tls_;
  LoadShared shared_;
  Opening opening_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace

BenchResult<LoadResult> run_load(const LoadOptions& options, const LoadHooks& hooks) {
  LoadRun run(options);
  LoadResult result;
  auto opened = run.open();
  if (!opened) return unexpected(opened.error());
  result.open_seconds = *opened;
  LoadClock::time_point from, to;
  run.load(hooks, from, to);
  run.stop();
  if (std::string why = first_error(run.workers()); !why.empty())
    return unexpected(BenchError{"a connection failed: " + why});
  result.window_seconds = std::chrono::duration<double>(to - from).count();
  collect(run.workers(), from, to, result);
  return result;
}

}  // namespace pw::netbench
