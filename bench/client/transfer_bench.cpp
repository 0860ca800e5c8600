// korve_bench_transfer: a 1 GiB download through the desktop client's fetch with its progress
// window (the one the Download button runs once the file is chosen), beside `penwright-cli get`
// of the same file (target: at most 5% slower) and the library's own fetch without a progress
// callback. The three are timed in turn, round after round, each round starting with the next
// of them, against one real penwright-host; each writes its own local file, flushed to disk as
// every fetch is. Offscreen unless QT_QPA_PLATFORM says otherwise.
//   korve_bench_transfer [ROUNDS]   (default 9)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "test_host.h"
#include "windows/formmain.h"
#include "windows/formprogress.h"
#include "windows/transfer.h"

namespace {

constexpr qint64 kSize = qint64(1) << 30;
constexpr int kCommandMs = 600000;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool Fail(const char* why) {
  std::fprintf(stderr, "korve_bench_transfer: %s\n", why);
  return false;
}

// The document's file on the host's drive: 1 GiB that is not all one byte.
bool WriteHostFile(const QString& file) {
  QDir().mkpath(QFileInfo(file).path());
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray block(8 << 20, '\0');
  for (qint64 written = 0; written < kSize; written += block.size()) {
    for (qsizetype i = 0; i < block.size(); i += 4096)
      block[i] = static_cast<char>((written + i) >> 12);
    if (out.write(block) != block.size()) return false;
  }
  return true;
}

bool Prepare(korve::testing::TestHost& host) {
  if (!host.AddUser("sysop", "bench-pw", true)) return Fail("no user");
  if (!host.Put("sysop", "sa:addgroup", "BIG|Big files|sysop\t")) return Fail("no group");
  if (!host.Put("sysop", "sa:adddoc", "BIG\tHUGE\tOne gibibyte\tbench\t\tC:\\BIG\\HUGE.DAT"))
    return Fail("no document");
  if (!WriteHostFile(host.DataDir() + "/drives/C/BIG/HUGE.DAT")) return Fail("no host file");
  if (!host.Serve() || !host.StoreToken("sysop", "sysop", "bench-pw")) return Fail("no host");
  return true;
}

// penwright-cli with its own configuration folder, logged on once with a stored token.
class Cli {
 public:
  Cli(const korve::testing::TestHost& host, const QString& folder) : folder_(folder) {
    QDir().mkpath(folder + "/penwright");
    QFile profile(folder + "/penwright/profiles.ini");
    if (profile.open(QIODevice::WriteOnly))
      profile.write(QString("[DEFAULT]\nhost=127.0.0.1\nport=%1\nuser=sysop\ncertificate=%2\n")
                        .arg(host.Port())
                        .arg(host.Certificate())
                        .toUtf8());
  }
  bool Run(const QStringList& args, const QByteArray& input = {}) const {
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", folder_);
    cli.setProcessEnvironment(environment);
    cli.start(KORVE_CLI_BINARY, QStringList{"--profile", "DEFAULT"} + args);
    if (!cli.waitForStarted()) return false;
    cli.write(input);
    cli.closeWriteChannel();
    return cli.waitForFinished(kCommandMs) && cli.exitCode() == 0;
  }

 private:
  QString folder_;
};

// Counts the progress windows shown, to be sure the figure is the window's.
class ProgressWatch : public QObject {
 public:
  ProgressWatch() { qApp->installEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == "formProgress") ++shown;
    return false;
  }
};

double Seconds(const QElapsedTimer& clock) {
  return clock.nsecsElapsed() / 1e9;
}

bool WholeFile(const QString& file) {
  return QFileInfo(file).size() == kSize;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  korve::testing::TestHost host;
  if (!Prepare(host)) return 1;
  QTemporaryDir local;
  const Cli cli(host, local.path() + "/cli");
  if (!cli.Run({"--password-stdin", "login", "--remember"}, "bench-pw\n"))
    return Fail("penwright-cli could not log on") ? 0 : 1;

  auto library = pw::clientlib::make_library(host.ClientSettings("sysop"));
  korve::formMain window(*library);
  if (!window.Load()) return Fail("the client did not start") ? 0 : 1;
  window.show();
  auto bare = pw::clientlib::make_library(host.ClientSettings("sysop"));
  if (!bare->connect(pw::clientlib::kDefaultProfile)) return Fail("no bare library") ? 0 : 1;

  const QString by_cli = local.path() + "/cli.dat", by_window = local.path() + "/window.dat",
                by_library = local.path() + "/library.dat";
  std::vector<double> cli_s, window_s, library_s;
  ProgressWatch watch;
  // Each round starts with another of the three, so that none always follows the same one
  // (a fetch's flush and the file it replaces weigh on the next).
  auto run_cli = [&] {
    QElapsedTimer clock;
    clock.start();
    if (!cli.Run({"get", "BIG", "HUGE", by_cli}) || !WholeFile(by_cli)) return false;
    cli_s.push_back(Seconds(clock));
    return true;
  };
  auto run_window = [&] {
    QElapsedTimer clock;
    clock.start();
    const korve::TransferOutcome fetched =
        korve::FetchDocument(window.session(), {&window, nullptr}, by_window, "BIG", "HUGE");
    window_s.push_back(Seconds(clock));
    return fetched.Done() && WholeFile(by_window);
  };
  auto run_library = [&] {
    QElapsedTimer clock;
    clock.start();
    const std::string text = "saf(f=\"" + by_library.toStdString() + "\"):getdoc BIG HUGE";
    if (bare->sreadpkv(text).empty() || !WholeFile(by_library)) return false;
    library_s.push_back(Seconds(clock));
    return true;
  };
  const std::vector<std::function<bool()>> runs = {run_cli, run_window, run_library};
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 3; ++i)
      if (!runs[(round + i) % 3]()) return Fail("a fetch failed") ? 0 : 1;
    std::printf("round %d: cli %.2f s, window %.2f s, library %.2f s\n", round + 1, cli_s.back(),
                window_s.back(), library_s.back());
    std::fflush(stdout);
  }
  if (watch.shown != rounds) return Fail("the progress window did not show in every round") ? 0 : 1;
  const double mib = kSize / double(1 << 20);
  const double ours = Median(window_s), base = Median(cli_s), lib = Median(library_s);
  std::printf("%-58s %12s %12s\n", "", "measured", "baseline");
  std::printf("%-58s %7.0f MiB/s %7.0f MiB/s  (time ratio %.3f, target <= 1.05)\n",
              "1 GiB download with the progress window vs penwright-cli get", mib / ours,
              mib / base, ours / base);
  std::printf("%-58s %7.0f MiB/s %7.0f MiB/s  (time ratio %.3f)\n",
              "the same vs the library's fetch without a progress callback", mib / ours, mib / lib,
              ours / lib);
  window.close();
  return 0;
}
