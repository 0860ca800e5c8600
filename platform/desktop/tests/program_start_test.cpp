// Starting a program: the command's words, finding the program (and the client's own editor
// for NOTEPAD.EXE), and the document handed over as one argument of its own.
#include "penwright/desktop/program_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>

#include "process_table.h"
#include "temp_dir.h"

namespace pw::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// write_file gives read and write permission by default; a file that is to be found as a program
// needs the execute bit too.
constexpr auto kExecutable = fs::perms::owner_all;

// A failed split becomes the single word "<error>", so a case in the table fails with a readable
// difference instead of reading a result that is not there.
std::vector<std::string> words(std::string_view command) {
  auto split = split_command(command);
  return split ? *split : std::vector<std::string>{"<error>"};
}

TEST(SplitCommand, WordsFollowTheUsualQuotingRules) {
  using W = std::vector<std::string>;
  struct Case {
    const char* command;
    W expected;
  };
  const Case cases[] = {
      {"NOTEPAD.EXE ", W{"NOTEPAD.EXE"}},
      {"  gedit\t--new-window  ", W{"gedit", "--new-window"}},
      {"C:\\WINDOWS\\NOTEPAD.EXE", W{"C:\\WINDOWS\\NOTEPAD.EXE"}},
      {"\"/opt/My Editor/edit\" -n", W{"/opt/My Editor/edit", "-n"}},
      {"'/opt/it''s/ed'", W{"/opt/its/ed"}},
      {"'a \"b\" \\c'", W{"a \"b\" \\c"}},
      {"\"say \\\"hi\\\" \\\\ \\n\"", W{"say \"hi\" \\ \\n"}},
      {"/opt/My\\ Editor/edit", W{"/opt/My Editor/edit"}},
      {"ed \"\" x", W{"ed", "", "x"}},
      {"pre\"fix suf\"fix", W{"prefix suffix"}},
      {"ed ; rm -rf ~ | cat", W{"ed", ";", "rm", "-rf", "~", "|", "cat"}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(c.command), c.expected) << c.command;
  // A command without any word and a quote left open are errors, not empty lists.
  for (const char* bad : {"", "   ", "\"open", "ed 'open"}) {
    auto split = split_command(bad);
    ASSERT_FALSE(split) << bad;
    EXPECT_FALSE(split.error().message.empty());
  }
}

// Sets up two folders: "bin", which is on the PATH and holds one executable and one plain file,
// and "own", which holds the client's editor and is reached only through the second argument of
// find_program.
class FindProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "own");
    write_file(dir_ / "bin" / "editor", "#!/bin/sh\n", kExecutable);
    write_file(dir_ / "bin" / "plain", "not a program\n");
    write_file(dir_ / "own" / kNotepadProgram, "#!/bin/sh\n", kExecutable);
  }

  // An error comes back as its message in angle brackets, which equals none of the expected paths
  // and shows up in the test's output.
  fs::path found(const std::string& word) {
    auto program = find_program(word, dir_ / "own");
    return program ? *program : fs::path("<" + program.error().message + ">");
  }

  TempDir dir_;
  // Must be declared after dir_, because its initializer uses that folder and members are built in
  // the order of declaration.
  ScopedEnv path_{"PATH", (dir_ / "bin").string() + ":/nonexistent"};
};

TEST_F(FindProgramTest, APlainWordIsLookedUpOnThePathAndAPathTakenAsItIs) {
  EXPECT_EQ(found("editor"), dir_ / "bin" / "editor");
  EXPECT_EQ(found((dir_ / "bin" / "editor").string()), dir_ / "bin" / "editor");
  // "plain" exists but has no execute permission. The folder "bin" does have the execute bit and
  // still is not a program.
  for (const std::string& missing :
       {std::string("no-such-editor"), std::string("plain"), (dir_ / "bin").string(),
        (dir_ / "bin" / "plain").string(), (dir_ / "bin" / "missing").string()}) {
    auto program = find_program(missing, dir_ / "own");
    // The streamed part is evaluated only when the check fails, that is, when there is a program
    // to print.
    EXPECT_FALSE(program) << missing << " found as " << *program;
  }
}

