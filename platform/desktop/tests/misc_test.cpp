// File stamps, the yield to the event loop, and the places of the drive list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

#include "penwright/desktop/file_stamp.h"
#include "penwright/desktop/places.h"
#include "penwright/desktop/yield.h"
#include "temp_dir.h"

namespace pw::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

void set_mtime(const fs::path& file, long long seconds, long nanoseconds) {
  // UTIME_OMIT leaves the access time as it is, so only the modification time is set.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  // A failed ASSERT returns from this helper only; the test that called it goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(FileStamp, NanosecondsAndSizeTellAChange) {
  TempDir dir;
  const fs::path file = dir / "doc.txt";
  write_file(file, "abc");
  set_mtime(file, 1'700'000'000, 100);
  DiskFileStamps stamps;
  auto first = stamps.stamp(file);
  ASSERT_TRUE(first);
  // 1'700'000'000 seconds times 1'000'000'000, plus the 100 nanoseconds.
  EXPECT_EQ(first->modified_ns, 1'700'000'000'000'000'100);
  EXPECT_EQ(first->size, 3u);

  set_mtime(file, 1'700'000'000, 101);  // the same second
  EXPECT_NE(*stamps.stamp(file), *first);
  // The size goes from 3 to 4 while the time is made equal again, so the size alone must tell the
  // change.
  write_file(file, "abcd");
  set_mtime(file, 1'700'000'000, 100);  // the time put back, the size not
  EXPECT_NE(*stamps.stamp(file), *first);
  write_file(file, "xyz");
  set_mtime(file, 1'700'000'000, 100);
  EXPECT_EQ(*stamps.stamp(file), *first) << "the same time and size count as unchanged";

  auto missing = stamps.stamp(dir / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("gone.txt"), std::string::npos);
}

TEST(Yield, EventsAreHandledWhileTheClientWaits) {
  // QCoreApplication keeps a reference to argc and uses argv, so both must outlive it.
  int argc = 1;
  char name[] = "desktop_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  bool handled = false;
  // A zero timer fires only when events are processed, so `handled` stays false until the yield.
  QTimer::singleShot(0, [&] { handled = true; });
  EventLoopYielder yielder(std::chrono::milliseconds(50));
  const auto before = std::chrono::steady_clock::now();
  yielder.yield();
  EXPECT_TRUE(handled);
  // The bound is far above the 50 ms given to the yielder, so a busy machine passes and a yield
  // that hangs does not.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(Places, TheRootTheHomeFolderAndMountedMedia) {
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/alice/USB\\040STICK vfat rw 0 0\n"
      "/dev/sr0 /run/media/alice/CD-ROM iso9660 ro 0 0\n"
      "server:/data /mnt/data nfs rw 0 0\n"
      "/dev/sdb1 /media/alice/USB\\040STICK vfat rw 0 0\n"
      "tmpfs /media tmpfs rw 0 0\n"
      "tmpfs /mediafiles tmpfs rw 0 0\n"
      "broken\n";
  // The octal escape \040 becomes a space, the stick mounted twice is listed once, and the order
  // is that of the table. The folder /media itself, /mediafiles, which only begins alike, and the
  // line without a mount point are left out.
  EXPECT_EQ(
      media_mount_points(mounts),
      (std::vector<fs::path>{"/media/alice/USB STICK", "/run/media/alice/CD-ROM", "/mnt/data"}));

  auto places = standard_places();
  ASSERT_GE(places.size(), 2u);
  EXPECT_EQ(places[0], "/");
  // HOME must be set for this test, since a path cannot be built from a null pointer.
  EXPECT_EQ(places[1], fs::path(std::getenv("HOME")).lexically_normal());
  EXPECT_TRUE(place_available("/"));
  TempDir dir;
  EXPECT_FALSE(place_available(dir / "unplugged"));
  write_file(dir / "file", "");
  // Existing is not enough: a place must be a folder.
  EXPECT_FALSE(place_available(dir / "file"));
}

}  // namespace
}  // namespace pw::desktop
