// penwright-host backup DIR OUT: a copy of a data directory, also while the host serves it.
// The databases are copied first, each by SQLite's online backup from a snapshot taken of all
// of them at nearly one moment; then the rest of the folder, the drives' files among them.
// Every change answered before the backup began is in the copy: its record is committed and
// its file renamed into place before its answer leaves. A file that the host replaces (by a
// rename) while it is copied is copied whole, as it was or as it became. Part files of
// uploads under way are left out.
//
// The copy is made in a hidden folder beside OUT and renamed to OUT only once all of it is on
// disk: an OUT that exists is a whole backup. Drives whose folders lie outside DIR are copied
// into OUT/drives-outside/LETTER, and the message says where each came from.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "cli/command_words.h"
#include "cli/data_files.h"
#include "cli/database_copy.h"
#include "cli/durable_copy.h"
#include "cli/sysop_commands.h"
#include "core/config_files.h"

namespace pw::host::cli {

const char* const kBackupUsage = "penwright-host backup DIR OUT";

namespace {

namespace fs = std::filesystem;

bool is_within(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : full;
}

struct Plan {
  fs::path dir;
  std::vector<fs::path> databases;
  std::vector<std::pair<char, fs::path>> outside_drives;  // copied into drives-outside/
  std::vector<fs::path> inside_drives;                    // copied at their place in DIR
};

// What is not copied with the rest: the databases (copied first, from their snapshot), their
// side files, the part files of uploads, and the drive folders (copied on their own, so that
// one that is a symbolic link is still copied as the folder it names).
bool copied_apart(const Plan& plan, const fs::path& path) {
  if (path.parent_path() == plan.dir &&
      (is_database_side_file(path) ||
       std::find(plan.databases.begin(), plan.databases.end(), path) != plan.databases.end()))
    return true;
  if (is_upload_part(path)) return true;
  return std::find(plan.inside_drives.begin(), plan.inside_drives.end(), path) !=
         plan.inside_drives.end();
}

Expected<void, CopyError> copy_all(const Plan& plan, const fs::path& staging, CopyTally& tally) {
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec)
    return unexpected(CopyError{"cannot create " + staging.string() + ": " + ec.message()});
  fs::permissions(staging, fs::perms::owner_all, ec);
  if (auto copied = copy_databases(plan.databases, staging, tally); !copied) return copied;
  auto leave_out = [&](const fs::path& path) { return copied_apart(plan, path); };
  for (const auto& entry : fs::directory_iterator(plan.dir, ec)) {
    if (leave_out(entry.path())) continue;
    fs::path target = staging / entry.path().filename();
    std::error_code type_ec;
    auto status = entry.symlink_status(type_ec);
    Expected<void, CopyError> copied;
    if (fs::is_directory(status))
      copied = copy_tree(entry.path(), target, leave_out, tally);
    else if (fs::is_regular_file(status))
      copied = copy_file_flushed(entry.path(), target, tally);
    else if (!type_ec)
      tally.notes.push_back("not copied, as it is no file or folder: " + entry.path().string());
    if (!copied) return copied;
  }
  if (ec) return unexpected(CopyError{"cannot list " + plan.dir.string() + ": " + ec.message()});
  for (const auto& folder : plan.inside_drives) {
    fs::path target = staging / folder.lexically_relative(plan.dir);
    fs::create_directories(target.parent_path(), ec);
    if (auto copied = copy_tree(folder, target, leave_out, tally); !copied) return copied;
    if (auto flushed = flush_path(target.parent_path()); !flushed) return flushed;
  }
  if (!plan.outside_drives.empty()) {
    fs::create_directory(staging / "drives-outside", ec);
    for (const auto& [letter, folder] : plan.outside_drives)
      if (auto copied = copy_tree(folder, staging / "drives-outside" / std::string(1, letter),
                                  leave_out, tally);
          !copied)
        return copied;
    if (auto flushed = flush_path(staging / "drives-outside"); !flushed) return flushed;
  }
  return finish_folder_like(plan.dir, staging);
}

Expected<Plan, std::string> make_plan(const fs::path& dir, const fs::path& out) {
  Plan plan;
  plan.dir = absolute_normal(dir);
  auto config = read_host_config(plan.dir);
  if (!config) return unexpected(config.error().message);
  fs::path target = absolute_normal(out);
  if (target == plan.dir || is_within(target, plan.dir))
    return unexpected(std::string("the backup cannot go inside the data directory it copies"));
  for (const auto& [letter, folder] : config->drives) {
    fs::path lexical = fs::absolute(folder).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(lexical, ec))
      return unexpected(std::string("drive ") + letter + ": its folder " + folder.string() +
                        " does not exist");
    if (is_within(target, absolute_normal(lexical)))
      return unexpected(std::string("the backup cannot go inside drive ") + letter + ":");
    if (is_within(lexical, plan.dir)) {
      // Two letters may name one folder: it is copied once.
      if (std::find(plan.inside_drives.begin(), plan.inside_drives.end(), lexical) ==
          plan.inside_drives.end())
        plan.inside_drives.push_back(lexical);
    } else {
      plan.outside_drives.emplace_back(letter, lexical);
    }
  }
  plan.databases = databases(plan.dir);
  return plan;
}

}  // namespace

int cmd_backup(const std::vector<std::string>& args) {
  CommandWords p = parse_command_words(args, 1, {});
  if (!p.error.empty()) return usage_error(p.error, kBackupUsage);
  if (p.words.size() != 2) return usage_error("backup takes DIR and OUT", kBackupUsage);
  if (auto why = not_a_data_dir(p.words[0])) return setup_error(*why);
  fs::path out = fs::absolute(p.words[1]).lexically_normal();
  if (out.filename().empty()) out = out.parent_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(out, ec)))
    return setup_error(out.string() + " exists; a backup goes to a new folder");
  if (!fs::is_directory(out.parent_path(), ec))
    return setup_error("the folder " + out.parent_path().string() + " does not exist");
  auto plan = make_plan(p.words[0], out);
  if (!plan) return setup_error(plan.error());

  fs::path staging =
      out.parent_path() / ("." + out.filename().string() + ".partial-" + std::to_string(getpid()));
  fs::remove_all(staging, ec);
  CopyTally tally;
  auto copied = copy_all(*plan, staging, tally);
  if (copied) {
    fs::rename(staging, out, ec);
    if (ec)
      copied =
          unexpected(CopyError{"cannot name the backup " + out.string() + ": " + ec.message()});
  }
  if (copied) copied = flush_path(out.parent_path());
  if (!copied) {
    fs::remove_all(staging, ec);
    return setup_error("the backup failed, and nothing of it is left: " + copied.error().message);
  }
  for (const auto& note : tally.notes) std::printf("note: %s\n", note.c_str());
  for (const auto& [letter, folder] : plan->outside_drives)
    std::printf("note: drive %c: (%s) is outside the data directory; its copy is %s\n", letter,
                folder.c_str(), (out / "drives-outside" / std::string(1, letter)).c_str());
  std::printf("backed up %s to %s: %zu database%s, %llu files, %llu bytes\n", plan->dir.c_str(),
              out.c_str(), plan->databases.size(), plan->databases.size() == 1 ? "" : "s",
              static_cast<unsigned long long>(tally.files),
              static_cast<unsigned long long>(tally.bytes));
  return kDone;
}

}  // namespace pw::host::cli
