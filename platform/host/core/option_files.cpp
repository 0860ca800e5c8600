/*
 * Reads option files and serves numbered texts from whichever is current. Opening replaces the
 * current file without stacking it; set stacks it first, so each set pairs with a restore.
 */
#include "core/option_files.h"

#include <utility>

#include "core/config_files.h"
#include "core/module_registry.h"

namespace pw::host {

pwh_options* OptionFiles::open(const char* name, Module* opening) {
  pwh_options& options = files_.emplace_back();
  options.name = name ? name : "";
  auto values = read_options(find_ignoring_case(data_dir_, options.name));
  if (!values)
    note_setup_error(opening, values.error().message);
  else
    options.values = std::move(*values);
  current_ = &options;
  return &options;
}

const char* OptionFiles::text(int number) {
  text_.clear();
  if (current_) {
    auto it = current_->values.find(number);
    if (it != current_->values.end()) text_ = it->second;
  }
  // An option present with empty text is noted just like a missing one; with no current file
  // nothing is noted.
  if (text_.empty() && current_)
    empty_reads_.push_back(current_->name + ": option " + std::to_string(number) + " is empty");
  return text_.c_str();
}

void OptionFiles::set(pwh_options* options) {
  // A null current file is stacked too, so restore can return to having none.
  stack_.push_back(current_);
  current_ = options;
}

void OptionFiles::restore() {
  if (stack_.empty()) return;
  current_ = stack_.back();
  stack_.pop_back();
}

std::vector<std::string> OptionFiles::take_empty_reads() {
  return std::exchange(empty_reads_, {});
}

}  // namespace pw::host
