// penwright-host check DIR: whether a data directory (a served one, or a backup) is whole.
// Problems: a damaged or missing database, a stored document whose file is missing, a record
// whose path names no place on the host's drives. Notes, which leave the exit status alone: a
// document never stored that has no file yet, a file on a drive that no record names, the
// part file of an upload that did not finish.
#include <cstdio>
#include <set>
#include <system_error>

#include "audit/audit_trail.h"
#include "cli/command_words.h"
#include "cli/data_files.h"
#include "cli/database_copy.h"
#include "cli/document_files.h"
#include "cli/sysop_commands.h"
#include "core/config_files.h"
#include "core/data_dir.h"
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
  int finish(std::size_t records, std::size_t files) {
    std::printf(
        "check: %d problem%s, %d note%s (%zu document record%s, %zu file%s on the drives)\n",
        problems_, problems_ == 1 ? "" : "s", notes_, notes_ == 1 ? "" : "s", records,
        records == 1 ? "" : "s", files, files == 1 ? "" : "s");
    return problems_ > 0 ? kFound : kDone;
  }

 private:
  fs::path dir_;
  int problems_ = 0;
  int notes_ = 0;
};

void check_databases(const fs::path& dir, Report& report) {
  for (const char* needed : {"host.db", kDocumentRecordFile})
    if (std::error_code ec; !fs::exists(dir / needed, ec))
      report.problem(std::string(needed) + " is missing");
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

// Every document record's file, present or reported; returns the files the records name.
std::set<fs::path> check_documents(const fs::path& dir, const Drives& drives, Report& report,
                                   std::size_t& records) {
  std::set<fs::path> named;
  fs::path file = dir / kDocumentRecordFile;
  if (std::error_code ec; !fs::exists(file, ec)) return named;
  auto read = read_document_files(file, [&](const DocumentFile& d) {
    ++records;
    std::string which = "document " + d.group + " " + d.document;
    auto native = drives.resolve(d.server_path);
    if (!native) {
      report.problem(which + ": its path " + d.server_path +
                     " is not on the host's drives: " + native.error().message);
      return;
    }
    named.insert(comparable(*native));
    std::error_code ec;
    if (fs::is_regular_file(*native, ec)) return;
    std::string where = d.server_path + " (" + report.shown(*native) + ")";
    if (d.stored)
      report.problem(which + ": its file " + where + " is missing");
    else
      report.note(which + ": no file at " + where + " yet; it was never stored");
  });
  if (!read) report.problem("the document records cannot be read: " + read.error());
  return named;
}

void walk_drive(const fs::path& folder, const std::set<fs::path>& named, Report& report,
                std::size_t& files) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    ++files;
    if (is_upload_part(it->path()))
      report.note(report.shown(it->path()) + ": left by an upload that did not finish");
    else if (!named.count(comparable(it->path())))
      report.note(report.shown(it->path()) + ": no document record names this file");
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
  std::size_t records = 0, files = 0;
  check_databases(dir, report);
  auto config = read_host_config(dir);
  if (!config) {
    report.problem(config.error().message);
    return report.finish(records, files);
  }
  for (const auto& [letter, folder] : config->drives) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      report.problem(std::string("drive ") + letter + ": its folder " + report.shown(folder) +
                     " is missing");
  }
  Drives drives(config->drives);
  auto named = check_documents(dir, drives, report, records);
  for (const auto& [letter, folder] : config->drives) walk_drive(folder, named, report, files);
  return report.finish(records, files);
}

}  // namespace pw::host::cli
