// The modules' option files ("NAME.MCV" in the data directory), the current one and the stack
// of those made current before it.
//
// The data directory is constant after construction. Everything else changes on the module
// thread only, during the modules' calls.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct pwh_options {
  std::string name;
  std::map<int, std::string> values;
};

namespace pw::host {

struct Module;

class OptionFiles {
 public:
  explicit OptionFiles(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  // Reads the file and makes it current. One that cannot be read is a setup error of the
  // module opening it, and reads as empty.
  pwh_options* open(const char* name, Module* opening);
  // Option `number` of the current file; empty when it is not set. Valid until the next call.
  const char* text(int number);
  void set(pwh_options* options);
  void restore();
  // The options read as empty since the last call, as "NAME.MCV: option N is empty".
  std::vector<std::string> take_empty_reads();

 private:
  std::filesystem::path data_dir_;
  std::deque<pwh_options> files_;  // a deque: handles stay valid while files are added
  pwh_options* current_ = nullptr;
  std::vector<pwh_options*> stack_;
  std::vector<std::string> empty_reads_;
  std::string text_;
};

}  // namespace pw::host
