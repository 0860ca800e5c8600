/*
 * Turns the host's callback-style requests into blocking calls. Opening creates the host first and
 * then a session on it, and both stay with the client. Each query or put becomes a request that is
 * submitted for that session, after which the calling thread turns the host's loop until the
 * answer callback has run.
 */
#include "host_client.h"

namespace pw::bench {

HostClient::HostClient(std::unique_ptr<host::Host> host, std::shared_ptr<host::Session> session)
    : host_(std::move(host)), session_(std::move(session)) {}

Expected<std::unique_ptr<HostClient>, BenchError> HostClient::open(
    const std::filesystem::path& data_dir, const std::string& user_id) {
  // No console: what the module reports there is not part of what is measured.
  auto host = host::Host::open({data_dir, nullptr, nullptr});
  if (!host) return unexpected(BenchError{host.error().message});
  auto session = (*host)->open_session(user_id);
  if (!session) return unexpected(BenchError{session.error().message});
  return std::unique_ptr<HostClient>(new HostClient(std::move(*host), std::move(*session)));
}

host::Answer HostClient::query(const std::string& tag, const std::string& text) {
  return serve({"KORVEX", host::RequestKind::query, tag, text, {}, nullptr});
}

host::Answer HostClient::put(const std::string& tag, const std::string& text,
                             const std::string& data) {
  return serve({"KORVEX", host::RequestKind::put, tag, text, data, nullptr});
}

host::Answer HostClient::serve(host::Request request) {
  host::Answer result;
  bool answered = false;
  host_->submit(session_, std::move(request), [&](const host::Answer& a) {
    result = a;
    answered = true;
  });
  auto& loop = host_->loop();
  // run_one returns 0 once the loop is stopped or out of work, so a request that gets no answer
  // ends here with a default Answer.
  while (!answered && loop.run_one() > 0) {
  }
  // A loop that ran out of work stays stopped, and run_one would return 0 at once for the next
  // request.
  loop.restart();
  return result;
}

}  // namespace pw::bench
