// "sa:adddoc", "sa:upddoc" and "sa:deldoc": document records added, replaced and removed.
#include "access_check.h"
#include "handlers.h"
#include "module_state.h"
#include "protocol.h"
#include "selection.h"
#include "text_fields.h"

namespace korvex {
namespace {

// The six fields of an addition or an update. A field too wide for the record refuses the
// whole request, so no value is ever stored cut.
bool fill_document_fields(const char* data, DocumentRecord& d) {
  if (!copy_id_field(data, 0, kItemSeparator, d.group_id) ||
      !copy_id_field(data, 1, kItemSeparator, d.document_id) ||
      !copy_data_field(data, 2, kItemSeparator, d.title) ||
      !copy_data_field(data, 3, kItemSeparator, d.description) ||
      !copy_data_field(data, 4, kItemSeparator, d.keywords) ||
      !copy_data_field(data, 5, kItemSeparator, d.server_path))
    return false;
  d.reserved = 0;
  return true;
}

bool fill_key_from_fields(const char* data) {
  DocumentKey& key = state().document_key;
  return copy_id_field(data, 0, kItemSeparator, key.group_id) &&
         copy_id_field(data, 1, kItemSeparator, key.document_id);
}

void fill_key_from_record(const DocumentRecord& d) {
  DocumentKey& key = state().document_key;
  copy_cut(key.group_id, field_text(d.group_id));
  copy_cut(key.document_id, field_text(d.document_id));
}

// Finds the document of the key buffer in the selected file, reading it into `record`
// unless that is null.
bool find_document(DocumentRecord* record) {
  if (!pwh_lookup(record, &state().document_key, kDocumentKeyNumber, PWH_GET_EQUAL, 0))
    return false;
  if (record) seal(*record);
  return true;
}

bool wants_file_deleted(const char* data) {
  return pwh_same_text(pwh_field(data, 2, kItemSeparator), "YES") != 0;
}

// A file already gone counts as deleted; one that stays would outlive its entry unseen.
bool delete_file_of(const DocumentRecord& d) {
  return pwh_delete_file(d.server_path) != PWH_FILE_FAILED;
}

}  // namespace

void add_document(const char*, const char* data) {
  if (!holds_all_access_key()) return reject();
  ModuleState& s = state();
  Selection selected(s.documents);
  s.document = DocumentRecord{};
  if (!fill_document_fields(data, s.document)) return reject();
  fill_key_from_record(s.document);
  if (find_document(nullptr) || !pwh_insert(&s.document)) return reject();
  answer_ok();
}

void update_document(const char*, const char* data) {
  if (!holds_all_access_key()) return reject();
  ModuleState& s = state();
  Selection selected(s.documents);
  if (!fill_key_from_fields(data) || !find_document(&s.document)) return reject();
  // Last modified by, date and time belong to the stores and stay as they are.
  if (!fill_document_fields(data, s.document) || !pwh_update(&s.document)) return reject();
  answer_ok();
}

void delete_document(const char*, const char* data) {
  if (!holds_all_access_key()) return reject();
  ModuleState& s = state();
  Selection selected(s.documents);
  if (!fill_key_from_fields(data) || !find_document(&s.document)) return reject();
  if (wants_file_deleted(data) && !delete_file_of(s.document)) return reject();
  if (!pwh_delete()) return reject();
  answer_ok();
}

}  // namespace korvex
