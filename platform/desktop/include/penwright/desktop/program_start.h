// Starting a program with a document, and telling when it has ended.
//
// A program is started without a shell: its command is split into words, and the document's
// path is one argument of its own after them, whatever it holds. A program that cannot be
// found or executed is a failed start.
//
// The usage count of a started program is the number of its live processes: the started
// process and its descendants, also those that detach (the client is their subreaper, so they
// stay its descendants), and the other running processes of the same program file, so that a
// program that hands the document to an instance already running is waited for until that one
// ends too. For a script the program file is the script, not its interpreter.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "penwright/base/expected.h"
#include "penwright/desktop/error.h"

namespace pw::desktop {

// The client's own plain-text editor, which stands in for NOTEPAD.EXE.
inline constexpr const char* kNotepadProgram = "penwright-notepad";

// Words separated by blanks or tabs. '...' holds its text as it is; "..." too, except that \"
// and \\ stand for " and \; outside quotes a backslash makes the blank, quote or backslash
// after it part of the word, and is itself kept before anything else, so a Windows path such
// as C:\WINDOWS\NOTEPAD.EXE stays one word. An open quote or no word at all is an error.
Expected<std::vector<std::string>, DesktopError> split_command(std::string_view command);

// The program file a command word names: a word with "/" as a path, any other on the PATH.
// A word that names NOTEPAD.EXE (in any letter case, with or without a folder) and finds no
// such program is the client's own editor in `own_programs`.
Expected<std::filesystem::path, DesktopError> find_program(
    const std::string& word, const std::filesystem::path& own_programs);

class StartedProgram {
 public:
  virtual ~StartedProgram() = default;
  // The live processes that count for this start; 0 once all of them have ended.
  virtual int GetModuleUsage() = 0;
};

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  virtual Expected<std::unique_ptr<StartedProgram>, DesktopError> start(
      std::string_view command, const std::filesystem::path& document) = 0;
};

// The real starter. It makes the calling process the subreaper of what it starts. The
// client's own programs (the editor) are looked for in `own_programs`, by default the folder
// of the running program.
std::unique_ptr<ProgramStarter> make_program_starter(std::filesystem::path own_programs = {});

}  // namespace pw::desktop
