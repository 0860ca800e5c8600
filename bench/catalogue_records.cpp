#include "catalogue_records.h"

#include <cstdio>
#include <cstring>

namespace pw::bench {
namespace {

// Copies at most N-1 bytes and always leaves the field terminated.
template <std::size_t N>
void copy_text(char (&field)[N], std::string_view text) {
  std::size_t length = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

std::string numbered(const char* format, int number) {
  char text[32];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// A handful of members besides the reader, as a real group would have: the access check
// walks the whole list for a user who is not in it.
std::string member_list(int group) {
  constexpr int kOtherMembers = 7;
  std::string list = std::string(kReader) + "\t";
  for (int i = 0; i < kOtherMembers; ++i) list += numbered("U%04d", (group * 7 + i) % 500) + "\t";
  return list;
}

}  // namespace

std::string group_id(int group) {
  return numbered("G%04d", group);
}

std::string document_id(int group, int document, int documents_per_group) {
  return numbered("D%07d", group * documents_per_group + document);
}

DocumentRecord make_document(int group, int document, int documents_per_group) {
  DocumentRecord d{};
  std::string g = group_id(group);
  std::string id = document_id(group, document, documents_per_group);
  copy_text(d.document_id, id);
  copy_text(d.group_id, g);
  copy_text(d.title, "Document " + id + " of group " + g);
  copy_text(d.description, "A generated document of the benchmark catalogue");
  copy_text(d.keywords, "bench catalogue " + g);
  copy_text(d.server_path, "C:\\DOCS\\" + g + "\\" + id + ".TXT");
  return d;
}

GroupRecord make_group(int group) {
  GroupRecord r{};
  copy_text(r.group_id, group_id(group));
  copy_text(r.title, "Group " + group_id(group));
  copy_text(r.member_list, member_list(group));
  return r;
}

}  // namespace pw::bench
