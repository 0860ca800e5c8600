// The catalogue's records as the benchmarks generate them: the module's record layouts, and
// the ids, titles and member lists of a generated catalogue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "module_files.h"
#include "records.h"

namespace pw::bench {

// The module's own layouts, and the names of its record files.
using korvex::DocumentRecord;
using korvex::GroupRecord;
using korvex::kDocumentFile;
using korvex::kGroupFile;

// The accounts of every generated catalogue.
inline constexpr const char* kSysop = "BENCHSYSOP";  // holds the all-access key
inline constexpr const char* kAllAccessKey = "SYSOP";
inline constexpr const char* kReader = "READER";      // a member of every group
inline constexpr const char* kOutsider = "OUTSIDER";  // a member of none

// "G0042"; four digits, so that ids sort in the order they are numbered.
std::string group_id(int group);
// Document ids are unique over the whole catalogue: "D0004217".
std::string document_id(int group, int document, int documents_per_group);

// Zero-filled records with the generated texts.
DocumentRecord make_document(int group, int document, int documents_per_group);
GroupRecord make_group(int group);

}  // namespace pw::bench
