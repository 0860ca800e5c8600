// A fetch ("saf(f=...):getdoc") and a store ("saf:putdoc") of the large file through the
// library, each beside a raw TLS stream of the same size in the same direction. The library
// and the host both write what they receive to disk and flush it, which the raw stream does
// not; so each is also set beside a raw stream whose receiver writes it into a file of the
// same folder and flushes it, the same durability without the channel's protocol. The disk's
// own rate for the same size is noted beside.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "catalogue_names.h"
#include "library_benches.h"
#include "report.h"

namespace pw::netbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double mib_per_second(std::uint64_t bytes, Clock::duration d) {
  return double(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

template <class Transfer>
BenchResult<double> rate(std::uint64_t bytes, Transfer transfer) {
  auto start = Clock::now();
  if (auto done = transfer(); !done) return unexpected(done.error());
  return mib_per_second(bytes, Clock::now() - start);
}

BenchResult<void> check_size(const fs::path& file, std::uint64_t size) {
  std::error_code ec;
  auto actual = fs::file_size(file, ec);
  if (ec || actual != size)
    return unexpected(BenchError{file.string() + " does not hold the whole file"});
  return {};
}

BenchResult<void> fetch(LibraryBench& b, const fs::path& local) {
  std::string text =
      "saf(f=\"" + local.string() + "\"):getdoc " + kTransferGroup + " " + kFetchDocument;
  if (b.library.sreadpkv(text) != local.string())
    return unexpected(BenchError{"the fetch failed: " + b.library.last_error()});
  return check_size(local, b.file_size);
}

BenchResult<void> store(LibraryBench& b, const fs::path& local) {
  std::string text = std::string("saf:putdoc ") + kTransferGroup + " " + kStoreDocument;
  if (b.library.swrtdpkv(text, -1, local.c_str()) != "OK")
    return unexpected(BenchError{"the store failed: " + b.library.last_error()});
  return check_size(b.data_dir / "drives" / "C" / "BIG" / "STORE.DAT", b.file_size);
}

// Writing the same number of bytes to a file of the client's folder and flushing it.
BenchResult<void> write_and_flush(const fs::path& file, std::uint64_t size) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(BenchError{"cannot create " + file.string()});
  std::vector<char> block(1 << 20, 'z');
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < size; done += block.size())
    ok = ::write(fd, block.data(), std::min<std::uint64_t>(block.size(), size - done)) > 0;
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  ::unlink(file.c_str());
  if (!ok) return unexpected(BenchError{"cannot write " + file.string()});
  return {};
}

std::string size_text(std::uint64_t bytes) {
  return bytes % (1u << 30) == 0 ? std::to_string(bytes >> 30) + " GiB"
                                 : std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

BenchResult<Lines> bench_transfers(LibraryBench& b) {
  const fs::path local = b.local_dir / "FETCHED.DAT";
  const std::uint64_t n = b.file_size;
  auto raw_down = rate(n, [&] { return b.echo.download(n); });
  if (!raw_down) return unexpected(raw_down.error());
  const fs::path echo_file = b.local_dir / "echo-fetch.tmp";
  auto raw_down_file = rate(n, [&] { return b.echo.download_to_file(n, echo_file); });
  std::error_code ec;
  fs::remove(echo_file, ec);
  if (!raw_down_file) return unexpected(raw_down_file.error());
  auto fetched = rate(n, [&] { return fetch(b, local); });
  if (!fetched) return unexpected(fetched.error());
  auto raw_up = rate(n, [&] { return b.echo.upload(n); });
  if (!raw_up) return unexpected(raw_up.error());
  auto raw_up_file = rate(n, [&] { return b.echo.upload_to_file(n); });
  if (!raw_up_file) return unexpected(raw_up_file.error());
  // The fetched file is the one sent back.
  auto stored = rate(n, [&] { return store(b, local); });
  if (!stored) return unexpected(stored.error());
  auto disk = rate(n, [&] { return write_and_flush(b.local_dir / "disk-probe.tmp", n); });
  if (!disk) return unexpected(disk.error());
  fs::remove(local, ec);
  std::string size = size_text(n);
  return Lines{
      ratio_row({"fetch of " + size, "MiB/s", *fetched, *raw_down}, Bound::at_least, 0.70),
      ratio_row({"store of " + size, "MiB/s", *stored, *raw_up}, Bound::at_least, 0.70),
      ratio_row({"fetch of " + size + " vs raw stream into a flushed file", "MiB/s", *fetched,
                 *raw_down_file},
                Bound::at_least, 0.70),
      ratio_row({"store of " + size + " vs raw stream into a flushed file", "MiB/s", *stored,
                 *raw_up_file},
                Bound::at_least, 0.70),
      note_line("transfers: the disk writes and flushes " + size + " at " +
                std::to_string(int(*disk)) +
                " MiB/s; the fetch and the store each do that once, the raw streams never"),
  };
}

}  // namespace pw::netbench
