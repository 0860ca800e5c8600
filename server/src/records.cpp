/*
 * Puts a zero in the last byte of a record's text fields, so that reading one as a string stops
 * inside it; a completely filled field loses its last character.
 */
#include "records.h"

namespace korvex {
namespace {

template <std::size_t N>
void end_within(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace

void seal(DocumentRecord& record) {
  end_within(record.document_id);
  end_within(record.group_id);
  end_within(record.title);
  end_within(record.description);
  end_within(record.keywords);
  end_within(record.server_path);
  end_within(record.last_modified_by);
}

void seal(GroupRecord& record) {
  end_within(record.group_id);
  end_within(record.title);
  end_within(record.member_list);
}

}  // namespace korvex
