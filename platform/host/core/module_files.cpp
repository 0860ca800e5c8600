/*
 * Turns the C table that a module's library exports into strings and vectors of the host's own, so
 * that the result outlives the library. Each record file is checked before it is copied, and the
 * named files come last because they are matched against the layouts already copied. The first
 * fault ends the reading with a message, to which read_table adds the module's name. Both public
 * functions call read_table while the library is still open; one takes a given module, the other
 * goes through the folder and passes over libraries without a table.
 */
#include "core/module_files.h"

#include <algorithm>
#include <system_error>

namespace pw::host {
namespace {

namespace fs = std::filesystem;

// A null pointer in the table reads as empty text, since a std::string must not be built from
// null.
std::string text(const char* t) {
  return t ? std::string(t) : std::string();
}

// A name the module gives for a file of the data directory: one plain name, never a path.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool inside(const pwh_record_part& field, std::size_t record_length) {
  // The offset is tested first so that the subtraction cannot wrap, as the sum of offset and width
  // could. In a record of 100 bytes, offset 96 with width 4 fits and with width 5 does not.
  return field.width > 0 && field.offset < record_length &&
         field.width <= record_length - field.offset;
}

// Why the table cannot be used; empty when it can.
std::string check_layout(const pwh_record_file_layout& layout) {
  std::string name = text(layout.name);
  if (!plain_name(name)) return "a record file's name is not a plain file name: \"" + name + "\"";
  if (layout.record_length == 0) return name + " has records of no length";
  if (layout.key_count == 0 || !layout.keys) return name + " has no key";
  for (std::uint32_t k = 0; k < layout.key_count; ++k) {
    const pwh_key_layout& key = layout.keys[k];
    // Bounds the loop below, which indexes the key's parts by this count.
    if (key.part_count == 0 || key.part_count > PWH_KEY_PARTS)
      return name + ": key " + std::to_string(k) + " has " + std::to_string(key.part_count) +
             " parts";
    for (std::uint32_t p = 0; p < key.part_count; ++p)
      if (!inside(key.parts[p], layout.record_length))
        return name + ": a part of key " + std::to_string(k) + " lies outside the record";
  }
  return {};
}

// Only for a layout that check_layout has passed: the name goes straight into a string and the
// keys are read without a null test.
RecordFileLayout copy_layout(const pwh_record_file_layout& layout) {
  RecordFileLayout copy{layout.name, layout.record_length, {}};
  for (std::uint32_t k = 0; k < layout.key_count; ++k) {
    KeyDefinition key;
    key.unique = layout.keys[k].unique != 0;
    for (std::uint32_t p = 0; p < layout.keys[k].part_count; ++p)
      key.parts.push_back({layout.keys[k].parts[p].offset, layout.keys[k].parts[p].width});
    copy.keys.push_back(std::move(key));
  }
  return copy;
}

// The named files, checked against the record files they name.
Expected<NamedFiles, std::string> copy_named(const pwh_named_files& named,
                                             const std::vector<RecordFileLayout>& files) {
  std::string file = text(named.record_file);
  // The name must match exactly, letter case included, and only record files of the same table are
  // searched.
  auto layout = std::find_if(files.begin(), files.end(),
                             [&](const RecordFileLayout& l) { return l.name == file; });
  if (layout == files.end()) return unexpected("files named in \"" + file + "\", no record file");
  // Keys count from 0: with two keys, 0 and 1 are accepted and 2 is refused.
  if (named.key_number >= layout->keys.size())
    return unexpected(file + " has no key " + std::to_string(named.key_number));
  if (!inside(named.path, layout->record_length) || !inside(named.stored_by, layout->record_length))
    return unexpected(file + ": the field of a file's path lies outside the record");
  return NamedFiles{file,
                    text(named.record_kind),
                    static_cast<int>(named.key_number),
                    {named.path.offset, named.path.width},
                    {named.stored_by.offset, named.stored_by.width}};
}

Expected<ModuleFiles, std::string> copy_table(const pwh_module_files& table) {
  ModuleFiles files;
  // A null array counts as no entries, whatever its count says.
  for (std::uint32_t i = 0; i < table.record_file_count && table.record_files; ++i) {
    if (auto why = check_layout(table.record_files[i]); !why.empty()) return unexpected(why);
    files.record_files.push_back(copy_layout(table.record_files[i]));
  }
  files.option_file = text(table.option_file);
  files.option_text = text(table.option_text);
  files.definition_file = text(table.definition_file);
  files.definition_text = text(table.definition_text);
  for (const std::string* name : {&files.option_file, &files.definition_file})
    if (!name->empty() && !plain_name(*name))
      return unexpected("\"" + *name + "\" is not a plain file name");
  for (std::uint32_t i = 0; i < table.named_file_count && table.named_files; ++i) {
    auto named = copy_named(table.named_files[i], files.record_files);
    if (!named) return unexpected(named.error());
    files.named_files.push_back(std::move(*named));
  }
  return files;
}

// Copied while the library is loaded: the table points into it.
Expected<ModuleFiles, LoadError> read_table(const std::string& name,
                                            const pwh_module_files& table) {
  auto files = copy_table(table);
  if (!files)
    return unexpected(
        LoadError{"module " + name + " describes its files wrongly: " + files.error()});
  files->module = name;
  // The value is moved into a new Expected, because the one from copy_table carries a plain string
  // as its error.
  return std::move(*files);
}

}  // namespace

// The library closes when this returns, by which time the result holds copies only.
Expected<ModuleFiles, LoadError> read_module_files(const std::string& name) {
  auto library = LoadedLibrary::open(module_path(name));
  if (!library) return unexpected(library.error());
  const pwh_module_files* table = library->files_table(name);
  if (!table)
    return unexpected(LoadError{"module " + name + " does not export " + files_table_name(name)});
  return read_table(name, *table);
}

Expected<std::vector<ModuleFiles>, LoadError> installed_module_files() {
  fs::path folder = module_folder();
  fs::path host_library = host_library_path();
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives no entries, so the error is looked at after
  // the loop.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string file = entry.path().filename().string();
    // The prefix and suffix take 6 characters, so a longer name leaves at least one for the
    // module: "libabc.so" has 9, and the 3 from position 3 are "abc".
    if (file.size() > 6 && file.rfind("lib", 0) == 0 && file.ends_with(".so") &&
        file != host_library.filename().string())
      names.push_back(file.substr(3, file.size() - 6));
  }
  if (ec) return unexpected(LoadError{"cannot list " + folder.string() + ": " + ec.message()});
  // A directory is listed in no particular order; sorting makes the result the same each time.
  std::sort(names.begin(), names.end());
  std::vector<ModuleFiles> all;
  for (const auto& name : names) {
    auto library = LoadedLibrary::open(module_path(name));
    // One library that fails to load ends the whole listing with its error, rather than being left
    // out.
    if (!library) return unexpected(library.error());
    // A library without a table keeps no files; it is not one of the modules to set up.
    if (const pwh_module_files* table = library->files_table(name)) {
      auto files = read_table(name, *table);
      if (!files) return unexpected(files.error());
      all.push_back(std::move(*files));
    }
  }
  return all;
}

}  // namespace pw::host
