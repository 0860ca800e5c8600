// The host's own helpers: packed dates, text helpers, request texts, its text files and the
// safe receive of a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/config_files.h"
#include "core/data_dir.h"
#include "core/dates.h"
#include "core/file_receiver.h"
#include "core/host.h"
#include "core/host_state.h"
#include "core/module_loader.h"
#include "core/text.h"
#include "users/user_store.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;

// Seconds are packed in steps of two, so 13:45:59 comes back as 13:45:58. Years count from 1980 in
// the bits above the month and day, and the text shows two digits, so 2107 reads "07".
TEST(Dates, PackAndTextRoundTrip) {
  struct Case {
    LocalDateTime t;
    const char* date;
    const char* time;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, "01/01/80", ""},  // time 0 packs to 0: empty text
      {{2026, 12, 22, 13, 45, 59}, "12/22/26", "13:45:58"},
      {{1999, 2, 28, 23, 59, 2}, "02/28/99", "23:59:02"},
      {{2107, 12, 31, 0, 0, 2}, "12/31/07", "00:00:02"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_text(pack_date(c.t)), c.date);
    EXPECT_EQ(time_text(pack_time(c.t)), c.time);
  }
  // Zero stands for no date or time and gives an empty text; midnight packs to the same zero.
  EXPECT_EQ(date_text(0), "");
  EXPECT_EQ(time_text(0), "");
  // The year takes the bits from 9 up, the month bits 5 to 8 and the day the low five: 46 * 512 +
  // 12 * 32 + 22 = 23958.
  EXPECT_EQ(pack_date({2026, 12, 22}), ((2026 - 1980) << 9) | (12 << 5) | 22);
}

TEST(Text, WordsFieldsAndItems) {
  // The first word must match as a whole, ignoring case; neither a shorter nor a longer word will
  // do.
  EXPECT_TRUE(command_is("sa:doclist", "sa:doclist G1 D1"));
  EXPECT_TRUE(command_is("sa:doclist", "SA:DOCLIST"));
  EXPECT_FALSE(command_is("sa:doc", "sa:doclist G1"));
  EXPECT_FALSE(command_is("sa:doclist", "sa:doclistX"));
  EXPECT_FALSE(command_is("", "anything"));

  EXPECT_EQ(field("a|b|c", 0, "|"), "a");
  EXPECT_EQ(field("a|b|c", 2, "|"), "c");
  // Fields count from 0, and one past the end reads the same as one that is empty.
  EXPECT_EQ(field("a|b|c", 3, "|"), "");
  EXPECT_EQ(field("a||c", 1, "|"), "");
  // Only the given separator splits, so the tabs inside the last field survive.
  EXPECT_EQ(field("g|t|m1\tm2\t", 2, "|"), "m1\tm2\t");

  EXPECT_EQ(item("u1\tu2\t", 1), "u2");
  EXPECT_EQ(item("u1\tu2", 1), "u2");
  // A tab at the end closes the last item and does not begin an empty one, so both spellings count
  // 2.
  EXPECT_EQ(item_count("u1\tu2\t"), 2);
  EXPECT_EQ(item_count("u1\tu2"), 2);
  EXPECT_EQ(item_count(""), 0);

  // The run of spaces after the command is dropped, those inside the rest are kept.
  EXPECT_EQ(rest_of_text("sa:getdir   C:\\MY DOCS"), "C:\\MY DOCS");
  EXPECT_EQ(rest_of_text("sa:getdir"), "");
  EXPECT_TRUE(same_text("Sysop", "SYSOP"));
  EXPECT_FALSE(same_text("sysop", "sysop "));
}

