/*
 * Moves a request's ids into the shared module state and reads records by them. fill_transfer_keys
 * has to run before either lookup, because both take their keys from the buffers it fills.
 */
#include "transfer_steps.h"

#include <cstring>

#include "module_state.h"
#include "protocol.h"
#include "text_fields.h"

namespace korvex {

bool fill_transfer_keys(const char* text) {
  ModuleState& s = state();
  if (!copy_word(text, 1, s.document_key.group_id) ||
      !copy_word(text, 2, s.document_key.document_id))
    return false;
  // find_group takes its key from the record buffer itself, not from the document key.
  std::memcpy(s.group->group_id, s.document_key.group_id, kIdSize);
  return true;
}

bool find_group() {
  GroupRecord& group = *state().group;
  if (!pwh_lookup(&group, group.group_id, kGroupKeyNumber, PWH_GET_EQUAL, 0)) return false;
  seal(group);
  return true;
}

bool find_document() {
  ModuleState& s = state();
  if (!pwh_lookup(&s.document, &s.document_key, kDocumentKeyNumber, PWH_GET_EQUAL, 0)) return false;
  seal(s.document);
  return true;
}

bool file_exists(const char* path) {
  pwh_find_block block{};
  return pwh_find_first(&block, path, 0) != 0;
}

}  // namespace korvex
