// "sa:docinfo" and "sa:doclist": a document's details, and a group's documents one by one.
#include "access_check.h"
#include "handlers.h"
#include "module_state.h"
#include "protocol.h"
#include "selection.h"
#include "text_fields.h"

namespace korvex {
namespace {

// Words 1 and 2 into the document key buffer; false when either is longer than its part.
bool fill_key_from_words(const char* text) {
  DocumentKey& key = state().document_key;
  return copy_word(text, 1, key.group_id) && copy_word(text, 2, key.document_id);
}

bool compose_details(const DocumentRecord& d, char* buffer) {
  TextBuilder out(buffer, PWH_TEXT_BUFFER_SIZE);
  for (std::string_view field :
       {field_text(d.group_id), field_text(d.document_id), field_text(d.title),
        field_text(d.description), field_text(d.keywords), field_text(d.server_path),
        field_text(d.last_modified_by)}) {
    out.append(field);
    out.append('\t');
  }
  out.append(host_text(pwh_date_text(d.modification_date)));
  out.append('\t');
  out.append(host_text(pwh_time_text(d.modification_time)));
  out.append('\t');
  return !out.overflowed();
}

bool compose_row(const DocumentRecord& d, char* buffer) {
  TextBuilder out(buffer, PWH_TEXT_BUFFER_SIZE);
  out.append(field_text(d.title));
  out.append('\t');
  out.append(field_text(d.group_id));
  out.append('\t');
  out.append(field_text(d.document_id));
  out.append('\t');
  out.append(field_text(d.server_path));
  return !out.overflowed();
}

// Looks the document key up with `operation` into the document record buffer.
bool look_up_document(int operation) {
  ModuleState& s = state();
  Selection selected(s.documents);
  if (!pwh_lookup(&s.document, &s.document_key, kDocumentKeyNumber, operation, 0)) return false;
  seal(s.document);
  return true;
}

}  // namespace

void document_details(pwh_header& header, const char* text) {
  ModuleState& s = state();
  char* buffer = pwh_text_buffer();
  if (!fill_key_from_words(text) || !may_use_group(s.document_key.group_id) ||
      !look_up_document(PWH_GET_EQUAL) || !compose_details(s.document, buffer))
    return reject();
  pwh_reply(&header, -1, buffer);
}

void document_listing(pwh_header& header, const char* text) {
  ModuleState& s = state();
  char* buffer = pwh_text_buffer();
  if (!fill_key_from_words(text) || !may_use_group(s.document_key.group_id) ||
      !look_up_document(PWH_GET_GREATER))
    return reject();
  // The next record in key order may already belong to the following group.
  if (!pwh_same_text(s.document.group_id, s.document_key.group_id)) return reject();
  if (!compose_row(s.document, buffer)) return reject();
  pwh_header& reply = reply_header_from(header);
  write_reply_tag(reply, {"doclist ", field_text(s.document.group_id), " ",
                          field_text(s.document.document_id)});
  pwh_reply(&reply, -1, buffer);
}

}  // namespace korvex
