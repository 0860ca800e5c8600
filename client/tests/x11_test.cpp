// The client on a real X server (Xvfb, with and without a window manager; see on-xvfb): what
// the offscreen platform cannot show. The captions the desktop shows (_NET_WM_NAME), the About
// window's pixels over the main window, the keys a person presses (xdotool, through the X
// server) reaching the trust question's default button and the group list, the help window's
// place, the list painted while it fills, and the program itself ending at once, or saying why
// when its session was lost.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "common/exchange.h"
#include "common/help.h"
#include "common/listentry.h"
#include "common/text.h"
#include "gui_support.h"
#include "test_host.h"
#include "windows/formabout.h"
#include "windows/formaddeditdocument.h"
#include "windows/formaddeditgroup.h"
#include "windows/formaddedituser.h"
#include "windows/formhelp.h"
#include "windows/formlogin.h"
#include "windows/formmain.h"
#include "windows/gcsmsgbx.h"

using namespace korve;
using namespace korve::testing;

namespace {

constexpr int kWait = 20000;
constexpr int kFillSize = 6000;

// The caption the X server holds for a window, as a window manager reads it.
QString NetWmName(const QWidget* window) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window->winId()), "_NET_WM_NAME"});
  if (!xprop.waitForFinished(10000)) return {};
  const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
  const qsizetype open = line.indexOf("= \"");
  if (open < 0 || !line.endsWith('"')) return {};
  return line.mid(open + 3, line.size() - open - 4).replace("\\\"", "\"");
}

bool CaptionIs(const QWidget* window, const QString& caption) {
  return QTest::qWaitFor([&] { return NetWmName(window) == caption; }, 5000);
}

// Keys typed at the X server, as a keyboard would: they go to the window that has the focus.
bool TypeKeys(const QStringList& keys) {
  QProcess xdotool;
  xdotool.start("xdotool", QStringList{"key", "--clearmodifiers"} + keys);
  return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

bool Activate(QWidget* window) {
  window->raise();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window, 5000);
}

// The pixels the X server shows where `window` is.
QImage OnScreen(const QWidget* window) {
  const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
  return window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

double BlackShare(const QImage& image) {
  if (image.isNull() || image.width() * image.height() == 0) return 1.0;
  qint64 black = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == 0) ++black;
  return double(black) / (double(image.width()) * image.height());
}

struct Client {
  std::unique_ptr<pw::clientlib::ClientLibrary> library;
  std::unique_ptr<formMain> window;
  QListWidget* Groups() const { return Child<QListWidget>(window.get(), "lstGroups"); }
  QListWidget* Documents() const { return Child<QListWidget>(window.get(), "lstDocuments"); }
};

Client Start(const TestHost& host, const QString& client) {
  Client c;
  c.library = pw::clientlib::make_library(host.ClientSettings(client));
  c.window = std::make_unique<formMain>(*c.library);
  if (c.window->Load()) c.window->show();
  return c;
}

}  // namespace

class X11Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void captions_are_exactly_their_own();
  void about_is_painted_in_the_main_windows_colours();
  void enter_at_the_trust_question_does_not_trust();
  void first_down_key_chooses_the_first_group();
  void help_opens_beside_the_main_window();
  void documents_are_painted_while_they_arrive();
  void program_ends_at_once_or_says_why_its_session_was_lost();

 private:
  std::unique_ptr<TestHost> host_;
};

