// The modules the host has loaded, in load order, and what each registered while it was
// initialised: its application (which requests reach it), its descriptor (display name and
// hooks), its work area's size, its late hooks and the buffers the host gave it.
//
// The data directory is constant after construction. Everything else changes only on the
// module thread: the registrations during the module's calls, the rest at start.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/module_loader.h"
#include "penwright/host_api.h"

namespace pw::host {

struct Module {
  std::string name;
  std::size_t index = 0;
  LoadedLibrary library;
  std::optional<pwh_app_descriptor> app;
  std::optional<pwh_module_descriptor> descriptor;
  std::size_t user_area_size = 0;
  std::vector<pwh_routine> late_hooks;
  std::list<std::vector<unsigned char>> buffers;  // from pwh_obtain_buffer
  // What went wrong while it was set up (a service it could not be given): the host does not
  // start with it.
  std::vector<std::string> setup_errors;
};

// Logs `message` as an error, and keeps it as a setup error of `module` (when there is one).
void note_setup_error(Module* module, std::string message);

class ModuleRegistry {
 public:
  explicit ModuleRegistry(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  Module& add(std::string name, LoadedLibrary library);
  std::deque<Module>& modules() { return modules_; }
  const std::deque<Module>& modules() const { return modules_; }
  // The module whose application has that name (ignoring letter case); null when none has.
  Module* for_app(std::string_view app);
  std::vector<std::string> applications() const;
  // The display name a module registered; empty when it registered none.
  std::string display_name(std::string_view module) const;

  // Services, during a call of `module`.
  void register_app(Module& module, const pwh_app_descriptor& app);
  void register_module(Module& module, const pwh_module_descriptor& descriptor);
  void declare_user_area(Module& module, std::size_t size);
  void register_late_hook(Module& module, pwh_routine hook);
  void* obtain_buffer(Module& module, std::size_t size);
  // The display name of a definition file in the data directory; valid until the next call.
  const char* module_name(const char* definition_file);
  // The host's late-hook operation: it only keeps the text.
  void late_hook_op(const char* text) { late_hook_texts_.emplace_back(text ? text : ""); }
  const std::vector<std::string>& late_hook_texts() const { return late_hook_texts_; }

 private:
  std::filesystem::path data_dir_;
  std::deque<Module> modules_;  // a deque: a module's address stays while others are added
  std::string name_text_;
  std::vector<std::string> late_hook_texts_;
};

}  // namespace pw::host
