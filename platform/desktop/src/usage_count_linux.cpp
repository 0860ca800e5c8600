// The usage count on Linux. Every start is a tree of processes: the started process, and
// whatever descends from it. A process that detaches (its parent ends before it does) is
// handed to this process, the subreaper, so it stays in view: such an orphan belongs to the
// newest start that is older than the orphan itself. The trees are brought up to date at
// every count, and the ended processes in them that this process must reap are reaped. The
// kernel keeps no record of where an orphan came from, so a child that this process starts
// by other means while a start is counted is taken for one of its orphans: the client starts
// nothing else while it waits for a program.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "penwright/base/log.h"
#include "penwright/base/mutex.h"
#include "process_table.h"
#include "usage_count.h"

namespace pw::desktop {
namespace {

namespace fs = std::filesystem;

constexpr int kMostScans = 8;

struct Tree {
  ProcessId root;
  std::set<ProcessId> members;  // the processes seen in it, live or waiting to be reaped
  FileId program;
  bool script = false;
  std::set<ProcessId> older_children;  // this process's children from before the start
  bool released = false;               // nobody asks for its count any more
};

struct Table {
  std::map<pid_t, ProcessInfo> processes;
  std::multimap<pid_t, pid_t> children;  // parent -> child

  explicit Table(const std::vector<ProcessInfo>& list) {
    for (const ProcessInfo& p : list) {
      processes.emplace(p.id.pid, p);
      children.emplace(p.parent, p.id.pid);
    }
  }
  const ProcessInfo* find(const ProcessId& id) const {
    auto it = processes.find(id.pid);
    return it != processes.end() && it->second.id == id ? &it->second : nullptr;
  }
};

bool is_script(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == '#' && magic[1] == '!';
}

// Every start's tree, for the counts of all of them: a program may ask from any thread, and
// mutex_ guards the trees (the trees' members are changed only with it held too).
class Registry {
 public:
  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  void add(const std::shared_ptr<Tree>& tree) {
    MutexLock lock(mutex_);
    trees_.push_back(tree);
  }

  // The tree stays until its processes have ended, so that its orphans are neither taken for
  // another start's nor left unreaped.
  void release(Tree& tree) {
    MutexLock lock(mutex_);
    tree.released = true;
  }

  int usage(Tree& asked) {
    MutexLock lock(mutex_);
    for (int scan = 1;; ++scan) {
      const std::set<ProcessId> before = asked.members;
      Table table(read_process_table());
      for (const auto& tree : trees_) update(*tree, table);
      reap(table);
      int count = 0;
      for (const ProcessId& member : asked.members)
        if (const ProcessInfo* p = table.find(member); p && !p->ended) ++count;
      // The table is read one process after the other: a process that ended while it was read
      // may have left a child that the listing was too early to show. A zero counts only from
      // a reading in which nothing of the tree ended.
      const bool ended = std::any_of(before.begin(), before.end(), [&](const ProcessId& id) {
        const ProcessInfo* p = table.find(id);
        return !p || p->ended;
      });
      if (count > 0 || !ended || scan == kMostScans) {
        count += others_running(asked, table);
        std::erase_if(trees_,
                      [](const auto& tree) { return tree->released && tree->members.empty(); });
        return count;
      }
    }
  }

 private:
  // The tree an orphan belongs to: the newest start at or before it (start times count in
  // clock ticks, so one at the same tick may be older: the children this process had before a
  // start do not belong to that start).
  const Tree* owner_of_orphan(const ProcessId& orphan) const PW_REQUIRES(mutex_) {
    const Tree* owner = nullptr;
    for (const auto& tree : trees_)
      if (tree->root.start <= orphan.start && tree->older_children.count(orphan) == 0 &&
          (!owner || tree->root.start >= owner->root.start))
        owner = tree.get();
    return owner;
  }

  bool known(const ProcessId& id) const PW_REQUIRES(mutex_) {
    return std::any_of(trees_.begin(), trees_.end(), [&](const auto& tree) {
      return tree->root == id || tree->members.count(id) > 0;
    });
  }

  void update(Tree& tree, const Table& table) PW_REQUIRES(mutex_) {
    std::vector<ProcessId> frontier;
    if (table.find(tree.root)) frontier.push_back(tree.root);
    for (const ProcessId& member : tree.members)
      if (table.find(member)) frontier.push_back(member);
    const pid_t self = ::getpid();
    for (const auto& [pid, p] : table.processes)
      if (p.parent == self && !known(p.id) && owner_of_orphan(p.id) == &tree)
        frontier.push_back(p.id);
    std::set<ProcessId> members;
    while (!frontier.empty()) {
      ProcessId id = frontier.back();
      frontier.pop_back();
      if (!members.insert(id).second) continue;
      auto [first, last] = table.children.equal_range(id.pid);
      for (auto it = first; it != last; ++it) {
        const ProcessInfo& child = table.processes.at(it->second);
        // A child never started before its parent; one that did took a reused id.
        if (child.id.start >= id.start) frontier.push_back(child.id);
      }
    }
    tree.members = std::move(members);
  }

  // The ended members whose parent is this process wait for it to collect them.
  void reap(const Table& table) PW_REQUIRES(mutex_) {
    const pid_t self = ::getpid();
    for (const auto& tree : trees_) {
      for (auto it = tree->members.begin(); it != tree->members.end();) {
        const ProcessInfo* p = table.find(*it);
        if (p && p->ended && p->parent == self && ::waitpid(p->id.pid, nullptr, WNOHANG) > 0) {
          it = tree->members.erase(it);
        } else {
          it = p ? std::next(it) : tree->members.erase(it);
        }
      }
    }
  }

  // Live processes of the same program file outside the tree: an instance that was already
  // running, or one the started program handed the document to.
  static int others_running(const Tree& tree, const Table& table) {
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    int count = 0;
    for (const auto& [pid, p] : table.processes)
      if (p.owner == me && pid != self && !p.ended && tree.members.count(p.id) == 0 &&
          runs_program(pid, tree.program, tree.script))
        ++count;
    return count;
  }

  Mutex mutex_;
  std::vector<std::shared_ptr<Tree>> trees_ PW_GUARDED_BY(mutex_);
};

class TrackedProgram : public StartedProgram {
 public:
  explicit TrackedProgram(std::shared_ptr<Tree> tree) : tree_(std::move(tree)) {}
  ~TrackedProgram() override { Registry::instance().release(*tree_); }

  int GetModuleUsage() override { return Registry::instance().usage(*tree_); }

 private:
  std::shared_ptr<Tree> tree_;
};

}  // namespace

void become_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
      log::warning(
          "cannot become the subreaper of started programs: a program that detaches "
          "will count as ended");
  });
}

std::set<ProcessId> own_children() {
  std::set<ProcessId> children;
  const pid_t self = ::getpid();
  for (const ProcessInfo& p : read_process_table())
    if (p.parent == self) children.insert(p.id);
  return children;
}

std::unique_ptr<StartedProgram> track_started(pid_t pid, const fs::path& program_file,
                                              std::set<ProcessId> older_children) {
  auto tree = std::make_shared<Tree>();
  // The child exists until it is reaped, so its start time can be read even if it has ended.
  auto info = read_process(pid);
  tree->root = info ? info->id : ProcessId{pid, 0};
  tree->members.insert(tree->root);
  tree->program = file_id(program_file).value_or(FileId{});
  tree->script = is_script(program_file);
  tree->older_children = std::move(older_children);
  Registry::instance().add(tree);
  return std::make_unique<TrackedProgram>(tree);
}

}  // namespace pw::desktop