void X11Test::initTestCase() {
  QVERIFY2(QGuiApplication::platformName() == "xcb", qPrintable(QGuiApplication::platformName()));
  host_ = std::make_unique<TestHost>();
  QVERIFY(host_->AddUser("sysop", "sysop-pw", true));
  QVERIFY(host_->Put("sysop", "sa:addgroup", "PLANS|Project plans|"));
  QVERIFY(host_->Put("sysop", "sa:addgroup", "MINUTES|Meeting minutes|"));
  QVERIFY(host_->Put("sysop", "sa:addgroup", "BIG|Big group|"));
  QVERIFY(host_->Put("sysop", "sa:adddoc",
                     "PLANS\tROADMAP\tRoadmap 2027\tWhat we build next\tplan\tC:\\R.TXT"));
  QVERIFY(host_->Serve());
  QVERIFY(host_->StoreToken("sysop", "sysop", "sysop-pw"));
  auto sysop = host_->Connect("sysop");
  QVERIFY(sysop);
  for (int i = 0; i < kFillSize; ++i) {
    const QString id = QString("D%1").arg(i, 4, 10, QChar('0'));
    const std::string data =
        ("BIG\t" + id + "\tEntry " + id + "\tbulk\t\tC:\\BIG\\" + id + ".TXT").toStdString();
    QCOMPARE(sysop->swrtdpkv("sa:adddoc", -1, data.c_str()), std::string("OK"));
  }
  sysop->freeup();
}

void X11Test::captions_are_exactly_their_own() {
  Client c = Start(*host_, "sysop");
  QVERIFY(c.window->isVisible());
  QVERIFY(CaptionIs(c.window.get(), "Penwright"));

  QStringList wrong;
  auto expect = [&wrong](QWidget* window, const QString& caption) {
    if (!QTest::qWaitForWindowExposed(window) || !CaptionIs(window, caption))
      wrong << caption + " shown as \"" + NetWmName(window) + "\"";
  };
  AnswerModal("formAbout", [&](QWidget* about) {
    expect(about, "About Penwright");
    Child<QPushButton>(about, "btnClose")->click();
  });
  Child<QPushButton>(c.window.get(), "btnAbout")->click();

  for (const auto& [title, caption] : {std::pair<QString, QString>{"Error", "Error"},
                                       {"Unable to Start", "Unable to Start"},
                                       {"", "Penwright"}}) {
    AnswerModal("gcsmsgbx", [&, caption = caption](QWidget* box) {
      expect(box, caption);
      Child<QPushButton>(box, "okbut")->click();
    });
    MsgBox("A message.", 16, title);
  }

  pw::clientlib::LoginQuestion question;
  question.profile.user = "sysop";
  formLogin login(question, c.window.get());
  login.show();
  expect(&login, "Log On to Penwright");
  login.close();

  formConnecting connecting(c.window.get());
  connecting.SetPlace("127.0.0.1:1");
  connecting.show();
  expect(&connecting, "Connecting to Penwright");
  connecting.hide();

  // The administrator's windows.
  DialogExchange() = "PLANS";
  formAddEditDocument document(c.window.get());
  document.show();
  expect(&document, "Add / Edit a Document");
  document.hide();
  DialogExchange() = "PLANS|Project plans|alice\t";
  formAddEditGroup group(c.window.get());
  group.show();
  expect(&group, "Add / Edit a Group");
  formAddEditUser user({}, &group);
  user.show();
  expect(&user, "Add / Edit a User");
  user.hide();
  group.hide();

  QTest::mouseClick(Child<QPushButton>(c.window.get(), "btnHelp"), Qt::LeftButton);
  QVERIFY(formHelp::Current());
  expect(formHelp::Current(), "Penwright Help");
  formHelp::Current()->close();
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
}

void X11Test::about_is_painted_in_the_main_windows_colours() {
  Client c = Start(*host_, "sysop");
  QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
  QVERIFY(Activate(c.window.get()));
  double black = 1.0;
  QColor background;
  QString version;
  bool same_font = false;
  AnswerModal("formAbout", [&](QWidget* about) {
    (void)QTest::qWaitForWindowExposed(about);
    // Painted as soon as it is shown: nothing moves it here.
    (void)QTest::qWaitFor([&] { return BlackShare(OnScreen(about)) < 0.05; }, 3000);
    const QImage shown = OnScreen(about);
    black = BlackShare(shown);
    background = shown.pixelColor(3, 3);
    version = Child<QLabel>(about, "lblVersion")->text();
    same_font = about->font() == c.window->font();
    Child<QPushButton>(about, "btnClose")->click();
  });
  QTest::mouseClick(Child<QPushButton>(c.window.get(), "btnAbout"), Qt::LeftButton);
  QVERIFY2(black < 0.05, qPrintable(QString("%1% black").arg(black * 100)));
  QCOMPARE(background, c.window->palette().color(QPalette::Window));
  QCOMPARE(version, QString("Version %1").arg(PENWRIGHT_VERSION));
  QVERIFY(same_font);
}

