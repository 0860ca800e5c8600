// The program the desktop tests start. The starter adds the document as the last argument.
//   desktop_test_child run-until STOP DOC     runs until the file STOP exists
//   desktop_test_child detach-until STOP DOC  leaves a detached grandchild that runs until STOP
//                                             exists, and ends at once
//   desktop_test_child change DOC             appends a line to DOC and ends
//   desktop_test_child args OUT ... DOC       writes its arguments to OUT, each ended by NUL
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void run_until(const char* stop) {
  struct stat st {};
  while (::stat(stop, &st) != 0) ::usleep(10'000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "run-until") {
    run_until(argv[2]);
    return 0;
  }
  if (mode == "detach-until") {
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      ::setsid();
      if (::fork() == 0) {
        run_until(argv[2]);
        _exit(0);
      }
      _exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return 0;
  }
  if (mode == "change") {
    std::ofstream(argv[2], std::ios::app) << "changed\n";
    return 0;
  }
  if (mode == "args") {
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\0';
    return 0;
  }
  return 2;
}