TEST(RequestText, OptionListsAreTakenOff) {
  // Inside quotes a value may hold ")" and ":" without ending the list or the prefix; the text is
  // put together again as if the list had not been there.
  RequestText fetch = parse_request_text("saf(f=\"/tmp/a (1):x.txt\"):getdoc G1 D1");
  EXPECT_EQ(fetch.prefix, "saf");
  EXPECT_EQ(fetch.options["f"], "/tmp/a (1):x.txt");
  EXPECT_EQ(fetch.text, "saf:getdoc G1 D1");

  // The list may also stand before the prefix.
  RequestText remembered = parse_request_text("(h=n)saul:GCSFDLG.I;docs");
  EXPECT_EQ(remembered.prefix, "saul");
  EXPECT_EQ(remembered.text, "saul:GCSFDLG.I;docs");
  EXPECT_EQ(remembered.options["h"], "n");

  RequestText plain = parse_request_text("sa:docinfo G1 D1");
  EXPECT_EQ(plain.prefix, "sa");
  EXPECT_TRUE(plain.options.empty());
  EXPECT_EQ(plain.text, "sa:docinfo G1 D1");

  // Without a colon the text comes back unchanged.
  EXPECT_EQ(parse_request_text("no colon").text, "no colon");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side apart.
    dir_ = fs::temp_directory_path() /
           ("penwright-core-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  fs::path dir_;
};

using ConfigFiles = TempDir;

TEST_F(ConfigFiles, OptionsDefinitionAndHostConfig) {
  // The comment and the blank line are skipped, spaces around the key and value go, and "2=" is an
  // entry with an empty value.
  write(dir_ / "korvex.MCV", "# comment\n1 = SYSOP\n\n2=\n");
  auto options = read_options(dir_ / "korvex.MCV");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->at(1), "SYSOP");
  EXPECT_EQ(options->at(2), "");

  write(dir_ / "bad.MCV", "one = x\n");
  EXPECT_FALSE(read_options(dir_ / "bad.MCV"));
  write(dir_ / "bad2.MCV", "just text\n");
  auto bad = read_options(dir_ / "bad2.MCV");
  ASSERT_FALSE(bad);
  // The message carries the number of the bad line, here 1.
  EXPECT_NE(bad.error().message.find(":1:"), std::string::npos);

  write(dir_ / "korvex.MDF", "name = Penwright Catalogue\n");
  EXPECT_EQ(*read_definition_name(dir_ / "korvex.MDF"), "Penwright Catalogue");

  write(dir_ / "host.conf", "modules = korvex other\ndrive C = drives/C\ndrive d = /srv/d\n");
  auto config = read_host_config(dir_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->modules, (std::vector<std::string>{"korvex", "other"}));
  // A relative folder counts from the data directory, an absolute one is kept, and the letter "d"
  // is stored as "D".
  EXPECT_EQ(config->drives.at('C'), dir_ / "drives/C");
  EXPECT_EQ(config->drives.at('D'), fs::path("/srv/d"));
  write(dir_ / "host.conf", "colour = blue\n");
  EXPECT_FALSE(read_host_config(dir_));

  // config still holds the first host.conf, which set no limits, because the refused read was not
  // assigned to it; so these are the defaults.
  EXPECT_EQ(config->limits.transfers_per_session, HostLimits{}.transfers_per_session);
  EXPECT_FALSE(config->limits.store_bytes);
  write(dir_ / "host.conf", "max transfers per session = 3\nmax store bytes = 5000000000\n");
  config = read_host_config(dir_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->limits.transfers_per_session, 3u);
  // Larger than 32 bits can hold, so a narrower type on the way would show.
  EXPECT_EQ(config->limits.store_bytes, 5000000000u);
  // Zero, a minus sign, trailing letters, nothing at all and a number too large for 64 bits are
  // each refused, with the setting's name in the message.
  for (const char* bad : {"0", "-1", "12x", "", "99999999999999999999999"}) {
    write(dir_ / "host.conf", std::string("max records per user = ") + bad + "\n");
    auto refused = read_host_config(dir_);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message.find("max records per user"), std::string::npos);
  }

  EXPECT_EQ(config->record_files.cache_bytes, RecordFileTuning{}.cache_bytes);
  EXPECT_EQ(config->record_files.map_bytes, RecordFileTuning{}.map_bytes);
  // The lowest values accepted for each setting.
  write(dir_ / "host.conf", "record cache bytes = 65536\nrecord map bytes = 0\n");
  config = read_host_config(dir_);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->record_files.cache_bytes, 65536u);
  EXPECT_EQ(config->record_files.map_bytes, 0u);
  struct Bad {
    const char* line;
    // 65535 is one below the lowest cache size and 2147418113 one above the highest map size, so
    // both edges are tested.
    const char* message;
  } bads[] = {
      {"record cache bytes = 65535", "\"record cache bytes\" is a number of bytes from 65536"},
      {"record cache bytes = lots", "not \"lots\""},
      {"record map bytes = -1", "\"record map bytes\" is a number of bytes from 0 to 2147418112"},
      {"record map bytes = 2147418113", "not \"2147418113\""},
  };
  for (const Bad& bad : bads) {
    write(dir_ / "host.conf", std::string(bad.line) + "\n");
    auto refused = read_host_config(dir_);
    ASSERT_FALSE(refused) << bad.line;
    EXPECT_NE(refused.error().message.find(bad.message), std::string::npos)
        << refused.error().message;
  }

  // A name found in another case gives the stored spelling; one not found is joined to the folder
  // as asked.
  EXPECT_EQ(find_ignoring_case(dir_, "KORVEX.mdf"), dir_ / "korvex.MDF");
  EXPECT_EQ(find_ignoring_case(dir_, "missing"), dir_ / "missing");
}