void X11Test::enter_at_the_trust_question_does_not_trust() {
  pw::clientlib::Profile profile;
  const std::string fingerprint =
      "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
      "67:89";
  bool typed = false, no_has_focus = false;
  AnswerModal("gcsmsgbx", [&](QWidget* box) {
    if (!Activate(box)) return;
    no_has_focus = Child<QPushButton>(box, "nobut")->hasFocus();
    typed = TypeKeys({"Return"});
  });
  const int answer = MsgBox(TrustQuestion(profile, fingerprint), 36 + 256, "Unknown Host");
  QVERIFY(typed);
  QVERIFY(no_has_focus);
  QCOMPARE(answer, int(kMsgNo));
}

void X11Test::first_down_key_chooses_the_first_group() {
  Client c = Start(*host_, "sysop");
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 3, kWait);
  QVERIFY(Activate(c.window.get()));
  QTRY_VERIFY(c.Groups()->hasFocus());
  // Nothing is shown as chosen before the person chooses.
  QVERIFY(c.Groups()->selectedItems().isEmpty());
  // The mark that the focus leaves on the first entry is taken back once the focus is given.
  QTRY_VERIFY(!c.Groups()->currentIndex().isValid() ||
              c.Groups()->selectionModel()->isSelected(c.Groups()->currentIndex()));
  QVERIFY(TypeKeys({"Down"}));
  QTRY_COMPARE(c.Groups()->selectedItems().size(), 1);
  QCOMPARE(c.Groups()->currentRow(), 0);
  QCOMPARE(Item(EntryText(c.Groups()->currentItem()), 1), QString("BIG"));
}

void X11Test::help_opens_beside_the_main_window() {
  Client c = Start(*host_, "sysop");
  QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
  QTest::mouseClick(Child<QPushButton>(c.window.get(), "btnHelp"), Qt::LeftButton);
  formHelp* help = formHelp::Current();
  QVERIFY(help);
  QVERIFY(QTest::qWaitForWindowExposed(help));
  QTRY_VERIFY2(!help->frameGeometry().intersects(c.window->frameGeometry()),
               qPrintable(QString("help at %1,%2, main window at %3,%4 %5x%6")
                              .arg(help->frameGeometry().x())
                              .arg(help->frameGeometry().y())
                              .arg(c.window->frameGeometry().x())
                              .arg(c.window->frameGeometry().y())
                              .arg(c.window->frameGeometry().width())
                              .arg(c.window->frameGeometry().height())));
  QVERIFY(help->screen()->availableGeometry().contains(help->frameGeometry()));
  help->close();
}

// Entries show as they arrive: from the choice of the group until the list is full, the list
// is painted again and again, never blank for long, however fast it fills.
void X11Test::documents_are_painted_while_they_arrive() {
  Client c = Start(*host_, "sysop");
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 3, kWait);
  QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
  ListPaints paints(c.Documents());
  for (int row = 0; row < c.Groups()->count(); ++row)
    if (Item(EntryText(c.Groups()->item(row)), 1) == "BIG") c.Groups()->setCurrentRow(row);
  // The program's own kind of event loop, which runs until the listing has ended.
  QEventLoop loop;
  QTimer done;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&done, &QTimer::timeout, &loop, [&] {
    if (c.window->DocumentListingHandle() == kNoRequest || clock.elapsed() > kWait) loop.quit();
  });
  done.start(50);
  loop.exec();
  QCOMPARE(c.window->DocumentListingHandle(), kNoRequest);
  QCOMPARE(c.Documents()->count(), kFillSize);
  QTRY_VERIFY(paints.Showed(kFillSize));
  const qint64 longest = paints.LongestGapUntil(kFillSize);
  QVERIFY2(longest <= 100, qPrintable(QString("%1 ms without a paint").arg(longest)));
}

