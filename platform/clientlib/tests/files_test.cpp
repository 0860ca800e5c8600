// The library's files: profiles, known hosts, tokens, and the two ends of a file transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download.h"
#include "host_trust.h"
#include "profiles.h"
#include "temp_dir.h"
#include "token_store.h"
#include "upload.h"

namespace pw::clientlib {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The permission bits without the file type. If stat() fails, the zeroed struct yields 0, which
// matches none of the modes expected below.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Profiles, MissingProfileHasTheDefaults) {
  TempDir dir;
  // The folder has no profiles.ini yet: that gives the defaults, not an error.
  auto p = ProfileStore(dir.path()).load("DEFAULT");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "DEFAULT");
  EXPECT_EQ(p->host, "127.0.0.1");
  EXPECT_EQ(p->port, kDefaultPort);
  EXPECT_EQ(p->user, "");
  EXPECT_TRUE(p->certificate.empty());
}

TEST(Profiles, SaveKeepsOtherProfilesCommentsAndKeys) {
  TempDir dir;
  write_file(
      dir / "profiles.ini",
      "; my hosts\n[work]\nhost = w.example\nport=5000\ncolour=blue\n\n[DEFAULT]\nuser=old\n");
  ProfileStore store(dir.path());
  Profile p;
  p.name = "default";  // sections match regardless of case
  p.host = "h.example";
  p.port = 4600;
  p.user = "alice";
  ASSERT_TRUE(store.save(p));

  auto work = store.load("work");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->host, "w.example");
  EXPECT_EQ(work->port, 5000);
  auto def = store.load("DEFAULT");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->host, "h.example");
  EXPECT_EQ(def->port, 4600);
  EXPECT_EQ(def->user, "alice");
  std::string text = read_file(dir / "profiles.ini");
  // The comment and the colour key were not part of the saved profile; they survive only if save()
  // edits the existing text instead of writing the file anew.
  EXPECT_NE(text.find("; my hosts"), std::string::npos);
  EXPECT_NE(text.find("colour=blue"), std::string::npos);
  EXPECT_TRUE(store.exists("WORK"));
  EXPECT_FALSE(store.exists("home"));
}

TEST(Profiles, AValueWithALineBreakIsRefusedAndTheFileKept) {
  TempDir dir;
  const std::string before = "[DEFAULT]\nhost=h.example\nuser=old\n";
  write_file(dir / "profiles.ini", before);
  Profile p;
  // Written out as it stands, this value would add a second [DEFAULT] section with a host of its
  // own.
  p.user = "alice\n[DEFAULT]\nhost=evil.example";
  auto saved = ProfileStore(dir.path()).save(p);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("line break"), std::string::npos);
  EXPECT_EQ(read_file(dir / "profiles.ini"), before);
}

TEST(Profiles, BadPortIsAnError) {
  TempDir dir;
  // Below the range, above it, trailing letters, and negative. 70000 cut to 16 bits would be 4464,
  // a port that looks valid, so the range has to be checked before any narrowing.
  for (const char* port : {"0", "70000", "12ab", "-1"}) {
    write_file(dir / "profiles.ini", std::string("[p]\nport=") + port + "\n");
    auto p = ProfileStore(dir.path()).load("p");
    ASSERT_FALSE(p) << port;
    EXPECT_NE(p.error().message.find("bad port"), std::string::npos);
  }
}

TEST(Tokens, OwnerOnlyFileThatRoundTrips) {
  TempDir dir;
  TokenStore tokens(dir.path());
  EXPECT_FALSE(tokens.load("DEFAULT"));
  ASSERT_TRUE(tokens.save("DEFAULT", {"alice", "00ff"}));
  EXPECT_EQ(mode_of(dir / "tokens/DEFAULT"), 0600u);
  EXPECT_EQ(mode_of(dir / "tokens"), 0700u);
  EXPECT_EQ(read_file(dir / "tokens/DEFAULT"), "alice\n00ff\n");
  auto t = tokens.load("DEFAULT");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->user, "alice");
  EXPECT_EQ(t->token, "00ff");
  // Saving over an existing file must keep the narrow mode as well as replace the token.
  ASSERT_TRUE(tokens.save("DEFAULT", {"alice", "abcd"}));
  EXPECT_EQ(mode_of(dir / "tokens/DEFAULT"), 0600u);
  tokens.remove("DEFAULT");
  EXPECT_FALSE(tokens.load("DEFAULT"));
}

