/*
 * Recognizes the host's own requests by prefix and answers them from the user store.
 * answer_host_request() splits the text into prefix and command, compares both without regard to
 * ASCII case, and passes the request to the handler for that command. Settings and remembered
 * directories share one record store, kept apart by the name prefixes "config:" and "dir:".
 * Whatever no handler takes ends as a rejection.
 */
#include "net/host_requests.h"

#include "penwright/base/log.h"
#include "penwright/channel/user_info_record.h"

namespace pw::host::net {
namespace {

constexpr std::string_view kRememberPrefix = "GCSFDLG.I;";

// ASCII letters only, whatever the locale; other bytes must match exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_text(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && same_text(text.substr(0, start.size()), start);
}

Answer reply(const channel::RequestMessage& request, std::string text) {
  Answer answer;
  answer.kind = Answer::Kind::reply;
  answer.tag = request.tag;
  answer.text = std::move(text);
  return answer;
}

Answer ok() {
  Answer answer;
  answer.kind = Answer::Kind::ok;
  answer.text = "OK";
  return answer;
}

// Relies on a default Answer being a rejection; store_record() adds a reason to it.
Answer rejection() {
  return Answer{};
}

Answer user_information(UserStore& users, std::string_view user_id,
                        const channel::RequestMessage& request) {
  if (request.kind != channel::RequestMessage::Kind::query) return rejection();
  auto account = users.find(user_id);
  if (!account) return rejection();
  // Only the lowest bit of the flags counts: 3 gives true, 2 gives false.
  return reply(request, channel::user_info_record(account->id, (account->flags & 1) != 0));
}

Answer store_record(UserStore& users, const RecordLimits& limits, std::string_view user_id,
                    const std::string& name, std::string_view data, std::size_t limit) {
  // The limit itself still fits: settings of 4096 bytes are stored, 4097 are rejected.
  if (data.size() > limit) return rejection();
  if (auto written = users.write_record(user_id, name, data, limits); !written) {
    Answer refused = rejection();
    // Only a reached limit is explained to the client; any other failure goes to the log and the
    // client gets a bare rejection.
    if (written.error().kind == UserError::Kind::limit) {
      refused.text = "The host keeps no more for this user: " + written.error().message;
      return refused;
    }
    log::error("cannot store " + name + ": " + written.error().message);
    return refused;
  }
  return ok();
}

// A program's settings: only what was stored before can be read.
Answer settings(UserStore& users, const RecordLimits& limits, std::string_view user_id,
                const channel::RequestMessage& request) {
  // Each program has its own record, named by the request's app. A put writes it, any other kind
  // reads it.
  std::string name = "config:" + request.app;
  if (request.kind == channel::RequestMessage::Kind::put)
    return store_record(users, limits, user_id, name, request.data, kMaxSettingsRecord);
  auto stored = users.read_record(user_id, name);
  // A failed read and a record never stored are both rejected here, unlike for directories below.
  if (!stored || !*stored) return rejection();
  return reply(request, std::move(**stored));
}

// A remembered directory reads as empty until one is stored.
Answer remembered_directory(UserStore& users, const RecordLimits& limits, std::string_view user_id,
                            const channel::RequestMessage& request, std::string_view key) {
  if (key.empty() || key.size() > kMaxRememberKey) return rejection();
  std::string name = "dir:" + std::string(key);
  if (request.kind == channel::RequestMessage::Kind::put)
    return store_record(users, limits, user_id, name, request.data, kMaxRememberedDirectory);
  auto stored = users.read_record(user_id, name);
  if (!stored) return rejection();
  return reply(request, stored->value_or(""));
}

}  // namespace

bool is_host_request(std::string_view text) {
  // Neither "su" nor "saul" is a prefix of the module's "sa" and "saf", so those (the most
  // frequent by far) are told apart without parsing them.
  if (starts_with_text(text, "sa:") || starts_with_text(text, "saf")) return false;
  // The prefix may stand behind an option list, so texts that miss the shortcut need the full
  // parse.
  std::string prefix = parse_request_text(text).prefix;
  return same_text(prefix, "su") || same_text(prefix, "saul");
}

Answer answer_host_request(UserStore& users, const RecordLimits& limits, std::string_view user_id,
                           const channel::RequestMessage& request) {
  if (request.upload_size) return rejection();
  RequestText parsed = parse_request_text(request.text);
  // A view into `parsed`, as are the command and the key cut from it, so `parsed` must outlive the
  // handlers' calls.
  std::string_view full = parsed.text;
  // Skips the prefix and the one separator after it: "su:userinfo" gives "userinfo", while a bare
  // "su" gives an empty command, which matches nothing.
  std::string_view command =
      full.size() > parsed.prefix.size() ? full.substr(parsed.prefix.size() + 1) : "";
  if (same_text(parsed.prefix, "su")) {
    if (same_text(command, "userinfo")) return user_information(users, user_id, request);
  } else if (same_text(parsed.prefix, "saul")) {
    if (same_text(command, "config")) return settings(users, limits, user_id, request);
    // The prefix matches in either case, but the key behind it is passed on as sent.
    if (starts_with_text(command, kRememberPrefix))
      return remembered_directory(users, limits, user_id, request,
                                  command.substr(kRememberPrefix.size()));
  }
  return rejection();
}

// Filled by position, so the order must follow the members of RecordLimits.
RecordLimits record_limits(const HostLimits& limits) {
  return {limits.records_per_user, limits.record_bytes_per_user};
}

}  // namespace pw::host::net
