// penwright-host check DIR: whether a data directory (a served one, or a backup) is whole.
// Problems: a damaged or missing database, a stored file that a record names (a catalogue's
// document) missing, a record whose path names no place on the host's drives. Notes, which
// leave the exit status alone: a record never stored that has no file yet, a file on a drive
// that no record names, the part file of an upload that did not finish. Which records name
// files the modules of host.conf tell (their tables of files).
#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "audit/audit_trail.h"
#include "cli/command_words.h"
#include "cli/data_files.h"
#include "cli/database_copy.h"
#include "cli/named_files.h"
#include "cli/sysop_commands.h"
#include "core/config_files.h"
#include "core/data_dir.h"
#include "core/module_files.h"
#include "drives/drives.h"

namespace pw::host::cli {

const char* const kCheckUsage = "penwright-host check DIR";

namespace {

namespace fs = std::filesystem;

class Report {
 public:
  explicit Report(fs::path dir) : dir_(std::move(dir)) {}
  void ok(const std::string& what) { std::printf("ok: %s\n", what.c_str()); }
  void problem(const std::string& what) {
    ++problems_;
    std::printf("problem: %s\n", what.c_str());
  }
  void note(const std::string& what) {
    ++notes_;
    std::printf("note: %s\n", what.c_str());
  }
  // A path as the person gave the directory: relative to it when inside it.
  std::string shown(const fs::path& path) const {
    auto relative = path.lexically_relative(dir_);
    return relative.empty() || *relative.begin() == ".." ? path.string() : relative.string();
  }
  // `records`: how many records of each kind named files.
  int finish(const std::vector<std::pair<std::string, std::size_t>>& records, std::size_t files) {
    std::string counted;
    for (const auto& [kind, n] : records)
      counted += std::to_string(n) + " " + kind + " record" + (n == 1 ? "" : "s") + ", ";
    if (records.empty()) counted = "0 records, ";
    std::printf("check: %d problem%s, %d note%s (%s%zu file%s on the drives)\n", problems_,
                problems_ == 1 ? "" : "s", notes_, notes_ == 1 ? "" : "s", counted.c_str(), files,
                files == 1 ? "" : "s");
    return problems_ > 0 ? kFound : kDone;
  }

 private:
  fs::path dir_;
  int problems_ = 0;
  int notes_ = 0;
};

// How many records of each kind name files, in the order the modules tell the kinds.
using RecordCounts = std::vector<std::pair<std::string, std::size_t>>;

std::size_t& count_of(RecordCounts& counts, const std::string& kind) {
  auto it =
      std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kind; });
  if (it != counts.end()) return it->second;
  return counts.emplace_back(kind, 0).second;
}

// What the modules of host.conf keep, read from their tables; `unread` gets why a module's
// table could not be read.
std::vector<ModuleFiles> modules_of(const HostConfig& config, std::vector<std::string>& unread) {
  std::vector<ModuleFiles> modules;
  for (const auto& name : config.modules) {
    if (auto files = read_module_files(name))
      modules.push_back(std::move(*files));
    else
      unread.push_back(files.error().message);
  }
  return modules;
}

// The records that name files, with their files' layouts.
struct Named {
  const RecordFileLayout* layout;
  const NamedFiles* named;
};

std::vector<Named> named_files(const std::vector<ModuleFiles>& modules) {
  std::vector<Named> all;
  for (const auto& module : modules)
    for (const auto& named : module.named_files)
      for (const auto& layout : module.record_files)
        if (layout.name == named.record_file) all.push_back({&layout, &named});
  return all;
}

RecordCounts counts_by_kind(const std::vector<Named>& named) {
  RecordCounts counts;
  for (const auto& n : named) count_of(counts, n.named->record_kind);
  return counts;
}