TEST(Tokens, ProfileNamesNeverLeaveTheTokenFolder) {
  TempDir dir;
  TokenStore tokens(dir.path());
  // These become "%2E.%2Fevil", "a%2Fb", "%2E." and "%": no slash is left to make a subfolder, and
  // no name is a dot entry.
  for (const char* name : {"../evil", "a/b", "..", ""}) {
    std::filesystem::path file = tokens.file(name);
    EXPECT_EQ(file.parent_path(), dir / "tokens") << name;
    EXPECT_NE(file.filename(), "..");
    EXPECT_NE(file.filename(), ".");
  }
  // Escaping keeps the names apart. If the slash were merely replaced by an underscore, both
  // profiles would share one token file.
  EXPECT_NE(tokens.file("a/b"), tokens.file("a_b"));
}

TEST(KnownHosts, RememberedPerHostAndPort) {
  TempDir dir;
  KnownHosts hosts(dir.path());
  EXPECT_FALSE(hosts.lookup("localhost", 4573));
  ASSERT_TRUE(hosts.remember("localhost", 4573, "AA:BB"));
  ASSERT_TRUE(hosts.remember("localhost", 4574, "CC:DD"));
  EXPECT_EQ(hosts.lookup("localhost", 4573), "AA:BB");
  EXPECT_EQ(hosts.lookup("localhost", 4574), "CC:DD");
  // Hosts are matched by the name as given, not by the address it resolves to, so this one is
  // still unknown.
  EXPECT_FALSE(hosts.lookup("127.0.0.1", 4573));
  EXPECT_EQ(read_file(dir / "known_hosts"), "localhost:4573 AA:BB\nlocalhost:4574 CC:DD\n");
}

TEST(HostTrust, FirstUseAsksOnceThenPinsTheCertificate) {
  TempDir dir;
  KnownHosts hosts(dir.path());
  Profile profile;
  int asked = 0;
  std::string shown;
  TrustPrompt yes = [&](const Profile&, const std::string& fp) {
    ++asked;
    shown = fp;
    return true;
  };
  // Without a prompt an unknown host is refused, and so it is when the prompt says no. Neither may
  // leave a pin behind: the call with yes further down must still ask, which brings asked to 1.
  EXPECT_FALSE(check_host_certificate(profile, "cert one", hosts, nullptr));
  EXPECT_FALSE(check_host_certificate(profile, "cert one", hosts,
                                      [](const Profile&, const std::string&) { return false; }));
  ASSERT_TRUE(check_host_certificate(profile, "cert one", hosts, yes));
  EXPECT_EQ(shown, certificate_fingerprint("cert one"));
  // 32 groups of two digits and a separator, less the separator after the last: 95 characters.
  EXPECT_EQ(shown.size(), 32u * 3 - 1);
  // Now the remembered fingerprint decides, so the prompt is not called a second time.
  ASSERT_TRUE(check_host_certificate(profile, "cert one", hosts, yes));
  EXPECT_EQ(asked, 1);

  // The prompt would agree, but a changed certificate is refused without asking; asked is still 1
  // at the end.
  auto changed = check_host_certificate(profile, "cert two", hosts, yes);
  ASSERT_FALSE(changed);
  // Both fingerprints, and what to do: compare, and where the old one is to be removed from.
  EXPECT_EQ(changed.error().message,
            "The host's certificate has changed: expected " + certificate_fingerprint("cert one") +
                ", got " + certificate_fingerprint("cert two") +
                ".\nCompare the fingerprint it presented with the host's own certificate "
                "(tls/host.crt in its data directory). Only if that certificate was replaced on "
                "purpose, remove the line of 127.0.0.1:4573 from " +
                hosts.file().string() + " and connect again.");
  EXPECT_EQ(asked, 1);
}