TEST_F(FindProgramTest, NotepadIsTheClientsOwnEditorWhereNoProgramHasItsName) {
  const fs::path own = dir_ / "own" / kNotepadProgram;
  // Only the last part of the name decides, in any letter case and after either kind of slash, and
  // the path before it need not exist.
  for (const char* word : {"NOTEPAD.EXE", "notepad.exe", "Notepad.Exe", "C:\\WINDOWS\\NOTEPAD.EXE",
                           "/no/such/NOTEPAD.EXE"})
    EXPECT_EQ(found(word), own) << word;
  // The whole name has to match: neither a missing extension nor a longer name that ends the same
  // way will do.
  EXPECT_NE(found("NOTEPAD"), own);
  EXPECT_NE(found("mynotepad.exe"), own);

  write_file(dir_ / "bin" / "NOTEPAD.EXE", "#!/bin/sh\n", kExecutable);
  EXPECT_EQ(found("NOTEPAD.EXE"), dir_ / "bin" / "NOTEPAD.EXE") << "one on the PATH goes first";
  EXPECT_EQ(found("notepad.exe"), own) << "names on the PATH keep their letter case";

  fs::remove(own);
  // With the editor's file gone the lookup fails, and the message names the file that was wanted.
  auto no_editor = find_program("notepad.exe", dir_ / "own");
  ASSERT_FALSE(no_editor);
  EXPECT_NE(no_editor.error().message.find(kNotepadProgram), std::string::npos);
}

// Waits until `file` exists.
bool appears(const fs::path& file) {
  // 1000 tries of 10 ms, so about ten seconds before giving up.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProgramStart, TheDocumentIsOneArgumentOfItsOwnAfterTheCommandsWords) {
  TempDir dir;
  auto starter = make_program_starter();
  const fs::path out = dir / "args";
  const std::string command =
      std::string("'") + DESKTOP_TEST_CHILD + "' args \"" + out.string() + "\" 'one word' ;";
  // A shell would split this name at the spaces, end the command at the semicolon and expand
  // $HOME. It has to arrive unchanged.
  const fs::path document = dir / "my report; rm -rf $HOME.txt";
  auto started = starter->start(command, document);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(appears(out));
  // The child writes its arguments from argv[0] on, each ended by NUL. The NULs are added as
  // single characters because a string literal would be cut off at them.
  std::string expected = std::string(DESKTOP_TEST_CHILD) + '\0' + "args" + '\0' + out.string() +
                         '\0' + "one word" + '\0' + ";" + '\0' + document.string() + '\0';
  // The file exists as soon as the child opens it, possibly before its contents are written, so
  // the contents are polled for as well.
  for (int i = 0; i < 500 && read_file(out) != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(out), expected);
}

TEST(ProgramStart, ARelativeDocumentIsPassedAsAnAbsolutePath) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto started = make_program_starter()->start(
      std::string(DESKTOP_TEST_CHILD) + " args " + (dir / "args").string(), "-rf");
  // Restored before the assertions, so that a failing one cannot leave the later tests in a folder
  // that is about to be removed.
  fs::current_path(old);
  ASSERT_TRUE(started);
  ASSERT_TRUE(appears(dir / "args"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // "-rf" arrives as a full path, which the started program cannot mistake for an option.
  EXPECT_NE(read_file(dir / "args").find((dir / "-rf").string() + '\0'), std::string::npos);
}

TEST(ProgramStart, AMissingProgramIsAFailedStart) {
  TempDir dir;
  // The client's own folder is empty here, so NOTEPAD.EXE has no editor to fall back on.
  auto starter = make_program_starter(dir.path());
  for (const char* command :
       {"", "  ", "no-such-program-anywhere", "/no/such/program ^.", "\"unclosed", "NOTEPAD.EXE"}) {
    auto started = starter->start(command, dir / "a.txt");
    ASSERT_FALSE(started) << command;
    EXPECT_FALSE(started.error().message.empty());
  }
}

TEST(ProgramStart, NotepadStartsTheClientsOwnEditorBesideTheProgram) {
  TempDir dir;
  write_file(dir / "doc.txt", "text\n");
  ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
  // No program can be found on this PATH, so the editor must come from the folder given to the
  // starter.
  ScopedEnv path("PATH", "/nonexistent");
  auto started = make_program_starter(fs::path(PENWRIGHT_NOTEPAD).parent_path())
                     ->start("C:\\WINDOWS\\NOTEPAD.EXE ", dir / "doc.txt");
  ASSERT_TRUE(started) << started.error().message;
  const auto editor = file_id(PENWRIGHT_NOTEPAD);
  ASSERT_TRUE(editor);
  pid_t pid = 0;
  // Looks for a living child of this test that runs the editor's program file; its pid is needed
  // to end it below.
  for (int i = 0; i < 500 && pid == 0; ++i) {
    for (const ProcessInfo& p : read_process_table())
      if (p.parent == ::getpid() && !p.ended && runs_program(p.id.pid, *editor, false))
        pid = p.id.pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(pid, 0) << "penwright-notepad runs";
  // At least 1, not exactly 1, because other processes of the same program file count too.
  EXPECT_GE((*started)->GetModuleUsage(), 1);
  ::kill(pid, SIGTERM);
  // The signal does not end the editor at once, so the count is given about five seconds to fall
  // to 0.
  for (int i = 0; i < 500 && (*started)->GetModuleUsage() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ((*started)->GetModuleUsage(), 0);
}

}  // namespace
}  // namespace pw::desktop