// korve001 itself, with the configuration a person would have.
void X11Test::program_ends_at_once_or_says_why_its_session_was_lost() {
  TestHost host;
  QVERIFY(host.AddUser("sysop", "pw", true));
  QVERIFY(host.Serve());
  QVERIFY(host.StoreToken("program", "sysop", "pw"));
  QTemporaryDir xdg;
  QVERIFY(QDir().mkpath(xdg.path() + "/data"));
  QVERIFY(QFile::link(QString::fromStdString(host.ClientSettings("program").config_dir.string()),
                      xdg.path() + "/penwright"));
  auto start = [&](QProcess& program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", xdg.path());
    env.insert("XDG_DATA_HOME", xdg.path() + "/data");
    program.setProcessEnvironment(env);
    program.start(KORVE_CLIENT_BINARY, {});
    return program.waitForStarted();
  };
  // Waits until a window of the program with that caption is shown and has the focus.
  auto focus_window = [](const QProcess& program, const QString& caption, bool focus = true) {
    auto xdotool = [](const QStringList& args) {
      QProcess run;
      run.start("xdotool", args);
      const bool ok = run.waitForFinished(5000) && run.exitCode() == 0;
      return ok ? QString::fromUtf8(run.readAllStandardOutput()).trimmed() : QString();
    };
    return QTest::qWaitFor(
        [&] {
          // --all: of this program and with this caption (xdotool otherwise takes either).
          const QString window =
              xdotool({"search", "--all", "--onlyvisible", "--pid",
                       QString::number(program.processId()), "--name", "^" + caption + "$"});
          if (window.isEmpty() || window.contains('\n')) return false;
          if (!focus) return true;
          // Asked of the window manager where there is one, else given directly; a request
          // can report success and change nothing, so the focus is looked at afterwards.
          const bool wm = qEnvironmentVariableIsSet("KORVE_X11_WM") && caption == "Penwright";
          xdotool({wm ? "windowactivate" : "windowfocus", "--sync", window});
          return xdotool({"getwindowfocus"}) == window;
        },
        kWait);
  };

  QProcess closed;
  QVERIFY(start(closed));
  QVERIFY(focus_window(closed, "Penwright"));
  QElapsedTimer took;
  took.start();
  QVERIFY(TypeKeys({"alt+c"}));
  QVERIFY(closed.waitForFinished(kWait));
  QVERIFY2(took.elapsed() < 1000, qPrintable(QString("%1 ms").arg(took.elapsed())));
  QCOMPARE(closed.exitStatus(), QProcess::NormalExit);
  QCOMPARE(closed.exitCode(), 0);

  QProcess lost;
  QVERIFY(start(lost));
  QVERIFY(focus_window(lost, "Penwright"));
  host.Signal(SIGKILL);
  QVERIFY(focus_window(lost, "Error"));
  QCOMPARE(lost.state(), QProcess::Running);  // the message comes before the end
  // The box may have the X server's focus a moment before the program sees it has: a key
  // typed in between goes nowhere, so Enter is pressed again until the box answers.
  for (int tries = 0; tries < 10 && lost.state() == QProcess::Running; ++tries) {
    QVERIFY(TypeKeys({"Return"}));
    lost.waitForFinished(2000);
  }
  QVERIFY(lost.state() == QProcess::NotRunning || lost.waitForFinished(kWait));
  QCOMPARE(lost.exitCode(), 1);
}

QTEST_MAIN(X11Test)
#include "x11_test.moc"
