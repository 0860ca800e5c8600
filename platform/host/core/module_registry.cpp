/*
 * Stores what modules register in their Module entries, and answers lookups by going through those
 * entries in load order. Descriptors are copied in, so lookups read the registry's copy and not
 * the module's.
 */
#include "core/module_registry.h"

#include <cstring>

#include "core/config_files.h"
#include "core/text.h"
#include "penwright/base/log.h"

namespace pw::host {

void note_setup_error(Module* module, std::string message) {
  log::error(message);
  if (module) module->setup_errors.push_back(std::move(message));
}

Module& ModuleRegistry::add(std::string name, LoadedLibrary library) {
  Module& module = modules_.emplace_back();
  module.name = std::move(name);
  // Taken after the entry was added, so the first module has index 0.
  module.index = modules_.size() - 1;
  module.library = std::move(library);
  return module;
}

Module* ModuleRegistry::for_app(std::string_view app) {
  // The name may fill its whole field with no terminating zero, so strnlen bounds the read. The
  // first match in load order wins.
  for (auto& module : modules_)
    if (module.app &&
        same_text(std::string_view(module.app->name, strnlen(module.app->name, PWH_APP_NAME_SIZE)),
                  app))
      return &module;
  return nullptr;
}

std::vector<std::string> ModuleRegistry::applications() const {
  std::vector<std::string> names;
  for (const auto& module : modules_)
    if (module.app)
      names.emplace_back(module.app->name, strnlen(module.app->name, PWH_APP_NAME_SIZE));
  return names;
}

std::string ModuleRegistry::display_name(std::string_view module) const {
  for (const auto& m : modules_)
    if (same_text(m.name, module) && m.descriptor) return m.descriptor->display_name;
  return {};
}

void ModuleRegistry::register_app(Module& module, const pwh_app_descriptor& app) {
  // A refused application leaves module.app as it was, so for_app does not find the module through
  // it.
  if (!app.request || !app.put) {
    note_setup_error(&module, "an application must have a request and a put routine");
    return;
  }
  module.app = app;
}

void ModuleRegistry::register_module(Module& module, const pwh_module_descriptor& descriptor) {
  module.descriptor = descriptor;
  // Ends the copy's text within its field, because display_name reads it as a C string.
  module.descriptor->display_name[PWH_MODULE_NAME_SIZE - 1] = '\0';
}

void ModuleRegistry::declare_user_area(Module& module, std::size_t size) {
  module.user_area_size = size;
}

void ModuleRegistry::register_late_hook(Module& module, pwh_routine hook) {
  if (hook) module.late_hooks.push_back(hook);
}

void* ModuleRegistry::obtain_buffer(Module& module, std::size_t size) {
  // The buffer starts zeroed. Each is its own list entry, so pointers given out earlier stay valid
  // when more are added; they last as long as the module's entry.
  return module.buffers.emplace_back(size, static_cast<unsigned char>(0)).data();
}

const char* ModuleRegistry::module_name(const char* definition_file) {
  auto name = read_definition_name(find_ignoring_case(data_dir_, definition_file));
  // A file that cannot be read gives an empty string and a warning, not null.
  if (!name) {
    log::warning(name.error().message);
    name_text_.clear();
  } else {
    name_text_ = std::move(*name);
  }
  return name_text_.c_str();
}

}  // namespace pw::host