TEST(HostTrust, UnreadableProfileCertificateRefuses) {
  TempDir dir;
  Profile profile;
  profile.certificate = dir / "missing.crt";
  auto r = check_host_certificate(profile, "x", KnownHosts(dir.path()), nullptr);
  ASSERT_FALSE(r);
  // With no prompt an unknown host would be refused anyway; the file's name in the message shows
  // that the refusal came from the unreadable certificate.
  EXPECT_NE(r.error().message.find("missing.crt"), std::string::npos);
  write_file(dir / "junk.crt", "not a certificate");
  profile.certificate = dir / "junk.crt";
  EXPECT_FALSE(check_host_certificate(profile, "x", KnownHosts(dir.path()), nullptr));
}

// Each test starts with a target that holds "old", so it shows whether a download replaced it or
// left it alone.
class Download : public ::testing::Test {
 protected:
  void SetUp() override { write_file(target(), "old"); }
  std::filesystem::path target() const { return dir / "doc.txt"; }
  TempDir dir;
};

TEST_F(Download, ReplacesTheTargetOnlyWhenComplete) {
  auto d = FileDownload::open(target(), 6);
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->write("new "));
  // Four of six bytes are written, and the target must still have its old content.
  EXPECT_EQ(read_file(target()), "old");
  // Where the file system has unnamed files, nothing of it shows before the end: a program
  // killed meanwhile leaves nothing behind.
  int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.txt"});
  }
  ASSERT_TRUE((*d)->write("ok"));
  ASSERT_TRUE((*d)->finish(6));
  EXPECT_EQ(read_file(target()), "new ok");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.txt"});
}

TEST_F(Download, ShortLongOrMiscountedFilesLeaveTheOldOne) {
  struct Case {
    std::uint64_t announced;
    std::string data;
    std::uint64_t total;
  };
  // In turn: three of six announced bytes arrive; all six arrive but the final total says five;
  // the three announced bytes arrive but the final total says four.
  const Case cases[] = {{6, "abc", 6}, {6, "abcdef", 5}, {3, "abc", 4}};
  for (const Case& c : cases) {
    auto d = FileDownload::open(target(), c.announced);
    ASSERT_TRUE(d);
    ASSERT_TRUE((*d)->write(c.data));
    EXPECT_FALSE((*d)->finish(c.total));
    // Destroys the download itself, so that its clean-up has run before the folder is listed.
    d->reset();
    EXPECT_EQ(read_file(target()), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.txt"});
  }
  auto d = FileDownload::open(target(), 2);
  ASSERT_TRUE(d);
  // Going past the announced size fails at the write already, without waiting for finish().
  EXPECT_FALSE((*d)->write("abc"));
}

TEST_F(Download, DroppedDownloadLeavesNothing) {
  {
    // The inner scope destroys the download without finish(), as when a transfer is given up
    // halfway.
    auto d = FileDownload::open(target(), 10);
    ASSERT_TRUE(d);
    ASSERT_TRUE((*d)->write("12345"));
  }
  EXPECT_EQ(read_file(target()), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.txt"});
}

// Many MiB in chunk-sized writes, past several points where the disk is asked to start
// writing, and over a FIFO (which must be replaced without being opened for reading).
TEST_F(Download, LargeFileOverAFifoKeepsEveryByte) {
  std::filesystem::path fifo = dir / "big.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string chunk(256 * 1024, '\0');
  std::string want;
  for (int i = 0; i < 100; ++i) {
    // Marks the start of every 4096-byte block. As 4096 is a multiple of 256, the cast leaves just
    // i, so each chunk has its own mark and a swapped or repeated one shows.
    for (std::size_t j = 0; j < chunk.size(); j += 4096) chunk[j] = static_cast<char>(i + j);
    // Chunk i is i bytes short, so the marks drift against the write boundaries. The total is 100
    // * 262144 - 4950 = 26209450 bytes, which makes the last write a partial one of 257194.
    want.append(chunk, 0, chunk.size() - i);
  }
  auto d = FileDownload::open(fifo, want.size());
  ASSERT_TRUE(d);
  for (std::size_t at = 0; at < want.size(); at += chunk.size())
    ASSERT_TRUE((*d)->write(std::string_view(want).substr(at, chunk.size())));
  ASSERT_TRUE((*d)->finish(want.size()));
  EXPECT_TRUE(std::filesystem::is_regular_file(fifo));
  // Compared inside EXPECT_TRUE so that a failure does not print some 25 MiB twice.
  EXPECT_TRUE(read_file(fifo) == want);
}

// Part files of the same target that a killed program left are removed by the next fetch;
// one that a fetch under way holds locked, and those of other targets, stay.
TEST_F(Download, StalePartFilesOfTheTargetGoAtTheNextFetch) {
  // The first two are stale parts of doc.txt. The third has the same form but gets locked below,
  // the fourth belongs to another target, and the last has seven characters after the dash instead
  // of six, so it does not count as a part file.
  for (const char* name : {".doc.txt.part-aB3xYz", ".doc.txt.part-000000", ".doc.txt.part-held00",
                           ".other.txt.part-aB3xYz", ".doc.txt.part-toolong"})
    write_file(dir / name, "left over");
  int held = ::open((dir / ".doc.txt.part-held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock() locks belong to the open file description, so this one also holds against a descriptor
  // that the download opens in this same process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto d = FileDownload::open(target(), 3);
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->write("new"));
  ASSERT_TRUE((*d)->finish(3));
  ::close(held);
  EXPECT_EQ(read_file(target()), "new");
  // The two stale parts are gone; the other three are untouched beside the finished file.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".doc.txt.part-held00", ".doc.txt.part-toolong",
                                                   ".other.txt.part-aB3xYz", "doc.txt"}));
}

