// The connection layer on a fake library: registration, the two per-user records, the
// request forms, and the callback control's delivery into the event loop.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <thread>

#include "fake_library.h"
#include "session/hostcallback.h"
#include "session/session.h"

using namespace korve;
using korve::testing::FakeLibrary;

namespace {

// The record starts zeroed and at most one byte less than the field is copied, so the user id made
// here always ends in a zero. A test that needs a full field has to overwrite the bytes itself.
std::string UserInfoBytes(const char* user, std::uint16_t flags) {
  UserInfoRecord record{};
  std::strncpy(record.userid, user, sizeof record.userid - 1);
  record.flags = flags;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The editor goes through SetDefaultEditorText, so its padding is the same as in a record the
// session fills, and the two can be compared byte for byte.
std::string SettingsBytes(const std::string& editor, std::int16_t warn) {
  SettingsRecord record{};
  SetDefaultEditorText(record, editor);
  record.WarnDefault = warn;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace

// Qt Test runs the slots in the order of their declaration. The class has no members, so what one
// test could leave to the next is process-wide state, above all the current directory, which
// registration changes.
class SessionTest : public QObject {
  Q_OBJECT

 private slots:
  void registration_needs_a_home_folder();
  void registration_enters_the_application_folder();
  void administrator_is_bit_0_of_the_flags_word();
  void failed_user_information_read_leaves_zeros();
  void settings_fall_back_to_the_defaults();
  void settings_editor_is_cut_padded_and_trimmed();
  void requests_use_the_callback_and_the_listing_limit();
  void events_from_the_library_thread_arrive_on_the_gui_thread();
  void a_nested_event_loop_does_not_deliver_inside_a_delivery();
  void events_that_keep_coming_leave_the_event_loop_its_turns();
};

void SessionTest::registration_needs_a_home_folder() {
  FakeLibrary library;
  // The fake is given no home folder here, so registration has to give up with 0 before it reaches
  // the library's regapp.
  Session session(library);
  QCOMPARE(session.RegisterClient(kApplicationName, 7), 0);
  QVERIFY(std::find(library.calls.begin(), library.calls.end(), "regapp KORVEX") ==
          library.calls.end());
}

void SessionTest::registration_enters_the_application_folder() {
  QTemporaryDir home;
  QVERIFY(QDir(home.path()).mkpath("KORVEX"));
  // Registration changes the current directory of the whole process, so it is kept here and put
  // back at the end, before the temporary folder is removed.
  const QString before = QDir::currentPath();
  FakeLibrary library;
  library.home = home.path().toStdString();
  library.regapp_result = 5;
  Session session(library);
  QCOMPARE(session.RegisterClient(kApplicationName, 7), 5);
  // The system reports the current directory with symbolic links resolved, so the expected path is
  // made canonical too. Without that the test would fail wherever the temporary folder lies behind
  // a link.
  QCOMPARE(QDir::currentPath(), QDir(home.path() + "/KORVEX").canonicalPath());
  QCOMPARE(library.calls.back(), std::string("regapp KORVEX"));
  QDir::setCurrent(before);
}

void SessionTest::administrator_is_bit_0_of_the_flags_word() {
  FakeLibrary library;
  library.connected = true;
  Session session(library);
  // 0x0002 would pass a mere test for non-zero, and 0x0100 would pass if the two bytes of the word
  // were swapped. Both must give false, while 0xFFFF shows that the other bits do not matter.
  const std::pair<std::uint16_t, bool> cases[] = {
      {0x0001, true}, {0xFFFF, true}, {0x0002, false}, {0x0100, false}};
  for (auto [flags, admin] : cases) {
    library.records["su:userinfo"] = UserInfoBytes("Sysop", flags);
    QVERIFY(session.ReadUserInfo());
    QCOMPARE(session.IsAdministrator(), admin);
    QCOMPARE(UserId(session.UserInfo()), std::string("Sysop"));
  }
}

void SessionTest::failed_user_information_read_leaves_zeros() {
  FakeLibrary library;
  library.connected = true;
  library.records["su:userinfo"] = UserInfoBytes("Sysop", 1);
  Session session(library);
  QVERIFY(session.ReadUserInfo());
  // The first read made the user an administrator. Without its record the second read must fail
  // and also clear what the first one left, or the old rights and user id would live on.
  library.records.erase("su:userinfo");
  QVERIFY(!session.ReadUserInfo());
  QVERIFY(!session.IsAdministrator());
  QCOMPARE(UserId(session.UserInfo()), std::string());
  // A user id that fills its field has no terminator.
  library.records["su:userinfo"] = UserInfoBytes("", 0);
  // This writes from byte 0 of the record and so relies on the user id being its first member. All
  // 29 bytes are set, and UserId has to stop at the end of the field by itself.
  std::memset(library.records["su:userinfo"].data(), 'u', 29);
  QVERIFY(session.ReadUserInfo());
  QCOMPARE(UserId(session.UserInfo()), std::string(29, 'u'));
}

void SessionTest::settings_fall_back_to_the_defaults() {
  FakeLibrary library;
  library.connected = true;
  Session session(library);
  // Both values differ from the defaults, NOTEPAD.EXE and -1, so a load that ignored the record
  // would be noticed.
  library.records["saul:config"] = SettingsBytes("vim", 0);
  session.LoadSettings();
  QCOMPARE(DefaultEditorText(session.Settings()), std::string("vim"));
  QCOMPARE(session.Settings().WarnDefault, 0);

  // The session still holds vim and 0 from the first load. A load that finds no record must
  // replace them with the defaults, not keep them.
  library.records.erase("saul:config");
  session.LoadSettings();
  QCOMPARE(DefaultEditorText(session.Settings()), std::string("NOTEPAD.EXE"));
  QCOMPARE(session.Settings().WarnDefault, -1);
  // Loading never writes the defaults back.
  QVERIFY(library.written.empty());

  session.SaveSettings();
  QCOMPARE(library.written["saul:config"].size(), sizeof(SettingsRecord));
  QCOMPARE(library.written["saul:config"], SettingsBytes("NOTEPAD.EXE", -1));
}

void SessionTest::settings_editor_is_cut_padded_and_trimmed() {
  SettingsRecord record{};
  SetDefaultEditorText(record, "gedit --new-window");
  // The text has 18 characters, so bytes 18 and 19 are already padding. Byte 119, the last of the
  // 120, shows that the spaces run to the end of the field.
  QCOMPARE(std::string(record.DefaultEditor, 20), std::string("gedit --new-window  "));
  QCOMPARE(record.DefaultEditor[119], ' ');
  QCOMPARE(DefaultEditorText(record), std::string("gedit --new-window"));

  SetDefaultEditorText(record, std::string(130, 'x'));
  QCOMPARE(DefaultEditorText(record), std::string(120, 'x'));

  // 119 bytes and a two-byte letter: the letter does not fit and is not split.
  SetDefaultEditorText(record, std::string(119, 'x') + "\xc3\xa9");
  // 119 + 2 is 121, one byte too many. A plain cut at 120 would keep half of the letter; instead
  // byte 119 becomes a space, which reading trims.
  QCOMPARE(DefaultEditorText(record), std::string(119, 'x'));

  // A record another client ended with a zero reads up to the zero.
  std::memset(record.DefaultEditor, 0, sizeof record.DefaultEditor);
  // The seven bytes are two spaces, the name and one space, with zeros behind them, so reading
  // must stop at the zero and then trim both ends.
  std::memcpy(record.DefaultEditor, "  kate ", 7);
  QCOMPARE(DefaultEditorText(record), std::string("kate"));
}

void SessionTest::requests_use_the_callback_and_the_listing_limit() {
  QTemporaryDir home;
  FakeLibrary library;
  library.home = home.path().toStdString();
  library.connected = true;
  Session session(library);
  const QString before = QDir::currentPath();
  QVERIFY(session.RegisterClient(kApplicationName, 42));
  // Registration may have moved the process into the temporary home, so the directory is put back
  // at once, before a later check can end the test.
  QDir::setCurrent(before);
  session.Listing("sa:grplst", "grplst");
  QCOMPARE(library.most_asked, 9999);
  QCOMPARE(library.callback_asked, pw::clientlib::CallbackHandle{42});
  // Cleared so that the next check cannot pass on the handle the listing left behind.
  library.callback_asked = 0;
  session.ReadAsync("sa:docinfo G D");
  QCOMPARE(library.callback_asked, pw::clientlib::CallbackHandle{42});
  QCOMPARE(session.Put("sa:addgroup", "G|T|"), std::string("OK"));
  QCOMPARE(library.written["sa:addgroup"], std::string("G|T|"));
  // The match ignores case, the part of the request before the colon and the words after the
  // packet's first one.
  QVERIFY(session.PacketAnswers("sa:doclist", "DOCLIST G1 D1"));
  QVERIFY(!session.PacketAnswers("sa:doclist", "docinfo"));
}

void SessionTest::events_from_the_library_thread_arrive_on_the_gui_thread() {
  FakeLibrary library;
  // Events stay queued until Deliver is called, which lets the test choose the thread that
  // delivers them.
  library.deliver_at_once = false;
  HostCallback callback(library);
  QStringList seen;
  QList<QThread*> threads;
  // A direct connection runs the handler on whatever thread emits Event, so the recorded thread is
  // the emitter's. A queued connection would move the call to the GUI thread and hide an emission
  // from the wrong one.
  connect(
      &callback, &HostCallback::Event, &callback,
      [&](const QString& name) {
        seen << name + ":" + QString::fromStdString(library.cbkrspv());
        threads << QThread::currentThread();
      },
      Qt::DirectConnection);
  QVERIFY(library.regapp("KORVEX", callback.handle()));
  library.Queue(1, pw::clientlib::kDynapakReceived, {"grplst A", "Alpha|A"});
  library.Queue(1, pw::clientlib::kNoMoreDynapaks, {"grplst", ""});
  std::thread io([&] {
    for (int i = 0; i < 50; ++i) library.Deliver();
  });
  io.join();
  // The library's thread has ended by now. The waiting macro runs the event loop, through which
  // the events reach this thread.
  QTRY_COMPARE(seen.size(), 2);
  QCOMPARE(seen, QStringList({"Dynapak received:Alpha|A", "No more dynapaks:"}));
  QCOMPARE(threads, QList<QThread*>({QThread::currentThread(), QThread::currentThread()}));
}

void SessionTest::a_nested_event_loop_does_not_deliver_inside_a_delivery() {
  FakeLibrary library;
  HostCallback callback(library);
  QVERIFY(library.regapp("KORVEX", callback.handle()));
  // The depth counts handlers that have begun and not returned. If the second event came inside
  // the first, the deepest value would be 2.
  int depth = 0, deepest = 0;
  QStringList seen;
  connect(
      &callback, &HostCallback::Event, &callback,
      [&](const QString&) {
        ++depth;
        deepest = std::max(deepest, depth);
        const std::string text = library.cbkrspv();
        seen << QString::fromStdString(text);
        if (text == "first") {
          // As a handler that shows a modal window would: the next event is queued and the
          // event loop runs before this delivery is over.
          library.Queue(1, pw::clientlib::kDynapakReceived, {"x", "second"});
          QCoreApplication::processEvents();
          QCoreApplication::processEvents();
        }
        --depth;
      },
      Qt::DirectConnection);
  library.Queue(1, pw::clientlib::kDynapakReceived, {"x", "first"});
  QTRY_COMPARE(seen.size(), 2);
  QCOMPARE(seen, QStringList({"first", "second"}));
  QCOMPARE(deepest, 1);
}

// A listing whose entries arrive as fast as they are taken: one delivery takes them for a
// while, and then lets the event loop paint and take input before it goes on.
void SessionTest::events_that_keep_coming_leave_the_event_loop_its_turns() {
  FakeLibrary library;
  HostCallback callback(library);
  QVERIFY(library.regapp("KORVEX", callback.handle()));
  // The stream ends by itself after this many, as a listing would, far more than one delivery's
  // turn can take.
  constexpr int kStream = 1'000'000;
  // -1 means that the timer below has not run yet.
  int delivered = 0, delivered_when_the_loop_ran = -1;
  connect(
      &callback, &HostCallback::Event, &callback,
      [&](const QString&) {
        // Each delivery queues the next one, so the queue does not run dry by itself. Once the
        // timer has run, no more are added and the stream ends early.
        if (++delivered < kStream && delivered_when_the_loop_ran < 0)
          library.Queue(1, pw::clientlib::kDynapakReceived, {});
      },
      Qt::DirectConnection);
  // The timer can fire only when the event loop gets a turn, and it notes how many events had been
  // taken by then. Had one delivery taken the whole stream, that would be 1,000,000.
  QTimer::singleShot(0, &callback, [&] { delivered_when_the_loop_ran = delivered; });
  library.Queue(1, pw::clientlib::kDynapakReceived, {});
  QTRY_VERIFY(delivered_when_the_loop_ran >= 0);
  QVERIFY2(delivered_when_the_loop_ran < kStream, "the event loop waited for the whole stream");
  QTRY_COMPARE(library.Queued(), std::size_t{0});
}

// This main makes a QCoreApplication, which gives the tests an event loop without needing a
// display.
QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
