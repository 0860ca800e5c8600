/*
 * Turns a command line and a document into a running, counted process. A start splits the command,
 * resolves its first word to a program file, appends the document as the last argument, spawns,
 * and hands the pid to the usage count. Each step returns its error at once, so nothing is spawned
 * unless the command and the program are both good. The starter has to be the subreaper before its
 * first spawn, which its constructor sees to.
 */
#include "penwright/desktop/program_start.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "usage_count.h"

extern char** environ;

namespace pw::desktop {
namespace {

namespace fs = std::filesystem;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// NOTEPAD.EXE in any letter case, after the last "/" or "\" of the word.
bool names_notepad(std::string_view word) {
  std::size_t sep = word.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? word : word.substr(sep + 1);
  constexpr std::string_view kNotepad = "notepad.exe";
  // Equal lengths also keep the index into kNotepad below within its bounds.
  if (name.size() != kNotepad.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (lower(name[i]) != kNotepad[i]) return false;
  return true;
}

// 0 when `path` is a file this process may execute, else why not.
int not_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  // A directory's execute bit means it may be searched, so access() alone would accept one.
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EACCES;
  return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

Expected<fs::path, DesktopError> own_editor(const fs::path& own_programs) {
  fs::path editor = own_programs / kNotepadProgram;
  if (int why = not_executable(editor))
    return unexpected(DesktopError{"The client's editor " + editor.string() +
                                   " cannot be started: " + std::strerror(why)});
  return editor;
}

std::vector<fs::path> search_path() {
  const char* value = std::getenv("PATH");
  std::string_view path = value ? value : "/usr/local/bin:/usr/bin:/bin";
  std::vector<fs::path> folders;
  while (true) {
    // Without a further colon, substr takes all that is left. An empty entry means the current
    // folder: "/bin::/opt" gives /bin, . and /opt.
    std::size_t colon = path.find(':');
    std::string_view folder = path.substr(0, colon);
    folders.emplace_back(folder.empty() ? std::string_view(".") : folder);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return folders;
}

fs::path own_programs_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// The child starts with the signals a fresh program expects: none blocked, none ignored.
bool default_signals(posix_spawnattr_t& attributes) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The system lets no process change what these two signals do, so they are left out of the set
  // to reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  return posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

class Starter : public ProgramStarter {
 public:
  explicit Starter(fs::path own_programs) : own_programs_(std::move(own_programs)) {
    become_subreaper();
  }

  Expected<std::unique_ptr<StartedProgram>, DesktopError> start(std::string_view command,
                                                                const fs::path& document) override;

 private:
  fs::path own_programs_;
};

Expected<std::unique_ptr<StartedProgram>, DesktopError> Starter::start(std::string_view command,
                                                                       const fs::path& document) {
  auto words = split_command(command);
  if (!words) return unexpected(words.error());
  auto program = find_program(words->front(), own_programs_);
  if (!program) return unexpected(program.error());
  std::vector<std::string> args = *words;
  // Only when the client's editor takes the place of NOTEPAD.EXE does the program see its real
  // path as its own name; otherwise it sees the word as typed.
  if (program->filename() == kNotepadProgram && names_notepad(args.front()))
    args.front() = program->string();
  // An absolute path, so that no document name can read as an option of the program.
  std::error_code ec;
  args.push_back(fs::absolute(document, ec).string());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change or go away between here
  // and the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0)
    return unexpected(DesktopError{"Cannot start " + program->string() + ": out of memory"});
  // Has to be read before the spawn: taken later, the set could hold a process the new program had
  // already orphaned, which would then be left out of its count.
  std::set<ProcessId> older_children = own_children();
  pid_t pid = -1;
  int failed = default_signals(attributes) ? 0 : EINVAL;
  if (failed == 0)
    failed = posix_spawn(&pid, program->c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (failed != 0)
    return unexpected(
        DesktopError{"Cannot start " + program->string() + ": " + std::strerror(failed)});
  // Nothing has reaped the child yet, so its pid cannot have passed to another process.
  return track_started(pid, *program, std::move(older_children));
}

}  // namespace

Expected<std::vector<std::string>, DesktopError> split_command(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    // At the end of the command this is '\0', which matches no escape, so a last backslash is kept
    // as text.
    char next = i + 1 < command.size() ? command[i + 1] : '\0';
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word += c;
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else if (c == '\\' && (next == '"' || next == '\\'))
        word += command[++i];
      else
        word += c;
    } else if (is_blank(c)) {
      // The flag, not the word's length, tells whether a word has begun, so "" gives an empty
      // argument.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      // A quote does not end a word, it only changes how the text is read: a"b c"d is the one word
      // ab cd.
      in_word = true;
      if (c == '\'' || c == '"')
        quote = c;
      else if (c == '\\' && (is_blank(next) || next == '"' || next == '\'' || next == '\\'))
        word += command[++i];
      else
        word += c;
    }
  }
  if (quote != 0)
    return unexpected(DesktopError{"The command " + std::string(command) + " has an open quote"});
  if (in_word) words.push_back(std::move(word));
  // A command of "" gets past this with one empty word, which find_program refuses.
  if (words.empty()) return unexpected(DesktopError{"No program is named"});
  return words;
}

Expected<fs::path, DesktopError> find_program(const std::string& word,
                                              const fs::path& own_programs) {
  if (word.empty()) return unexpected(DesktopError{"No program is named"});
  if (word.find('/') != std::string::npos) {
    int why = not_executable(word);
    if (why == 0) return fs::path(word);
    if (names_notepad(word)) return own_editor(own_programs);
    return unexpected(DesktopError{"Cannot start " + word + ": " + std::strerror(why)});
  }
  // A Windows path has no "/", so C:\WINDOWS\NOTEPAD.EXE is first looked for as a single file name
  // in each folder, and then falls to the client's editor.
  for (const fs::path& folder : search_path())
    if (not_executable(folder / word) == 0) return folder / word;
  if (names_notepad(word)) return own_editor(own_programs);
  return unexpected(DesktopError{"There is no program " + word + " on the PATH"});
}

std::unique_ptr<ProgramStarter> make_program_starter(fs::path own_programs) {
  return std::make_unique<Starter>(own_programs.empty() ? own_programs_folder()
                                                        : std::move(own_programs));
}

}  // namespace pw::desktop