TEST_F(Download, TargetsThatCannotBeWritten) {
  // A missing parent folder, a target that is itself a folder, and an empty path: each fails at
  // open(), before any data is taken.
  EXPECT_FALSE(FileDownload::open(dir / "no-such-folder" / "x", 1));
  EXPECT_FALSE(FileDownload::open(dir.path(), 1));
  EXPECT_FALSE(FileDownload::open("", 1));
}

TEST(Upload, ChunksOfTheAnnouncedSize) {
  TempDir dir;
  write_file(dir / "up.bin", std::string(10, 'x'));
  auto u = FileUpload::open(dir / "up.bin");
  ASSERT_TRUE(u);
  EXPECT_EQ((*u)->size(), 10u);
  EXPECT_EQ((*u)->next_chunk(4)->size(), 4u);
  EXPECT_EQ((*u)->next_chunk(4)->size(), 4u);
  // Ten bytes in pieces of at most four: 4, 4, then the 2 that are left.
  EXPECT_EQ((*u)->next_chunk(4)->size(), 2u);
  EXPECT_TRUE((*u)->complete());
  // Reading on after the end gives an empty chunk, not an error.
  EXPECT_EQ((*u)->next_chunk(4)->size(), 0u);
}

TEST(Upload, FileThatShrinksFails) {
  TempDir dir;
  write_file(dir / "up.bin", std::string(10, 'x'));
  auto u = FileUpload::open(dir / "up.bin");
  ASSERT_TRUE(u);
  ::truncate((dir / "up.bin").c_str(), 3);
  // The size was fixed at 10, so this asks for 8 bytes, gets 3 and then meets the end of the file,
  // which is an error rather than a short chunk.
  EXPECT_FALSE((*u)->next_chunk(8));
  EXPECT_FALSE(FileUpload::open(dir / "missing"));
  // A folder can be opened read-only, so it is the check for a regular file that refuses it; the
  // missing file fails at open() itself.
  EXPECT_FALSE(FileUpload::open(dir.path()));
}

}  // namespace
}  // namespace pw::clientlib
