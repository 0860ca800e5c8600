// The program that the edit tests start as the editor of a document; the client adds the
// document as the last argument.
//   korve_edit_child change DOC               appends a line to DOC and ends
//   korve_edit_child keep DOC                 ends, leaving DOC as it was
//   korve_edit_child change-after GO DOC      waits until the file GO exists, then changes DOC
//   korve_edit_child keep-after GO DOC        waits until the file GO exists, then ends
//   korve_edit_child hand-over INBOX DOC      hands DOC to a running copy (writes its path to
//                                             INBOX) and ends at once
//   korve_edit_child serve INBOX GO           the running copy: waits for a document in INBOX,
//                                             then for GO, changes the document and ends
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool Exists(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

void WaitFor(const std::string& file) {
  while (!Exists(file)) ::usleep(10'000);
}

int Change(const std::string& doc, const char* by) {
  std::ofstream out(doc, std::ios::app);
  out << "changed by " << by << "\n";
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "change") return Change(argv[2], "the editor");
  if (mode == "keep") return 0;
  if (argc < 4) return 2;
  if (mode == "change-after") {
    WaitFor(argv[2]);
    return Change(argv[3], "the editor");
  }
  if (mode == "keep-after") {
    WaitFor(argv[2]);
    return 0;
  }
  if (mode == "hand-over") {
    const std::string inbox = argv[2], part = inbox + ".part";
    std::ofstream(part) << argv[3];
    return std::rename(part.c_str(), inbox.c_str()) == 0 ? 0 : 1;
  }
  if (mode == "serve") {
    WaitFor(argv[2]);
    std::string doc;
    std::getline(std::ifstream(argv[2]), doc);
    WaitFor(argv[3]);
    return Change(doc, "the running copy");
  }
  return 2;
}
