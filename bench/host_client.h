// A client of an in-process host, as the host's own command line drives it: requests are
// submitted and the host's loop runs until their answer arrives.
#pragma once

// First, before any standard header: Asio decides how it allocates (aligned_alloc or operator
// new) from what the standard library has defined by the time Asio's config is read, and its
// loop code inlined here must free what the host's loop code allocated the same way.
#include "core/host.h"

#include <filesystem>
#include <memory>
#include <string>

#include "bench_main.h"
#include "penwright/base/expected.h"

namespace pw::bench {

class HostClient {
 public:
  // Opens the host on `data_dir` (its modules loaded) with a session of `user_id`.
  static Expected<std::unique_ptr<HostClient>, BenchError> open(
      const std::filesystem::path& data_dir, const std::string& user_id);

  host::Answer query(const std::string& tag, const std::string& text);
  host::Answer put(const std::string& tag, const std::string& text, const std::string& data);

  // For work driven on the host's loop by the caller itself.
  host::Host& host() { return *host_; }
  const std::shared_ptr<host::Session>& session() const { return session_; }

 private:
  HostClient(std::unique_ptr<host::Host> host, std::shared_ptr<host::Session> session);
  host::Answer serve(host::Request request);
  std::unique_ptr<host::Host> host_;
  std::shared_ptr<host::Session> session_;
};

}  // namespace pw::bench