// The record files a started host opens read with host.conf's cache and map, as SQLite
// reports them for the host's own connection; a bad value stops the start with its reason.
TEST_F(ConfigFiles, TheHostOpensRecordFilesWithTheConfiguredCacheAndMap) {
  // The test makes the record file and the user database itself, without the data directory's
  // init.
  ASSERT_TRUE(RecordFile::create(dir_ / "NOTES.DAT", 32, {KeyDefinition{{{0, 8}}, true}}));
  ASSERT_TRUE(UserStore::create(users_db_path(dir_)));
  write(dir_ / "host.conf", "record cache bytes = 131072\nrecord map bytes = 4194304\n");
  {
    HostState state(HostOptions{dir_, {}, {}});
    auto started = state.start();
    ASSERT_TRUE(started) << started.error().message;
    pwh_records* records = state.records().open("notes.dat", 32, nullptr);
    ASSERT_TRUE(records && records->file);
    // Asks the open file rather than the configuration, so a setting that was read but never
    // applied would fail here.
    auto taken = records->file->tuning();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->cache_bytes, 131072u);
    EXPECT_EQ(taken->map_bytes, 4194304u);
    state.shutdown();
  }
  // 2 to the power 32, above the highest map size of 2147418112.
  write(dir_ / "host.conf", "record map bytes = 4294967296\n");
  HostState refused(HostOptions{dir_, {}, {}});
  auto started = refused.start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("\"record map bytes\" is a number of bytes"),
            std::string::npos)
      << started.error().message;
}

using Receiving = TempDir;

// Follows a receiver through its three ends: dropped, committed and withdrawn.
TEST_F(Receiving, TargetChangesOnlyOnCommit) {
  fs::path target = dir_ / "doc.txt";
  write(target, "old");
  {
    auto r = FileReceiver::create(target);
    ASSERT_TRUE(r);
    ASSERT_TRUE((*r)->write("new content", 11));
    EXPECT_EQ(read(target), "old");
    // dropped without commit: the old file stays, no temporary file is left
  }
  EXPECT_EQ(read(target), "old");
  // The target is the single entry, so no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);

  auto r = FileReceiver::create(target);
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->write("new", 3));
  ASSERT_TRUE((*r)->commit());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);

  // Withdrawn (its target deleted meanwhile): the commit fails and brings nothing back.
  r = FileReceiver::create(target);
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->write("newer", 5));
  // Removed before the withdrawal; a commit that still went through would bring the file back, and
  // the folder would not be empty below.
  fs::remove(target);
  (*r)->withdraw();
  EXPECT_FALSE((*r)->commit());
  EXPECT_TRUE(fs::is_empty(dir_));

  EXPECT_FALSE(FileReceiver::create(dir_ / "missing" / "x"));
  EXPECT_FALSE(copy_file_safely(dir_ / "nothing", dir_ / "copy"));
  // A copy whose source is missing must not leave an empty target.
  EXPECT_FALSE(fs::exists(dir_ / "copy"));
}

// The received file keeps the mode of the one it replaces, and, where the file system has
// unnamed files, nothing of it is in the folder before the commit (a host that dies while
// receiving leaves nothing behind).
TEST_F(Receiving, KeepsTheReplacedFilesModeAndShowsNothingBeforeTheCommit) {
  fs::path target = dir_ / "private.txt";
  write(target, "old");
  // Readable by the owner alone; a replacement made with default permissions would open the
  // content to others.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  auto r = FileReceiver::create(target);
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->write("new", 3));
  // Finds out whether this file system supports unnamed files. Where it does not, the check of the
  // folder is skipped, since the receiver may then need a visible temporary file. The probe itself
  // has no name and is gone once closed.
  int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
  }
  ASSERT_TRUE((*r)->commit());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Many MiB in chunk-sized writes, past several points where the disk is asked to start
// writing, and over a FIFO (which must be replaced without being opened for reading).
TEST_F(Receiving, LargeFileOverAFifoKeepsEveryByte) {
  fs::path target = dir_ / "big.dat";
  // No one writes to the FIFO, so opening it for reading in the usual way would block the test for
  // ever.
  ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  std::string chunk(256 * 1024, '\0');
  std::string want;
  auto r = FileReceiver::create(target);
  ASSERT_TRUE(r);
  for (int i = 0; i < 100; ++i) {
    // j is a multiple of 4096, so the stored byte is i: every 4096th byte of a chunk carries the
    // chunk's number, and lost or swapped chunks show.
    for (std::size_t j = 0; j < chunk.size(); j += 4096) chunk[j] = static_cast<char>(i + j);
    // Each write is i bytes shorter than a full chunk, so later ones start at uneven offsets; the
    // whole comes to 26,214,400 - 4,950 = 26,209,450 bytes.
    ASSERT_TRUE((*r)->write(chunk.data(), chunk.size() - i));
    want.append(chunk, 0, chunk.size() - i);
  }
  ASSERT_TRUE((*r)->commit());
  EXPECT_TRUE(fs::is_regular_file(target));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both contents on a failure.
  EXPECT_TRUE(read(target) == want);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

TEST(ModuleLoader, NamesOfModulesAndRoutines) {
  // The module's name goes into the routine's name in upper case, and into the library's file name
  // as given.
  EXPECT_EQ(init_routine_name("korvex"), "_INIT__KORVEXMOD");
  EXPECT_EQ(module_path("korvex").filename(), "libkorvex.so");
  EXPECT_EQ(module_path("korvex").parent_path().filename(), "penwright");
  // A library that does not exist gives a false result, which the caller has to test.
  EXPECT_FALSE(LoadedLibrary::open("/nonexistent/libnothing.so"));
}

}  // namespace
}  // namespace pw::host
