// korve_bench_fill: how long formMain takes to fill lstDocuments with 9 999 entries from a
// running listing, beside the library's listing of the same entries without a window (target:
// at most 1.5 times as long), and the longest gap between the ticks of a 10 ms timer while the
// list fills (target: under 50 ms). Runs against a real penwright-host; offscreen by default.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "common/listentry.h"
#include "common/text.h"
#include "penwright/clientlib/library.h"
#include "penwright/testing/host_process.h"
#include "windows/formmain.h"

namespace {

constexpr int kEntries = 9999;
constexpr int kRuns = 3;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr const char* kPassword = "bench-pw";

// The host, and the one client's configuration: the DEFAULT profile, with a token for sysop.
struct BenchHost {
  pw::testing::HostProcess host;
  pw::clientlib::Settings settings;

  BenchHost() {
    settings.config_dir = host.dir().parent_path() / "config";
    settings.home_dir = host.dir().parent_path() / "home";
    settings.timeout = std::chrono::milliseconds(20000);
  }

  std::unique_ptr<pw::clientlib::ClientLibrary> Connect() const {
    auto library = pw::clientlib::make_library(settings);
    if (!library->connect(pw::clientlib::kDefaultProfile)) return nullptr;
    return library;
  }
};

// Reports what went wrong; true when nothing did.
bool Done(const pw::testing::ProcessResult<void>& result) {
  if (!result) std::fprintf(stderr, "korve_bench_fill: %s\n", result.error().message.c_str());
  return static_cast<bool>(result);
}

// A login that is remembered keeps the profile and the token.
bool StoreToken(BenchHost& bench) {
  auto library = pw::clientlib::make_library(bench.settings);
  library->set_login_prompt([](const pw::clientlib::LoginQuestion& question) {
    pw::clientlib::LoginAnswer answer;
    answer.host = question.profile.host;
    answer.port = question.profile.port;
    answer.user = question.profile.user;
    answer.password = kPassword;
    answer.remember = true;
    return std::optional(answer);
  });
  pw::clientlib::Profile profile;
  profile.port = bench.host.port();
  profile.user = "sysop";
  profile.certificate = bench.host.certificate();
  const bool connected = library->connect_to(profile) != 0;
  library->freeup();
  return connected;
}

bool Prepare(BenchHost& bench) {
  pw::testing::HostProcess& host = bench.host;
  if (!Done(host.init()) || !Done(host.add_user("sysop", kPassword, true))) return false;
  if (!Done(host.put("sysop", "sa:addgroup", "BIG|Big group|sysop\t"))) return false;
  if (!Done(host.put("sysop", "sa:addgroup", "SMALL|Small group|sysop\t"))) return false;
  if (!Done(host.serve()) || !StoreToken(bench)) return false;
  auto library = bench.Connect();
  if (!library) return false;
  for (int i = 0; i < kEntries; ++i) {
    const QString id = QString("D%1").arg(i, 5, 10, QChar('0'));
    const std::string data =
        ("BIG\t" + id + "\tDocument " + id + "\tbulk\t\tC:\\BIG\\" + id + ".TXT").toStdString();
    if (library->swrtdpkv("sa:adddoc", -1, data.c_str()) != "OK") return false;
  }
  library->freeup();
  return true;
}

// The library alone: the same listing, its events drained as fast as they come.
double LibraryListingMs(const BenchHost& bench) {
  auto library = bench.Connect();
  if (!library) return -1;
  int entries = 0;
  bool ended = false;
  library->set_callback_sink(1, [&](const std::string& name) {
    if (name == pw::clientlib::kDynapakReceived) ++entries;
    if (name == pw::clientlib::kNoMoreDynapaks) ended = true;
  });
  QElapsedTimer clock;
  clock.start();
  library->rgtdpk("sa:doclist BIG", "doclist", kEntries, 1);
  while (!ended) {
    library->wait_for_events(std::chrono::milliseconds(1000));
    library->dispatch_events();
  }
  const double ms = clock.nsecsElapsed() / 1e6;
  library->freeup();
  return entries == kEntries ? ms : -1;
}

struct WindowRun {
  double fill_ms = -1;
  double longest_gap_ms = 0;
};

bool Choose(QListWidget* groups, const QString& id) {
  for (int row = 0; row < groups->count(); ++row)
    if (korve::Item(korve::EntryText(groups->item(row)), 1) == id) {
      groups->setCurrentRow(row);
      return true;
    }
  return false;
}

// The window: from choosing the group to the listing's end, with a 10 ms timer watching the
// event loop.
WindowRun FillWindow(korve::formMain& window) {
  auto* groups = window.findChild<QListWidget*>("lstGroups");
  auto* documents = window.findChild<QListWidget*>("lstDocuments");
  WindowRun run;
  QEventLoop loop;
  QTimer ticks;
  ticks.setInterval(10);
  ticks.setTimerType(Qt::PreciseTimer);
  QElapsedTimer clock, since_tick;
  QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
    run.longest_gap_ms = std::max(run.longest_gap_ms, since_tick.nsecsElapsed() / 1e6);
    since_tick.restart();
    if (window.DocumentListingHandle() == korve::kNoRequest) loop.quit();
  });
  Choose(groups, "SMALL");
  if (!QTest::qWaitFor([&] { return window.DocumentListingHandle() == korve::kNoRequest; }, 10000))
    return run;
  double last_row_ms = 0;
  auto inserted = QObject::connect(documents->model(), &QAbstractItemModel::rowsInserted, &loop,
                                   [&] { last_row_ms = clock.nsecsElapsed() / 1e6; });
  clock.start();
  since_tick.start();
  ticks.start();
  Choose(groups, "BIG");
  loop.exec();
  QObject::disconnect(inserted);
  if (documents->count() == kEntries) run.fill_ms = last_row_ms;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  BenchHost host;
  if (!Prepare(host)) {
    std::fprintf(stderr, "korve_bench_fill: the host could not be prepared\n");
    return 1;
  }
  LibraryListingMs(host);  // warms the host's files and the connection path
  std::vector<double> baseline, fill, gaps;
  for (int i = 0; i < kRuns; ++i) baseline.push_back(LibraryListingMs(host));

  auto library = pw::clientlib::make_library(host.settings);
  korve::formMain window(*library);
  if (!window.Load()) return 1;
  window.show();
  auto* groups = window.findChild<QListWidget*>("lstGroups");
  if (!QTest::qWaitFor([&] { return groups->count() == 2; }, 10000)) return 1;
  for (int i = 0; i < kRuns; ++i) {
    const WindowRun run = FillWindow(window);
    fill.push_back(run.fill_ms);
    gaps.push_back(run.longest_gap_ms);
  }
  const double base = Median(baseline), filled = Median(fill);
  const double longest = *std::max_element(gaps.begin(), gaps.end());
  std::printf("%-52s %10s %10s\n", "", "measured", "baseline");
  std::printf("%-52s %8.1f ms %7.1f ms  (ratio %.2f, target <= 1.50)\n",
              "fill lstDocuments with 9999 entries (median of 3)", filled, base, filled / base);
  std::printf("%-52s %8.1f ms %7.1f ms  (target < 50 ms)\n",
              "longest gap between 10 ms timer ticks while filling", longest, 10.0);
  window.close();
  const bool met = filled > 0 && base > 0 && filled <= 1.5 * base && longest < 50;
  return met ? 0 : 3;
}
