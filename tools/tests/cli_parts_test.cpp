// The parts of penwright-cli whose faults the end-to-end script cannot see: what the bar
// draws on a terminal, how the user information record is read, and how a profile file is
// read and overridden.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/profile_file.h"
#include "cli/progress_bar.h"
#include "cli/shown_text.h"
#include "cli/user_info.h"

namespace pw::cli {
namespace {

namespace fs = std::filesystem;

TEST(ProgressBar, DrawsTheShareDoneAndTheSizes) {
  struct Case {
    std::uint64_t done, total;
    const char* line;
  };
  const Case cases[] = {
      {0, 10, "[          ]   0%  0 B of 10 B"},
      {5, 10, "[#####     ]  50%  5 B of 10 B"},
      {0, 0, "[##########] 100%  0 B of 0 B"},  // an empty file is done at once
      {12, 10, "[##########] 100%  12 B of 10 B"},
      {1023, 5 << 20, "[          ]   0%  1023 B of 5.0 MiB"},
      {1536, 3072, "[#####     ]  50%  1.5 KiB of 3.0 KiB"},
      {std::uint64_t{3} << 30, std::uint64_t{3} << 30, "[##########] 100%  3.0 GiB of 3.0 GiB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_line(c.done, c.total, 10), c.line) << c.done << " of " << c.total;
}

// What a host sends is shown on a terminal with every control character but TAB escaped, so
// that it cannot move the cursor, clear the screen or draw a prompt; text that is UTF-8 and
// no control shows as it is.
TEST(ShownText, ControlCharactersOnATerminalAreShownEscaped) {
  struct Case {
    std::string host_text, shown;
  } cases[] = {
      {"plain text\twith a tab", "plain text\twith a tab"},
      {"line one\r\nPassword for alice: ", "line one\\r\\nPassword for alice: "},
      {"\x1b[2J\x1b]0;title\x07", "\\e[2J\\e]0;title\\x07"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J"},
      {"lone \x9b and cut \xe2\x82", "lone \\x9b and cut \\xe2\\x82"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80",
       "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(for_terminal(c.host_text), c.shown) << c.shown;
}

// A listing line is "TAG<TAB>TEXT" whatever the entry holds; printf %b reads a field back.
TEST(ShownText, ListFieldsKeepToOneLineAndReadBack) {
  EXPECT_EQ(list_field("First\tG1\tD1\tC:\\DOCS\\temp.txt"),
            "First\\tG1\\tD1\\tC:\\\\DOCS\\\\temp.txt");
  EXPECT_EQ(list_field("two\r\nlines"), "two\\r\\nlines");
  EXPECT_EQ(list_field("\x1b[2J"), "\x1b[2J") << "left to the terminal's escaping";
}

TEST(UserInfo, ReadsTheIdAndOnlyBitZeroOfTheFlags) {
  UserInfoRecord record{};
  std::memcpy(record.userid, "sysop", 5);
  record.flags = 0x0001;
  EXPECT_EQ(whoami_line(record), "sysop\tadministrator");
  record.flags = 0xFFFE;  // every other flag, and the high byte
  EXPECT_EQ(whoami_line(record), "sysop\tuser");

  // An id that fills the field has no terminator: the read must stop at the field's end.
  UserInfoRecord full{};
  std::memset(full.userid, 'a', sizeof full.userid);
  full.text_29[0] = 'X';
  EXPECT_EQ(user_id(full), std::string(29, 'a'));
}

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cli_profiles_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) { std::ofstream(dir_ / "profiles.ini") << text; }

  fs::path dir_;
};

TEST_F(ProfileFile, CommandLineOptionsOverrideSingleValues) {
  write(
      "; written by hand\n[Default]\nHost = example.org\nport=4600\nuser=alice\n"
      "certificate=/etc/host.crt\n[other]\nport=1\n");
  Options options;
  options.command = "whoami";
  options.port = 4700;
  auto profile = resolve_profile(options, dir_);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name, "DEFAULT");
  EXPECT_EQ(profile->host, "example.org");  // section and key names regardless of case
  EXPECT_EQ(profile->port, 4700);
  EXPECT_EQ(profile->user, "alice");
  EXPECT_EQ(profile->certificate, "/etc/host.crt");
}

TEST_F(ProfileFile, ANamedProfileMustExistExceptForALogin) {
  write("[DEFAULT]\nuser=alice\n");
  Options options;
  options.command = "whoami";
  options.profile = "work";
  auto missing = resolve_profile(options, dir_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no profile work"), std::string::npos);

  options.command = "login";
  auto fresh = resolve_profile(options, dir_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->name, "work");
  EXPECT_EQ(fresh->user, "");  // nothing of DEFAULT leaks into another profile
  EXPECT_EQ(fresh->port, clientlib::kDefaultPort);
}

TEST_F(ProfileFile, ABadPortIsAnErrorNotADefault) {
  write("[DEFAULT]\nport=45x\n");
  auto profile = resolve_profile(Options{.command = "whoami"}, dir_);
  ASSERT_FALSE(profile);
  EXPECT_NE(profile.error().message.find("bad port: 45x"), std::string::npos);
}

}  // namespace
}  // namespace pw::cli
