#include "cli/transfer_commands.h"

#include <array>
#include <atomic>
#include <csignal>
#include <memory>

#include "cli/progress_bar.h"

namespace pw::cli {
namespace {

namespace fs = std::filesystem;

// The signal that called the transfer off, or 0.
std::atomic<int> interrupted{0};

void on_interrupt(int signal) {
  interrupted = signal;
}

// While a file moves, Ctrl-C (and a SIGTERM or SIGHUP, as timeout(1), a service manager or a
// closed terminal send) cancels the transfer through the library, so that no temporary file
// is left behind and a store is called off at the host. A second one ends the program at
// once (SA_RESETHAND). A signal ignored when the program started (Ctrl-C in the background
// of a script) stays ignored.
class InterruptCancels {
 public:
  InterruptCancels() {
    interrupted = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = on_interrupt;
      action.sa_flags = SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      installed_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
  }
  ~InterruptCancels() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      if (installed_[i]) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> saved_{};
  std::array<bool, 3> installed_{};
};

// The local file as an absolute path; an empty LOCAL is a usage error.
Expected<fs::path, CliError> local_path(const std::string& local) {
  std::error_code ec;
  fs::path path = local.empty() ? fs::path() : fs::absolute(local, ec);
  if (path.empty() || ec) return unexpected(CliError{kFailure, "LOCAL must name a file"});
  return path;
}

Expected<void, CliError> check_ids(const Transfer& transfer) {
  for (const std::string* id : {&transfer.group, &transfer.document})
    if (id->empty() || id->find_first_of(" \t\r\n") != std::string::npos)
      return unexpected(CliError{kFailure, "\"" + *id + "\" is no group or document id"});
  return {};
}

// Runs `call` with the progress callback and Ctrl-C cancelling; the result of `call`.
template <class Call>
std::string with_progress(clientlib::ClientLibrary& library, bool show, Call call) {
  InterruptCancels cancels;
  std::unique_ptr<ProgressBar> bar = show ? std::make_unique<ProgressBar>(stderr) : nullptr;
  library.set_progress_callback([&](std::uint64_t done, std::uint64_t total) {
    if (bar) bar->update(done, total);
    return !interrupted;
  });
  std::string reply = call();
  library.set_progress_callback(nullptr);
  if (bar) bar->finish();
  return reply;
}

Outcome failed(clientlib::ClientLibrary& library, const std::string& what) {
  // As a shell reports a program that a signal ended: 128 and the signal (Ctrl-C: 130).
  if (int signal = interrupted) return unexpected(CliError{128 + signal, what + " was cancelled"});
  return rejected_or_lost(library, what);
}

}  // namespace

Outcome run_get(clientlib::ClientLibrary& library, const Transfer& transfer) {
  if (auto ids = check_ids(transfer); !ids) return unexpected(ids.error());
  auto absolute = local_path(transfer.local);
  if (!absolute) return unexpected(absolute.error());
  const fs::path& local = *absolute;
  // The option list quotes the path; a quote inside it could not be told from the end.
  if (local.string().find('"') != std::string::npos)
    return unexpected(CliError{kFailure, "LOCAL may not contain a double quote"});
  std::error_code ec;
  if (fs::is_directory(local, ec))
    return unexpected(CliError{kFailure, local.string() + " is a folder"});
  if (!fs::is_directory(local.parent_path(), ec))
    return unexpected(CliError{kFailure, "There is no folder " + local.parent_path().string()});
  std::string text =
      "saf(f=\"" + local.string() + "\"):getdoc " + transfer.group + " " + transfer.document;
  std::string reply =
      with_progress(library, transfer.show_progress, [&] { return library.sreadpkv(text); });
  if (reply.empty()) return failed(library, "The fetch");
  return kSuccess;
}

Outcome run_store(clientlib::ClientLibrary& library, const Transfer& transfer) {
  if (auto ids = check_ids(transfer); !ids) return unexpected(ids.error());
  auto absolute = local_path(transfer.local);
  if (!absolute) return unexpected(absolute.error());
  const fs::path& local = *absolute;
  std::error_code ec;
  if (!fs::is_regular_file(local, ec))
    return unexpected(CliError{kFailure, "There is no file " + local.string()});
  std::string text = "saf:putdoc " + transfer.group + " " + transfer.document;
  std::string path = local.string();
  std::string reply = with_progress(library, transfer.show_progress,
                                    [&] { return library.swrtdpkv(text, -1, path.c_str()); });
  if (reply.empty()) return failed(library, "The store");
  if (reply != "OK") {
    print_line(reply);
    return kRejected;
  }
  return kSuccess;
}

}  // namespace pw::cli
