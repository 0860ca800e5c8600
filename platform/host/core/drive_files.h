// The modules' file services on the host's drives: directory searches, which last until the
// end of the module call that started them, and creating and deleting files (a delete
// withdraws an upload into the file under way).
//
// The drives and the uploads are constant after construction; the searches are the module
// thread's.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "drives/drives.h"
#include "penwright/host_api.h"

namespace pw::host {

class Uploads;

class DriveFiles {
 public:
  DriveFiles(const Drives& drives, Uploads& uploads) : drives_(drives), uploads_(uploads) {}

  int find_first(pwh_find_block* block, const char* pattern);
  int find_next(pwh_find_block* block);
  // The end of a module call: its searches are over.
  void end_searches() { searches_.clear(); }
  int create_file(const char* path);
  int delete_file(const char* path);

 private:
  struct Search {
    std::vector<FoundFile> files;
    std::size_t next = 0;
  };

  const Drives& drives_;
  Uploads& uploads_;
  std::map<std::uint32_t, Search> searches_;
  std::uint32_t next_search_ = 1;
};

}  // namespace pw::host
