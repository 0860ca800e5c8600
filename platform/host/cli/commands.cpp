#include "cli/commands.h"

#include <asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "cli/journal_log.h"
#include "cli/serve_options.h"
#include "cli/sysop_commands.h"
#include "core/data_dir.h"
#include "core/file_receiver.h"
#include "core/host.h"
#include "net/channel_server.h"
#include "penwright/base/log.h"

namespace pw::host::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kDone = 0, kRejected = 1, kUsage = 2;

const char* kUsageText =
    "usage:\n"
    "  penwright-host init DIR\n"
    "  penwright-host user add DIR USERID [--admin] [--key KEY]... [--password-stdin]\n"
    "  penwright-host user del DIR USERID\n"
    "  penwright-host user list DIR\n"
    "  penwright-host user passwd DIR USERID --password-stdin\n"
    "  penwright-host request DIR --as USERID [--follow] [--console FILE] TEXT\n"
    "  penwright-host put DIR --as USERID [--console FILE] TEXT [DATA|-] [--file LOCAL]\n"
    "  penwright-host serve DIR [--listen ADDR:PORT] [--port-file FILE]\n"
    "      serves clients over TLS (default 127.0.0.1:4573; port 0 takes a free one, which\n"
    "      --port-file names); console lines go to standard output, the log to standard\n"
    "      error; SIGTERM or SIGINT stops the host\n"
    "  penwright-host backup DIR OUT\n"
    "      copies DIR to the new folder OUT, also while the host serves it\n"
    "  penwright-host check DIR\n"
    "      checks the databases, and the files that document records name (exit 1: a problem)\n"
    "  penwright-host audit DIR [--since DATE] [--user USERID] [--document GROUP DOC]\n"
    "      prints who changed and moved what, and when (times in UTC)\n"
    "  penwright-host --help | --version\n";

int usage(const std::string& problem) {
  std::fprintf(stderr, "penwright-host: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "penwright-host: %s\n", message.c_str());
  return kUsage;
}

// Options and positional words of one command; flags are known up front so that a value
// that starts with "--" is still taken as a value.
struct Parsed {
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> flags;
  std::string error;

  bool has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  }
  std::optional<std::string> value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.back();
  }
};

Parsed parse(const std::vector<std::string>& args, std::size_t from,
             const std::vector<std::string>& flags, const std::vector<std::string>& valued) {
  Parsed p;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.rfind("--", 0) == 0) {
      if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
        p.flags.push_back(a);
      } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
        if (i + 1 >= args.size())
          p.error = a + " needs a value";
        else
          p.values[a].push_back(args[++i]);
      } else {
        p.error = "unknown option " + a;
      }
    } else {
      p.words.push_back(a);
    }
  }
  return p;
}

std::string read_stdin() {
  std::ostringstream all;
  all << std::cin.rdbuf();
  return all.str();
}

std::string read_password() {
  std::string password = read_stdin();
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
    password.pop_back();
  return password;
}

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
  Parsed p = parse(args, 1, {}, {});
  if (!p.error.empty() || p.words.size() != 1)
    return usage(p.error.empty() ? "init takes DIR" : p.error);
  auto done = init_data_dir(p.words[0]);
  if (!done) return fail(done.error().message);
  std::printf("made the data directory %s\n", p.words[0].c_str());
  return kDone;
}

