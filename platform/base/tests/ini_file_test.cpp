// The INI files of the client programs: what is read, what a write changes and keeps, and
// what a write refuses.
#include "penwright/base/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace pw {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, removed with its contents even when an assertion ends the test
// early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() writes the final name over the X's, so it needs a string it may change.
    std::string pattern = (fs::temp_directory_path() / "base-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all() reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The cases include lines the parser makes nothing of, such as "=" and "[unclosed", and endings of
// both kinds: whatever is not understood must still come back.
TEST(IniFile, TextReadAndWrittenUnchangedIsTheSameBytes) {
  for (const char* text : {"", "\n", "no section, no line break", "[s]\r\nk=v\r\n", "[s]\nk=v",
                           "; c\n\n[a]\n x = 1 \n", "[ spaced ] trailing\nk==v\n[]\n=\n[unclosed\n",
                           "[s]\nk=v\n\n\n", "\r\n\r\n"}) {
    EXPECT_EQ(IniFile::parse(text).text(), text) << text;
  }
}

TEST(IniFile, NamesIgnoreLetterCaseAndValuesTheirBlanks) {
  IniFile ini = IniFile::parse(
      "top=unnamed\n[Extensions]\n TXT = gedit ^.txt \r\ntxt=second\n; doc=commented\n"
      "[extensions]\ndoc=in the second copy\n[ Spaced ]\nk = v\n");
  EXPECT_EQ(ini.get("EXTENSIONS", "txt"), "gedit ^.txt");  // the first key of the first section
  // "doc" stands in a comment and in the second [extensions] section; neither counts, because the
  // search ends with the first section of that name.
  EXPECT_EQ(ini.get("extensions", "doc"), std::nullopt);
  EXPECT_EQ(ini.get("spaced", "K"), "v");
  EXPECT_EQ(ini.get("Extensions", "top"), std::nullopt);  // nothing before the first section
  EXPECT_TRUE(ini.has_section("EXTENSIONS"));
  EXPECT_FALSE(ini.has_section("top"));
}

// One call of set(): the whole text before it, its three arguments, and the whole text expected
// after it, so that a change to any other line shows up.
struct WriteCase {
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST(IniFile, AWriteChangesOneLineAndKeepsEveryOther) {
  const WriteCase cases[] = {
      // The key keeps its spelling and blanks; only the value changes.
      {"; mine\n[Ext]\n  TXT = old ^.txt\r\ndoc=x\n", "ext", "txt", "new ^.txt",
       "; mine\n[Ext]\n  TXT = new ^.txt\r\ndoc=x\n"},
      // A new key goes before the blank lines that end its section.
      {"[a]\nk=1\n\n[b]\nk=2\n", "A", "n", "3", "[a]\nk=1\nn=3\n\n[b]\nk=2\n"},
      // A file without a last line break gets one before what is added.
      {"[a]\nk=1", "a", "n", "2", "[a]\nk=1\nn=2\n"},
      {"[a]", "b", "k", "v", "[a]\n[b]\nk=v\n"},
      // Added lines end as the file's lines do.
      {"[a]\r\nk=1\r\n", "Extensions", "txt", "ed ^.txt",
       "[a]\r\nk=1\r\n[Extensions]\r\ntxt=ed ^.txt\r\n"},
      {"", "s", "k", "", "[s]\nk=\n"},
      // Non-UTF-8 bytes and other lines stay as they were.
      {"\xff\xfe junk\n[s]\nk=\xe9t\xe9\n", "s", "k", "\xe9t\xe9!",
       "\xff\xfe junk\n[s]\nk=\xe9t\xe9!\n"},
  };
  for (const WriteCase& c : cases) {
    IniFile ini = IniFile::parse(c.before);
    ASSERT_TRUE(ini.set(c.section, c.key, c.value)) << c.before;
    EXPECT_EQ(ini.text(), c.after) << c.before;
    // Parsed afresh from the written text, since the value held in memory would not show a line
    // that reads back wrongly.
    EXPECT_EQ(IniFile::parse(ini.text()).get(c.section, c.key), c.value);
  }
}

TEST(IniFile, AWriteRefusesWhatALineCannotHold) {
  // These are std::string because one value holds a NUL, where a const char* would end and hide it
  // from the check.
  struct Refused {
    std::string section, key, value;
  };
  // The first case shows what a line break would do: the value would bring a header and a second
  // entry of its own into the file. The others break one rule each, in the value, the section or
  // the key.
  const Refused cases[] = {
      {"DEFAULT", "user", "alice\n[DEFAULT]\nhost=evil"},
      {"DEFAULT", "user", "alice\rhost=evil"},
      {"DEFAULT", "user", std::string("a\0b", 3)},
      {"DEF\nAULT", "user", "x"},
      {"DEFAULT", "us\ner", "x"},
      {"", "user", "x"},
      {"a]b", "user", "x"},
      {" DEFAULT", "user", "x"},
      {"DEFAULT", "", "x"},
      {"DEFAULT", "a=b", "x"},
      {"DEFAULT", "[DEFAULT]", "x"},
      {"DEFAULT", ";user", "x"},
      {"DEFAULT", "#user", "x"},
      {"DEFAULT", "user ", "x"},
  };
  const std::string before = "[DEFAULT]\nuser=old\n";
  for (const Refused& c : cases) {
    IniFile ini = IniFile::parse(before);
    auto set = ini.set(c.section, c.key, c.value);
    ASSERT_FALSE(set) << c.section << "/" << c.key;
    EXPECT_FALSE(set.error().message.empty());
    EXPECT_EQ(ini.text(), before) << "nothing written for " << c.section << "/" << c.key;
  }
}

// The first save makes both folder and file; the second replaces a file whose mode was changed in
// between.
TEST(IniFile, SavedByRenameWithTheOldFilesMode) {
  TempDir dir;
  fs::path file = dir.path() / "sub" / "win.ini";
  auto missing = IniFile::load(file);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text(), "");
  ASSERT_TRUE(missing->set("Extensions", "txt", "ed ^.txt"));
  ASSERT_TRUE(missing->save(file));  // the missing folder is made
  EXPECT_EQ(read_file(file), "[Extensions]\ntxt=ed ^.txt\n");

  ::chmod(file.c_str(), 0600);
  struct stat before {};
  ::stat(file.c_str(), &before);
  auto ini = IniFile::load(file);
  ASSERT_TRUE(ini);
  ASSERT_TRUE(ini->set("Extensions", "doc", "ed ^.doc"));
  ASSERT_TRUE(ini->save(file));
  struct stat after {};
  ::stat(file.c_str(), &after);
  // The temporary file is made while the old one still exists, so the two cannot share an inode
  // number. An equal number would mean the old file was written in place.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
  // A file with nothing to replace gets 0644, so 0600 here shows that the old mode was carried
  // over.
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left";
}

TEST(IniFile, AFileThatCannotBeReadIsAnError) {
  TempDir dir;
  // Opening a folder for reading succeeds, so it is the file type check in load() that must refuse
  // it.
  auto folder = IniFile::load(dir.path());
  // ASSERT and not EXPECT, because error() throws when the result holds a value.
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find(dir.path().string()), std::string::npos);
  fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No one writes to this FIFO, so an open that blocks would hang the test here.
  EXPECT_FALSE(IniFile::load(fifo)) << "refused, not waited on";
  // Root can read a file whatever its mode, so this case would fail for root.
  if (::geteuid() != 0) {
    fs::path locked = dir.path() / "locked.ini";
    write_file(locked, "[s]\nk=v\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_FALSE(IniFile::load(locked));
  }
  // A plain file where a folder is needed makes the write fail for every user, root included.
  write_file(dir.path() / "plain", "");
  auto unwritable = write_file_atomically(dir.path() / "plain" / "win.ini", "x", 0644);
  ASSERT_FALSE(unwritable);
  // The message must name the target the caller asked for.
  EXPECT_NE(unwritable.error().message.find("plain/win.ini"), std::string::npos);
}

}  // namespace
}  // namespace pw
