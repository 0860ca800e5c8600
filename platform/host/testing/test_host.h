// A real host on a fresh data directory, for tests: the real record files, drives, users and
// modules, with the console lines and the answers captured.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/host.h"

namespace pw::host::testing {

struct Answer {
  enum class Kind { reply, file, ok, reject, none };
  Kind kind = Kind::none;
  std::string tag;
  std::string text;            // reply text, put answer, or the server path of a file
  std::filesystem::path file;  // the host file to send, for Kind::file
};

using ConsoleLine = std::pair<std::string, std::string>;

class TestHost {
 public:
  // A fresh data directory made by the host's own init, with the host opened on it (the
  // modules loaded and initialised). `before_open` may change the directory first.
  TestHost();
  explicit TestHost(const std::function<void(const std::filesystem::path& dir)>& before_open);
  ~TestHost();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path drive_c() const { return dir_ / "drives" / "C"; }
  Host& host() { return *host_; }

  void add_user(const std::string& id, bool admin = false, std::vector<std::string> keys = {});
  // The all-access key of the module's option file as init writes it.
  static constexpr const char* kAllAccessKey = "SYSOP";
  // A user holding the all-access key.
  void add_sysop(const std::string& id) { add_user(id, true, {kAllAccessKey}); }

  // Serves one request of `user` to its answer, running the host's loop meanwhile.
  Answer query(const std::string& user, const std::string& text, const std::string& tag = "t");
  Answer put(const std::string& user, const std::string& text, const std::string& data);
  // A store: the upload delivers `content`, or fails when `upload_fails`.
  Answer store(const std::string& user, const std::string& text, const std::string& content,
               bool upload_fails = false);
  // Follows a listing as the client library does: "sa:" + each reply's tag, until a
  // rejection; returns the reply texts.
  std::vector<Answer> list(const std::string& user, const std::string& first_text);

  const std::vector<ConsoleLine>& console() const { return *console_; }
  void clear_console() { console_->clear(); }

  // Closes the host (the modules' shutdown routines run) and opens it again.
  void restart();
  void close();

 private:
  void open();
  std::shared_ptr<Session> session(const std::string& user);
  Answer serve(const std::string& user, pw::host::Request request);
  std::filesystem::path dir_;
  std::shared_ptr<std::vector<ConsoleLine>> console_;
  std::unique_ptr<Host> host_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace pw::host::testing