// The user database, and every record file whose records name files, must be there.
void check_databases(const fs::path& dir, const std::vector<Named>& named, Report& report) {
  std::vector<std::string> needed{users_db_path(dir).filename().string()};
  for (const auto& n : named) needed.push_back(n.layout->name);
  for (const auto& name : needed)
    if (std::error_code ec; !fs::exists(dir / name, ec)) report.problem(name + " is missing");
  if (std::error_code ec; !fs::exists(audit_db_path(dir), ec))
    report.note("audit.db is missing; the host starts a new audit trail when it opens the folder");
  for (const auto& database : databases(dir)) {
    auto messages = integrity_messages(database);
    std::string name = database.filename().string();
    if (messages.size() == 1 && messages[0] == "ok") {
      report.ok(name);
      continue;
    }
    std::string why;
    for (const auto& m : messages) why += (why.empty() ? "" : "; ") + m;
    report.problem(name + " is damaged: " + why);
  }
  for (const fs::path& tls : {tls_key_path(dir), tls_certificate_path(dir)})
    if (std::error_code ec; !fs::is_regular_file(tls, ec))
      report.problem(report.shown(tls) + " is missing: the host cannot serve without it");
}

fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

// Every named file, present or reported; adds the files the records name to `files`.
void check_named(const fs::path& dir, const Named& named, const Drives& drives, Report& report,
                 std::size_t& records, std::set<fs::path>& files) {
  fs::path file = dir / named.layout->name;
  if (std::error_code ec; !fs::exists(file, ec)) return;
  auto read = read_named_files(file, *named.layout, *named.named, [&](const NamedFile& d) {
    ++records;
    auto native = drives.resolve(d.server_path);
    if (!native) {
      report.problem(d.record + ": its path " + d.server_path +
                     " is not on the host's drives: " + native.error().message);
      return;
    }
    files.insert(comparable(*native));
    std::error_code ec;
    if (fs::is_regular_file(*native, ec)) return;
    std::string where = d.server_path + " (" + report.shown(*native) + ")";
    if (d.stored)
      report.problem(d.record + ": its file " + where + " is missing");
    else
      report.note(d.record + ": no file at " + where + " yet; it was never stored");
  });
  if (!read)
    report.problem("the " + named.named->record_kind + " records cannot be read: " + read.error());
}

// `kind`: what the records that name files are called, when they are all of one kind.
void walk_drive(const fs::path& folder, const std::set<fs::path>& named, const std::string& kind,
                Report& report, std::size_t& files) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    ++files;
    if (is_upload_part(it->path()))
      report.note(report.shown(it->path()) + ": left by an upload that did not finish");
    else if (!named.count(comparable(it->path())))
      report.note(report.shown(it->path()) + ": no " + kind + "record names this file");
  }
  if (ec) report.problem("cannot list " + report.shown(folder) + ": " + ec.message());
}

}  // namespace

int cmd_check(const std::vector<std::string>& args) {
  CommandWords p = parse_command_words(args, 1, {});
  if (!p.error.empty()) return usage_error(p.error, kCheckUsage);
  if (p.words.size() != 1) return usage_error("check takes DIR", kCheckUsage);
  if (auto why = not_a_data_dir(p.words[0])) return setup_error(*why);
  fs::path dir = p.words[0];
  Report report(dir);
  auto config = read_host_config(dir);
  std::vector<std::string> unread;
  std::vector<ModuleFiles> modules =
      config ? modules_of(*config, unread) : std::vector<ModuleFiles>{};
  std::vector<Named> named = named_files(modules);
  check_databases(dir, named, report);
  RecordCounts records = counts_by_kind(named);
  std::size_t files = 0;
  if (!config) {
    report.problem(config.error().message);
    return report.finish(records, files);
  }
  for (const auto& why : unread)
    report.problem(why + "; the files its records name are not checked");
  for (const auto& [letter, folder] : config->drives) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      report.problem(std::string("drive ") + letter + ": its folder " + report.shown(folder) +
                     " is missing");
  }
  Drives drives(config->drives);
  std::set<fs::path> named_paths;
  for (const auto& n : named)
    check_named(dir, n, drives, report, count_of(records, n.named->record_kind), named_paths);
  std::string kind = records.size() == 1 ? records.front().first + " " : std::string();
  for (const auto& [letter, folder] : config->drives)
    walk_drive(folder, named_paths, kind, report, files);
  return report.finish(records, files);
}

}  // namespace pw::host::cli