int cmd_user(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage("user needs add, del, list or passwd");
  const std::string& verb = args[1];
  Parsed p = parse(args, 2, {"--admin", "--password-stdin"}, {"--key"});
  if (!p.error.empty()) return usage(p.error);
  std::size_t want = verb == "list" ? 1 : 2;
  if (p.words.size() != want) return usage("user " + verb + ": wrong number of arguments");
  std::string error;
  auto users = open_users(p.words[0], error);
  if (!users) return fail(error);
  if (verb == "add") {
    std::optional<std::string> password;
    if (p.has("--password-stdin")) password = read_password();
    std::vector<std::string> keys;
    if (auto it = p.values.find("--key"); it != p.values.end()) keys = it->second;
    auto done = users->add(p.words[1], p.has("--admin") ? 1 : 0, keys, password);
    if (!done) return fail(done.error().message);
    if (!password)
      std::fprintf(stderr, "penwright-host: %s has no password yet; set one with \"user passwd\"\n",
                   p.words[1].c_str());
    return kDone;
  }
  if (verb == "del") {
    // Removing the account removes its tokens with it.
    auto done = users->remove(p.words[1]);
    return done ? kDone : fail(done.error().message);
  }
  if (verb == "passwd") {
    if (!p.has("--password-stdin"))
      return usage("user passwd reads the password with --password-stdin");
    // Setting the password also revokes the user's tokens.
    auto done = users->set_password(p.words[1], read_password());
    return done ? kDone : fail(done.error().message);
  }
  if (verb == "list") {
    auto all = users->list();
    if (!all) return fail(all.error().message);
    for (const auto& u : *all) {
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
  auto out = std::make_shared<std::ofstream>(*file, std::ios::app | std::ios::binary);
  return [out](std::string_view s, std::string_view d) {
    *out << s << '\t' << d << '\n';
    out->flush();
  };
}

struct InProcess {
  std::unique_ptr<Host> host;
  std::shared_ptr<Session> session;
};

std::optional<InProcess> open_in_process(const std::string& dir, const Parsed& p,
                                         std::string& error) {
  auto as = p.value("--as");
  if (!as) {
    error = "--as USERID is required";
    return std::nullopt;
  }
  if (!fs::exists(fs::path(dir) / "host.conf")) {
    error = dir + " is not a data directory (make one with \"penwright-host init\")";
    return std::nullopt;
  }
  auto host = Host::open({dir, console_sink(p.value("--console")), nullptr});
  if (!host) {
    error = host.error().message;
    return std::nullopt;
  }
  auto session = (*host)->open_session(*as);
  if (!session) {
    error = "no such user: " + *as;
    return std::nullopt;
  }
  return InProcess{std::move(*host), std::move(*session)};
}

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
  loop.restart();
  return result;
}

int cmd_request(const std::vector<std::string>& args) {
  Parsed p = parse(args, 1, {"--follow"}, {"--as", "--console"});
  if (!p.error.empty()) return usage(p.error);
  if (p.words.size() != 2) return usage("request takes DIR and TEXT");
  std::string error;
  auto in = open_in_process(p.words[0], p, error);
  if (!in) return fail(error);
  std::string text = p.words[1];
  std::string tag = request_tag(text);
  int replies = 0;
  for (;;) {
    Answer a = serve(*in, {"KORVEX", RequestKind::query, tag, text, {}, nullptr});
    if (a.kind == Answer::Kind::reject) break;
    if (a.kind == Answer::Kind::file) {
      auto local = parse_request_text(text).options["f"];
      if (!local.empty()) {
        if (auto copied = copy_file_safely(a.file, local); !copied) {
          std::fprintf(stderr, "penwright-host: %s\n", copied.error().message.c_str());
          return kRejected;
        }
      }
    }
    std::printf("%s\t%s\n", a.tag.c_str(), a.text.c_str());
    std::fflush(stdout);
    ++replies;
    if (!p.has("--follow") || a.kind != Answer::Kind::reply) break;
    text = "sa:" + a.tag;
    tag = a.tag;
  }
  if (replies == 0) std::fprintf(stderr, "penwright-host: rejected\n");
  return replies > 0 ? kDone : kRejected;
}

// A store's upload from a local file, copied in one go on the host's loop.
class LocalFileUpload final : public UploadSource {
 public:
  LocalFileUpload(fs::path source, asio::io_context& loop)
      : source_(std::move(source)), loop_(loop) {
    std::error_code ec;
    size_ = fs::file_size(source_, ec);
  }
  std::uint64_t size() const override { return size_; }
  void start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool)> done) override {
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
    while (in) {
      in.read(buffer, sizeof buffer);
      if (in.gcount() > 0 && !receiver.write(buffer, static_cast<std::size_t>(in.gcount())))
        return false;
    }
    return in.eof();
  }
  fs::path source_;
  asio::io_context& loop_;
  std::uint64_t size_ = 0;
};

int cmd_put(const std::vector<std::string>& args) {
  Parsed p = parse(args, 1, {}, {"--as", "--console", "--file"});
  if (!p.error.empty()) return usage(p.error);
  if (p.words.size() < 2 || p.words.size() > 3) return usage("put takes DIR, TEXT and DATA");
  if (auto local = p.value("--file"); local && !fs::is_regular_file(*local))
    return fail("cannot read " + *local);
  std::string error;
  auto in = open_in_process(p.words[0], p, error);
  if (!in) return fail(error);
  std::string data = p.words.size() == 3 ? p.words[2] : "";
  if (data == "-") data = read_stdin();
  Request request{"KORVEX", RequestKind::put, request_tag(p.words[1]), p.words[1], data, nullptr};
  if (auto local = p.value("--file"))
    request.upload = std::make_shared<LocalFileUpload>(*local, in->host->loop());
  Answer a = serve(*in, std::move(request));
  if (a.kind == Answer::Kind::reject) {
    std::fprintf(stderr, "penwright-host: rejected\n");
    return kRejected;
  }
  std::printf("%s\n", a.text.c_str());
  return a.text == "OK" ? kDone : kRejected;
}

// ---- serve -------------------------------------------------------------------------------

int cmd_serve(const std::vector<std::string>& args) {
  Parsed p = parse(args, 1, {}, {"--listen", "--port-file", "--timeouts"});
  if (!p.error.empty()) return usage(p.error);
  if (p.words.size() != 1) return usage("serve takes DIR");
  auto options = serve_options(p.value("--listen"), p.value("--port-file"), p.value("--timeouts"));
  if (!options) return usage(options.error());
  const std::string& dir = p.words[0];
  if (!fs::exists(fs::path(dir) / "host.conf"))
    return fail(dir + " is not a data directory (make one with \"penwright-host init\")");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  log::set_sink(serve_log_sink());
  log::set_min_level(log::Level::info);
  ConsoleSink console = [](std::string_view s, std::string_view d) {
    std::printf("%.*s\t%.*s\n", int(s.size()), s.data(), int(d.size()), d.data());
  };
  auto host = Host::open({dir, console, nullptr});
  if (!host) return fail(host.error().message);
  auto served = net::serve(**host, *options);
  if (!served) return fail(served.error().message);
  return kDone;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("no command given");
  if (args[0] == "--help" || args[0] == "help" || (args.size() > 1 && args[1] == "--help")) {
    std::fputs(kUsageText, stdout);
    return kDone;
  }
  if (args[0] == "--version") {
    std::printf("penwright-host %s\n", PENWRIGHT_VERSION);
    return kDone;
  }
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
