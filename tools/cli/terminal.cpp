/*
 * Asks questions on standard error and reads the answers from standard input. ask_hidden and
 * ask_yes_no both build on ask_line, the former with an EchoOff object around it.
 */
#include "cli/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace pw::cli {
namespace {

// Echo stays off only while the password is read, and comes back even when reading fails.
class EchoOff {
 public:
  EchoOff() {
    // Fails when standard input is no terminal; active_ then stays false and the destructor
    // changes nothing.
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    // Only echo is cleared, so the terminal's line editing, such as erasing a character, keeps
    // working.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH drops input typed but not yet read, so keys hit before the prompt do not slip into
    // the password.
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool stdin_is_terminal() {
  return isatty(STDIN_FILENO) == 1;
}
bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}
bool stderr_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::optional<std::string> ask_line(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> ask_hidden(const std::string& prompt) {
  std::optional<std::string> line;
  {
    // The inner block ends this object's life, and so restores echo, before the newline is
    // written.
    EchoOff quiet;
    line = ask_line(prompt);
  }
  std::fputs("\n", stderr);  // the Enter that the person typed was not echoed
  return line;
}

bool ask_yes_no(const std::string& prompt) {
  auto answer = ask_line(prompt);
  if (!answer) return false;
  // Whitespace is dropped anywhere in the answer, so " Yes " becomes "yes"; an empty answer counts
  // as no.
  std::string word;
  for (char c : *answer)
    if (!std::isspace(static_cast<unsigned char>(c)))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes";
}

std::string read_all_stdin() {
  std::cin >> std::noskipws;
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace pw::cli
