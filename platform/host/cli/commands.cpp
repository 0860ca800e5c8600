/*
 * Runs the host's command line: run() picks a command by the first argument, and each command
 * parses its words, does its work and returns the exit status. The user commands work on the user
 * database alone. request and put open a whole host inside this process, hand it a request and
 * turn its event loop by hand until the answer comes. serve opens the same kind of host but gives
 * it to the network server, and returns when that ends. Wrong usage is caught before a host or
 * database is opened wherever the words alone show it.
 */
#include "cli/commands.h"

#include <asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "cli/command_words.h"
#include "cli/journal_log.h"
#include "cli/serve_options.h"
#include "cli/sysop_commands.h"
#include "core/data_dir.h"
#include "core/file_receiver.h"
#include "core/host.h"
#include "core/text.h"
#include "net/channel_server.h"
#include "penwright/base/log.h"

namespace pw::host::cli {
namespace {

namespace fs = std::filesystem;

const char* kUsageText =
    "usage:\n"
    "  penwright-host init DIR\n"
    "  penwright-host user add DIR USERID [--admin] [--key KEY]... [--password-stdin]\n"
    "  penwright-host user del DIR USERID\n"
    "  penwright-host user list DIR\n"
    "  penwright-host user passwd DIR USERID --password-stdin\n"
    "  penwright-host request DIR --as USERID [--follow] [--console FILE] [--app APP] TEXT\n"
    "  penwright-host put DIR --as USERID [--console FILE] [--app APP] TEXT [DATA|-]\n"
    "      [--file LOCAL]\n"
    "  penwright-host serve DIR [--listen ADDR:PORT] [--port-file FILE] [--io-threads N]\n"
    "      [--poll-us US]\n"
    "      serves clients over TLS (default 127.0.0.1:4573; port 0 takes a free one, which\n"
    "      --port-file names) with N threads for the network (1 to 64, default one a core),\n"
    "      each thread polling US microseconds after its work before it sleeps (0 to 1000,\n"
    "      default 100; 0 sleeps at once and spares the processor, at some latency);\n"
    "      console lines go to standard output, the log to standard error; SIGTERM or SIGINT\n"
    "      stops the host\n"
    "  penwright-host backup DIR OUT\n"
    "      copies DIR to the new folder OUT, also while the host serves it\n"
    "  penwright-host check DIR\n"
    "      checks the databases, and the files that document records name (exit 1: a problem)\n"
    "  penwright-host audit DIR [--since DATE] [--user USERID] [--document GROUP DOC]\n"
    "      prints who changed and moved what, and when (times in UTC)\n"
    "  penwright-host --help | --version\n";

// Prints the help of all commands after the problem, where usage_error prints the line of one
// command. Both go to standard error, so standard output holds only results.
int usage(const std::string& problem) {
  std::fprintf(stderr, "penwright-host: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

std::string read_stdin() {
  std::ostringstream all;
  // Empty input sets the fail bit of `all`, which does no harm here: str() still gives the empty
  // string.
  all << std::cin.rdbuf();
  return all.str();
}

std::string read_password() {
  std::string password = read_stdin();
  // Strips every line end at the end, so "secret\r\n" gives "secret". Spaces, and line ends
  // further in, stay part of the password.
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
    password.pop_back();
  return password;
}

// On failure the result is null and `error` says why; on success `error` is left as it was.
std::unique_ptr<UserStore> open_users(const fs::path& dir, std::string& error) {
  auto users = UserStore::open(users_db_path(dir));
  if (!users) {
    error = users.error().message;
    return nullptr;
  }
  return std::move(*users);
}

// ---- init and user --------------------------------------------------------------------

int cmd_init(const std::vector<std::string>& args) {
  CommandWords p = parse_command_words(args, 1, {});
  if (!p.error.empty() || p.words.size() != 1)
    return usage(p.error.empty() ? "init takes DIR" : p.error);
  auto done = init_data_dir(p.words[0]);
  if (!done) return setup_error(done.error().message);
  std::printf("made the data directory %s\n", p.words[0].c_str());
  return kDone;
}

int cmd_user(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage("user needs add, del, list or passwd");
  const std::string& verb = args[1];
  CommandWords p =
      parse_command_words(args, 2, {{"--admin", 0}, {"--password-stdin", 0}, {"--key", 1}});
  if (!p.error.empty()) return usage(p.error);
  // Only list does without a USERID. An unknown verb is also held to two words here, and is named
  // as unknown only at the end of the function.
  std::size_t want = verb == "list" ? 1 : 2;
  if (p.words.size() != want) return usage("user " + verb + ": wrong number of arguments");
  std::string error;
  auto users = open_users(p.words[0], error);
  if (!users) return setup_error(error);
  if (verb == "add") {
    // No password and an empty one differ: without --password-stdin this stays unset, the account
    // is made without one, and the hint below is printed.
    std::optional<std::string> password;
    if (p.has("--password-stdin")) password = read_password();
    // Bit 0 of the flags marks an administrator; list tests the same bit.
    auto done = users->add(p.words[1], p.has("--admin") ? 1 : 0, p.every("--key"), password);
    if (!done) return setup_error(done.error().message);
    if (!password)
      std::fprintf(stderr, "penwright-host: %s has no password yet; set one with \"user passwd\"\n",
                   p.words[1].c_str());
    return kDone;
  }
  if (verb == "del") {
    // Removing the account removes its tokens with it.
    auto done = users->remove(p.words[1]);
    return done ? kDone : setup_error(done.error().message);
  }
  if (verb == "passwd") {
    // Checked before read_password(), which would otherwise sit waiting for standard input to end.
    if (!p.has("--password-stdin"))
      return usage("user passwd reads the password with --password-stdin");
    // Setting the password also revokes the user's tokens.
    auto done = users->set_password(p.words[1], read_password());
    return done ? kDone : setup_error(done.error().message);
  }
  if (verb == "list") {
    auto all = users->list();
    if (!all) return setup_error(all.error().message);
    for (const auto& u : *all) {
      // The keys share one tab-separated column, joined by commas: A and B print as "A,B", and a
      // user without keys gets an empty column.
      std::string keys;
      for (const auto& k : u.keys) keys += (keys.empty() ? "" : ",") + k;
      std::printf("%s\t%s\t%s\t%s\n", u.id.c_str(), (u.flags & 1) ? "admin" : "user", keys.c_str(),
                  u.has_password ? "password" : "no password");
    }
    return kDone;
  }
  return usage("unknown user command " + verb);
}

// ---- request and put ---------------------------------------------------------------------

// The console of an in-process host: appended to a file, or standard error.
ConsoleSink console_sink(const std::optional<std::string>& file) {
  if (!file)
    return [](std::string_view s, std::string_view d) {
      std::fprintf(stderr, "%.*s\t%.*s\n", int(s.size()), s.data(), int(d.size()), d.data());
    };
  // A stream cannot be copied but a sink may be, so the copies share this one; it stays open until
  // the last of them is gone. Append mode keeps what earlier commands wrote.
  auto out = std::make_shared<std::ofstream>(*file, std::ios::app | std::ios::binary);
  return [out](std::string_view s, std::string_view d) {
    *out << s << '\t' << d << '\n';
    // Each line reaches the file at once, so it can be followed while the command runs.
    out->flush();
  };
}

// A host opened for one command, with the session its requests run in. Members are destroyed in
// reverse order, so this hold on the session is dropped before the host goes; keep `host` first.
struct InProcess {
  std::unique_ptr<Host> host;
  std::shared_ptr<Session> session;
  std::string app;  // the application the command's requests go to
};

// The application named with --app, else the one application of the host's modules.
std::optional<std::string> application(const Host& host, const std::optional<std::string>& named,
                                       std::string& error) {
  auto apps = host.applications();
  // A match returns the host's own spelling of the name, not the one typed.
  if (named) {
    for (const auto& app : apps)
      if (same_text(app, *named)) return app;
    error = "no module of the host registered the application " + *named;
    return std::nullopt;
  }
  if (apps.size() == 1) return apps.front();
  if (apps.empty()) {
    error = "no module of the host registered an application";
  } else {
    error = "the host's modules registered several applications; name one with --app:";
    for (const auto& app : apps) error += " " + app;
  }
  return std::nullopt;
}

// Empty on failure, with `error` set on every such path. The option and the folder are checked
// first, as opening the host is the costly step and starts its modules' work on the data
// directory.
std::optional<InProcess> open_in_process(const std::string& dir, const CommandWords& p,
                                         std::string& error) {
  auto as = p.value("--as");
  if (!as) {
    error = "--as USERID is required";
    return std::nullopt;
  }
  if (auto why = not_a_data_dir(dir)) {
    error = *why;
    return std::nullopt;
  }
  auto host = Host::open({dir, console_sink(p.value("--console")), nullptr});
  if (!host) {
    error = host.error().message;
    return std::nullopt;
  }
  auto app = application(**host, p.value("--app"), error);
  if (!app) return std::nullopt;
  auto session = (*host)->open_session(*as);
  if (!session) {
    error = "no such user: " + *as;
    return std::nullopt;
  }
  return InProcess{std::move(*host), std::move(*session), std::move(*app)};
}

// Makes an asynchronous submit look like a plain call. The callback stores the answer in this
// frame's variables, and the loop runs one handler at a time until that has happened. If the
// callback runs within submit itself, the loop is not turned at all. If the loop runs out of work
// first, run_one() returns 0 and the result is a default Answer.
Answer serve(InProcess& in, Request request) {
  Answer result;
  bool answered = false;
  in.host->submit(in.session, std::move(request), [&](const Answer& a) {
    result = a;
    answered = true;
  });
  auto& loop = in.host->loop();
  while (!answered && loop.run_one() > 0) {
  }
  // A loop that ran out of work counts as stopped, and run_one() would return 0 at once from then
  // on. The restart lets the next call, such as the next round of --follow, run handlers again.
  loop.restart();
  return result;
}

int cmd_request(const std::vector<std::string>& args) {
  CommandWords p =
      parse_command_words(args, 1, {{"--follow", 0}, {"--as", 1}, {"--console", 1}, {"--app", 1}});
  if (!p.error.empty()) return usage(p.error);
  if (p.words.size() != 2) return usage("request takes DIR and TEXT");
  std::string error;
  auto in = open_in_process(p.words[0], p, error);
  if (!in) return setup_error(error);
  std::string text = p.words[1];
  std::string tag = request_tag(text);
  int replies = 0;
  // The first round sends TEXT; with --follow, each later round sends "sa:" and the tag of the
  // answer before it. A rejection, an answer that is not a plain reply, or the lack of --follow
  // ends the loop.
  for (;;) {
    Answer a = serve(*in, {in->app, RequestKind::query, tag, text, {}, nullptr});
    if (a.kind == Answer::Kind::reject) break;
    if (a.kind == Answer::Kind::file) {
      // The f option of the request names the local file that receives the answer's file; when it
      // is empty, nothing is copied. A failed copy ends the command as rejected, even after
      // earlier replies.
      auto local = parse_request_text(text).options["f"];
      if (!local.empty()) {
        if (auto copied = copy_file_safely(a.file, local); !copied) {
          std::fprintf(stderr, "penwright-host: %s\n", copied.error().message.c_str());
          return kRejected;
        }
      }
    }
    std::printf("%s\t%s\n", a.tag.c_str(), a.text.c_str());
    // The next round may wait long for its answer, so a reader on a pipe gets this one now.
    std::fflush(stdout);
    ++replies;
    if (!p.has("--follow") || a.kind != Answer::Kind::reply) break;
    text = "sa:" + a.tag;
    tag = a.tag;
  }
  if (replies == 0) std::fprintf(stderr, "penwright-host: rejected\n");
  // One reply is enough for success: two replies and then a rejection still give kDone, while a
  // rejection in the first round gives kRejected.
  return replies > 0 ? kDone : kRejected;
}

// A store's upload from a local file, copied in one go on the host's loop.
class LocalFileUpload final : public UploadSource {
 public:
  LocalFileUpload(fs::path source, asio::io_context& loop)
      : source_(std::move(source)), loop_(loop) {
    // The size is taken once, so size() gives the same number before and after the copy.
    std::error_code ec;
    size_ = fs::file_size(source_, ec);
  }
  std::uint64_t size() const override { return size_; }
  void start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool)> done) override {
    // The whole copy runs before start() returns, and holds up the loop meanwhile. The outcome is
    // posted instead of called, so `done` runs from the loop and never inside the caller's
    // start().
    bool ok = copy_into(*receiver);
    asio::post(loop_, [done, ok] { done(ok); });
  }

 private:
  bool copy_into(FileReceiver& receiver) {
    std::ifstream in(source_, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "penwright-host: cannot read %s\n", source_.c_str());
      return false;
    }
    char buffer[1 << 16];
    // The last read is usually short and sets the fail bit, yet its bytes count: a file of 100000
    // bytes gives 65536, then 34464, and only then does the loop end. An exact multiple of the
    // buffer ends with a read of 0 bytes, which is not written.
    while (in) {
      in.read(buffer, sizeof buffer);
      if (in.gcount() > 0 && !receiver.write(buffer, static_cast<std::size_t>(in.gcount())))
        return false;
    }
    // Tells the end of the file from a read error, which also ends the loop. An empty file
    // succeeds.
    return in.eof();
  }
  fs::path source_;
  // Only a reference: the loop, here the host's, must outlive the upload.
  asio::io_context& loop_;
  std::uint64_t size_ = 0;
};

int cmd_put(const std::vector<std::string>& args) {
  CommandWords p =
      parse_command_words(args, 1, {{"--as", 1}, {"--console", 1}, {"--file", 1}, {"--app", 1}});
  if (!p.error.empty()) return usage(p.error);
  if (p.words.size() < 2 || p.words.size() > 3) return usage("put takes DIR, TEXT and DATA");
  // Tested before the host is opened, so a mistyped name leaves the data directory untouched.
  if (auto local = p.value("--file"); local && !fs::is_regular_file(*local))
    return setup_error("cannot read " + *local);
  std::string error;
  auto in = open_in_process(p.words[0], p, error);
  if (!in) return setup_error(error);
  std::string data = p.words.size() == 3 ? p.words[2] : "";
  // Reads all of standard input into memory; --file instead streams a file through a fixed buffer.
  if (data == "-") data = read_stdin();
  Request request{in->app, RequestKind::put, request_tag(p.words[1]), p.words[1], data, nullptr};
  if (auto local = p.value("--file"))
    request.upload = std::make_shared<LocalFileUpload>(*local, in->host->loop());
  Answer a = serve(*in, std::move(request));
  if (a.kind == Answer::Kind::reject) {
    std::fprintf(stderr, "penwright-host: rejected\n");
    return kRejected;
  }
  std::printf("%s\n", a.text.c_str());
  // An answer other than "OK" is still printed, but the exit status tells a script that the put
  // did not succeed.
  return a.text == "OK" ? kDone : kRejected;
}

// ---- serve -------------------------------------------------------------------------------

int cmd_serve(const std::vector<std::string>& args) {
  CommandWords p = parse_command_words(args, 1,
                                       {{"--listen", 1},
                                        {"--port-file", 1},
                                        {"--timeouts", 1},
                                        {"--io-threads", 1},
                                        {"--poll-us", 1}});
  if (!p.error.empty()) return usage(p.error);
  if (p.words.size() != 1) return usage("serve takes DIR");
  // Values are checked together here, before the folder is looked at or the host opened.
  auto options = serve_options(p.value("--listen"), p.value("--port-file"), p.value("--timeouts"),
                               p.value("--io-threads"), p.value("--poll-us"));
  if (!options) return usage(options.error());
  const std::string& dir = p.words[0];
  if (auto why = not_a_data_dir(dir)) return setup_error(*why);
  // Standard output is fully buffered by default on a pipe or file; by line, each console line
  // leaves when it is complete. This must come before the first output to the stream.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Writing to a connection or pipe whose other end has closed then returns an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The sink and level are set before the host opens, so that what it logs while opening goes
  // there too.
  log::set_sink(serve_log_sink());
  log::set_min_level(log::Level::info);
  ConsoleSink console = [](std::string_view s, std::string_view d) {
    std::printf("%.*s\t%.*s\n", int(s.size()), s.data(), int(d.size()), d.data());
  };
  auto host = Host::open({dir, console, nullptr});
  if (!host) return setup_error(host.error().message);
  auto served = net::serve(**host, *options);
  if (!served) return setup_error(served.error().message);
  return kDone;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("no command given");
  // --help counts only as the first or second argument: "serve --help" prints the help, but "user
  // add --help" reaches the option parser and fails as an unknown option.
  if (args[0] == "--help" || args[0] == "help" || (args.size() > 1 && args[1] == "--help")) {
    std::fputs(kUsageText, stdout);
    return kDone;
  }
  if (args[0] == "--version") {
    std::printf("penwright-host %s\n", PENWRIGHT_VERSION);
    return kDone;
  }
  // Commands get the whole list with their own name at index 0, which is why they parse from 1,
  // and user, with its verb, from 2.
  const std::string& command = args[0];
  if (command == "init") return cmd_init(args);
  if (command == "user") return cmd_user(args);
  if (command == "request") return cmd_request(args);
  if (command == "put") return cmd_put(args);
  if (command == "serve") return cmd_serve(args);
  if (command == "backup") return cmd_backup(args);
  if (command == "check") return cmd_check(args);
  if (command == "audit") return cmd_audit(args);
  return usage("unknown command " + command);
}

}  // namespace pw::host::cli
