// The prepared catalogue the benchmarks run against, shared by the program that writes it and
// the programs that ask for it: one group holding the listed documents, one holding the two
// documents whose files are fetched and stored, and the one account that may use both.
#pragma once

#include <cstdio>
#include <string>

namespace pw::netbench {

inline constexpr const char* kUser = "BENCH";
inline constexpr const char* kListingGroup = "G0000";
inline constexpr const char* kTransferGroup = "G0001";
inline constexpr const char* kFetchDocument = "D0000001";  // its file: C:\BIG\FETCH.DAT
inline constexpr const char* kStoreDocument = "D0000002";  // its file: C:\BIG\STORE.DAT
inline constexpr int kDefaultDocuments = 9999;

// "D0000042" for 42; the listing's documents are numbered from 1.
inline std::string document_id(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "D%07d", number);
  return text;
}

}  // namespace pw::netbench
