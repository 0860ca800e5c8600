#include "cli/connection.h"

#include "cli/outcome.h"
#include "cli/terminal.h"

namespace pw::cli {
namespace {

using clientlib::LoginAnswer;
using clientlib::LoginQuestion;
using clientlib::Profile;

constexpr int kTerminalAttempts = 3;

std::string address(const Profile& profile) {
  return profile.host + ":" + std::to_string(profile.port);
}

// What the prompts learnt, for the message when the connection fails: the library only
// knows that the prompt gave up, not why.
struct PromptState {
  std::string problem;
  std::string unknown_fingerprint;  // refused without asking: nobody to ask
  bool declined = false;            // the person answered no
  int attempts = 0;
};

std::optional<LoginAnswer> answer_login(const LoginQuestion& question,
                                        const Credentials& credentials, PromptState& state) {
  if (!question.problem.empty()) state.problem = question.problem;
  if (credentials.token_only) {
    state.problem = question.problem.empty()
                        ? "There is no stored token for profile " + question.profile.name
                        : question.problem + "; the stored token of profile " +
                              question.profile.name + " is deleted";
    return std::nullopt;
  }
  // A given password is tried once: asking the host again would only earn a delay.
  bool may_ask = credentials.interactive && !credentials.password;
  if (state.attempts >= (may_ask ? kTerminalAttempts : 1)) return std::nullopt;
  ++state.attempts;
  // The host's own words: escaped on a terminal, so that they cannot draw a prompt of their own.
  if (may_ask && !question.problem.empty()) print_error(question.problem);

  LoginAnswer answer;
  answer.host = question.profile.host;
  answer.port = question.profile.port;
  answer.user = question.profile.user;
  answer.remember = credentials.remember;
  if (answer.user.empty()) {
    auto typed =
        may_ask ? ask_line("User id for " + address(question.profile) + ": ") : std::nullopt;
    if (!typed || typed->empty()) {
      state.problem = "No user id: pass --user ID or set one in the profile";
      return std::nullopt;
    }
    answer.user = *typed;
  }
  if (credentials.password) {
    answer.password = *credentials.password;
    return answer;
  }
  auto typed =
      may_ask
          ? ask_hidden("Password for " + answer.user + " at " + address(question.profile) + ": ")
          : std::nullopt;
  if (!typed) {
    state.problem = "No password for " + answer.user +
                    ": pass --password-stdin, set PENWRIGHT_PASSWORD, or log in once with "
                    "\"penwright-cli login --remember\"";
    return std::nullopt;
  }
  answer.password = *typed;
  return answer;
}

bool answer_trust(const Profile& profile, const std::string& fingerprint,
                  const Credentials& credentials, PromptState& state) {
  if (!credentials.interactive) {
    state.unknown_fingerprint = fingerprint;
    return false;
  }
  bool trusted = ask_yes_no("Trust host " + address(profile) + " with certificate " + fingerprint +
                            "? [y/N] ");
  state.declined = !trusted;
  return trusted;
}

std::string failure_message(clientlib::ClientLibrary& library, const Profile& profile,
                            const PromptState& state) {
  if (!state.unknown_fingerprint.empty())
    return "The host " + address(profile) + " presented the certificate " +
           state.unknown_fingerprint +
           ", which is not known here; pass --ca CERT with the host's certificate "
           "(tls/host.crt in its data directory) to trust it";
  if (state.declined) return "The host " + address(profile) + " was not trusted";
  if (!state.problem.empty()) return state.problem;
  std::string why = library.last_error();
  return why.empty() ? "Could not connect to " + address(profile) : why;
}

}  // namespace

Expected<void, CliError> open_session(clientlib::ClientLibrary& library, const Profile& profile,
                                      const Credentials& credentials) {
  PromptState state;
  library.set_login_prompt(
      [&](const LoginQuestion& question) { return answer_login(question, credentials, state); });
  library.set_trust_prompt([&](const Profile& asked, const std::string& fingerprint) {
    return answer_trust(asked, fingerprint, credentials, state);
  });
  if (!library.regapp(kAppName, kCallback))
    return unexpected(
        CliError{kFailure, "Could not register with the client library: " + library.last_error()});
  // regapp may already have connected with the DEFAULT profile's token; connect_to replaces
  // that session with the one this command line names.
  bool connected = library.connect_to(profile) != 0;
  // The prompts refer to this frame's state; nothing may call them once it is gone.
  library.set_login_prompt(nullptr);
  library.set_trust_prompt(nullptr);
  if (!connected) return unexpected(CliError{kFailure, failure_message(library, profile, state)});
  return {};
}

std::string password_from_stdin_text(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace pw::cli
