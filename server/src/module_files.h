// The files the catalogue keeps in the host's data directory, as the module tells the host of
// them: the two record files with their layouts and keys, the option file and the definition
// file with what a new data directory's hold, and which records name a file on the drives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "penwright/host_api.h"
#include "records.h"

namespace korvex {

inline constexpr const char* kDocumentFile = "KORVEX.DAT";
inline constexpr const char* kGroupFile = "KORVEXG.DAT";
inline constexpr const char* kOptionFile = "korvex.MCV";
inline constexpr const char* kDefinitionFile = "korvex.MDF";

inline constexpr pwh_record_part field(std::size_t offset, std::size_t width) {
  return {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(width)};
}

template <class T, std::size_t N>
constexpr std::uint32_t count(const T (&)[N]) {
  return static_cast<std::uint32_t>(N);
}

// Key 0, the document id, is one that every document file has had from the first; the module
// looks documents up by key 1, the group id and then the document id.
inline constexpr pwh_key_layout kDocumentKeys[] = {
    {{field(offsetof(DocumentRecord, document_id), kIdSize)}, 1, 0},
    {{field(offsetof(DocumentRecord, group_id), kIdSize),
      field(offsetof(DocumentRecord, document_id), kIdSize)},
     2,
     1},
};
static_assert(kDocumentKeyNumber == 1);

inline constexpr pwh_key_layout kGroupKeys[] = {
    {{field(offsetof(GroupRecord, group_id), kIdSize)}, 1, 1},
};
static_assert(kGroupKeyNumber == 0);

inline constexpr pwh_record_file_layout kRecordFiles[] = {
    {kDocumentFile, sizeof(DocumentRecord), kDocumentKeys, count(kDocumentKeys)},
    {kGroupFile, sizeof(GroupRecord), kGroupKeys, count(kGroupKeys)},
};

inline constexpr pwh_named_files kNamedFiles[] = {
    {kDocumentFile, "document", kDocumentKeyNumber,
     field(offsetof(DocumentRecord, server_path), kPathSize),
     field(offsetof(DocumentRecord, last_modified_by), kUserIdSize)},
};

inline constexpr const char* kNewOptions =
    "# Options of the Penwright catalogue module\n"
    "# 1: the all-access key; users holding it pass every group's access check and may change\n"
    "#    the catalogue. Left empty, nobody holds it.\n"
    "1 = SYSOP\n";

inline constexpr const char* kNewDefinition =
    "# Definition of the Penwright catalogue module\n"
    "name = Penwright\n";

inline constexpr pwh_module_files kModuleFiles = {
    kRecordFiles,    count(kRecordFiles), kOptionFile, kNewOptions,
    kDefinitionFile, kNewDefinition,      kNamedFiles, count(kNamedFiles),
};

}  // namespace korvex
