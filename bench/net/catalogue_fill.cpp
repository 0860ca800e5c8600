/*
 * Writes the benchmark catalogue in three steps, stopping at the first that fails: the two group
 * records, the document records, then the random bytes of the file to fetch. Records are built in
 * memory as zeroed fixed-size structs and go through one generic fill routine that opens a record
 * file, inserts and commits. The data directory has to exist with its record files in a state that
 * takes these inserts.
 */
#include "catalogue_fill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "catalogue_names.h"
#include "catalogue_records.h"
#include "records/record_file.h"

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;
using host::RecordFile;

// The record layouts are the in-process benchmarks' own.
using bench::DocumentRecord;
using bench::GroupRecord;

// At most N-1 bytes, the field always terminated.
template <std::size_t N>
void copy_text(char (&field)[N], const std::string& text) {
  // A text of exactly N bytes is cut too, since the last byte is kept for the terminator: with N =
  // 4, "abcd" is stored as "abc" and one zero.
  std::size_t length = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

// The single user is made a member of either group; its name is followed by a tab in the member
// list.
GroupRecord group(const char* id, const char* title) {
  GroupRecord g{};
  copy_text(g.group_id, id);
  copy_text(g.title, title);
  copy_text(g.member_list, std::string(kUser) + "\t");
  return g;
}

DocumentRecord document(const char* group_id, const std::string& id, const std::string& path) {
  DocumentRecord d{};
  copy_text(d.document_id, id);
  copy_text(d.group_id, group_id);
  copy_text(d.title, "Benchmark document " + id);
  copy_text(d.description, "A document of the channel benchmarks' catalogue");
  copy_text(d.keywords, "bench channel");
  copy_text(d.server_path, path);
  return d;
}

// Inserts make(0) to make(count - 1) and commits once at the end, so an insert that fails returns
// before the commit. The size of Record is given as the file's record length.
template <class Record, class Each>
Expected<void, FillError> fill(const fs::path& path, int count, Each make) {
  auto file = RecordFile::open(path, sizeof(Record));
  if (!file) return unexpected(FillError{file.error().message});
  for (int i = 0; i < count; ++i) {
    Record record = make(i);
    if (auto inserted = (*file)->insert(&record); !inserted)
      return unexpected(FillError{path.string() + ": " + inserted.error().message});
  }
  if (auto done = (*file)->commit(); !done) return unexpected(FillError{done.error().message});
  return {};
}

Expected<void, FillError> fill_groups(const fs::path& dir) {
  return fill<GroupRecord>(dir / bench::kGroupFile, 2, [](int i) {
    return i == 0 ? group(kListingGroup, "Listing") : group(kTransferGroup, "Transfers");
  });
}

Expected<void, FillError> fill_documents(const fs::path& dir, int documents) {
  // Documents are numbered from 1, so i = 0 gives D0000001.
  auto listed = fill<DocumentRecord>(dir / bench::kDocumentFile, documents,
                                     [](int i) { return listing_document(i + 1); });
  if (!listed) return listed;
  // A second pass over the same file. These two ids also occur in the listing group once it holds
  // two documents, so only the group id tells such records apart.
  return fill<DocumentRecord>(dir / bench::kDocumentFile, 2, [](int i) {
    return i == 0 ? document(kTransferGroup, kFetchDocument, "C:\\BIG\\FETCH.DAT")
                  : document(kTransferGroup, kStoreDocument, "C:\\BIG\\STORE.DAT");
  });
}

// Random bytes, so that nothing on the way could make the transfer cheaper than it is.
Expected<void, FillError> write_file(const fs::path& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(FillError{"cannot create " + path.string()});
  std::vector<std::uint64_t> block((1u << 20) / sizeof(std::uint64_t));
  std::mt19937_64 random(20240601);
  // Each pass refills the 1 MiB block and writes at most what is left: a size of 2.5 MiB takes
  // pieces of 1 MiB, 1 MiB and 512 KiB when no write falls short. A short write advances by the
  // bytes really written, and size 0 leaves an empty file.
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : block) word = random();
    std::size_t piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t)));
    ssize_t n = ::write(fd, block.data(), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return unexpected(FillError{"cannot write " + path.string()});
    }
    written += static_cast<std::uint64_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return unexpected(FillError{"cannot write " + path.string()});
  return {};
}

}  // namespace

DocumentRecord listing_document(int number) {
  std::string id = document_id(number);
  return document(kListingGroup, id, "C:\\DOCS\\" + id + ".TXT");
}

Expected<void, FillError> fill_catalogue(const FillOptions& options) {
  if (auto groups = fill_groups(options.data_dir); !groups) return groups;
  if (auto documents = fill_documents(options.data_dir, options.documents); !documents)
    return documents;
  // This is where C:\BIG of the transfer documents' server paths lies. Only FETCH.DAT is created
  // in it.
  fs::path folder = options.data_dir / "drives" / "C" / "BIG";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(FillError{"cannot create " + folder.string()});
  return write_file(folder / "FETCH.DAT", options.file_size);
}

}  // namespace pw::netbench
