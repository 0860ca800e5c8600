/*
 * Shows how far a blocking transfer has come and lets the person call it off. The library's
 * reports arrive in TransferProgress::Report, which creates the window once the delay has passed,
 * refreshes it and runs the event loop. A cancel handled in that loop only sets a flag in the
 * window; Report reads it straight afterwards and answers false to stop the transfer.
 */
#include "windows/formprogress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include "common/centerwindow.h"
#include "common/layout.h"
#include "session/session.h"

namespace korve {
namespace {

constexpr int kWidth = 5130, kHeight = 1455;
// The window is brought up to date, and the event loop run, this often at most: a transfer
// reports every chunk, far more often than anyone can read.
constexpr qint64 kRefreshMs = 50;
// The bar counts thousandths of the file, so that files beyond 2 GiB fit its int range.
constexpr int kBarSteps = 1000;

}  // namespace

formProgress::formProgress(const QString& caption, const QString& file, QWidget* owner)
    : QDialog(owner) {
  MakeFixedDialog(this, "formProgress", caption, kWidth, kHeight);
  setWindowModality(Qt::ApplicationModal);
  lblFile = MakeLabel(this, "lblFile", QString(), {120, 120, 4890, 255});
  // Measured against the label's width, so the label must be placed first. Eliding the middle
  // keeps both the start of the path and the file name.
  lblFile->setText(lblFile->fontMetrics().elidedText(file, Qt::ElideMiddle, lblFile->width()));
  lblFile->setToolTip(file);
  prgTransfer = new QProgressBar(this);
  prgTransfer->setObjectName("prgTransfer");
  prgTransfer->setRange(0, kBarSteps);
  prgTransfer->setValue(0);
  Place(prgTransfer, {120, 420, 4890, 285});
  lblBytes = MakeLabel(this, "lblBytes", QString(), {120, 810, 3300, 255});
  lblRate = MakeLabel(this, "lblRate", QString(), {120, 1065, 3300, 255});
  btnCancel = MakeButton(this, "btnCancel", "Cancel", {3540, 855, 1470, 375});
  btnCancel->setDefault(true);
  connect(btnCancel, &QPushButton::clicked, this, &formProgress::reject);
  SetCancelButton(this, btnCancel);
}

void formProgress::ShowProgress(std::uint64_t done, std::uint64_t total, double seconds) {
  // An empty file counts as complete, which avoids dividing by zero. Otherwise 512 of 2048 bytes
  // gives 0.25, and the bar stands at 250.
  const double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  prgTransfer->setValue(static_cast<int>(part * kBarSteps));
  lblBytes->setText(ProgressBytesText(done, total));
  lblRate->setText(ProgressRateText(done, seconds));
}

// QDialog::reject is not called, so the window stays open while the library still works.
void formProgress::reject() {
  cancel_pressed_ = true;
  btnCancel->setEnabled(false);
  lblRate->setText("Cancelling...");
}

void formProgress::closeEvent(QCloseEvent* event) {
  // The window goes when the transfer has ended; closing it only asks for that.
  reject();
  event->ignore();
}

QString ProgressBytesText(std::uint64_t done, std::uint64_t total) {
  const QLocale locale;
  return locale.formattedDataSize(static_cast<qint64>(done), 1, QLocale::DataSizeSIFormat) +
         " of " +
         locale.formattedDataSize(static_cast<qint64>(total), 1, QLocale::DataSizeSIFormat);
}

// The rate is the average over `seconds`, not the momentary speed: 30,000,000 bytes in 2 seconds
// gives 15 MB/s. With no time elapsed there is no rate to show.
QString ProgressRateText(std::uint64_t done, double seconds) {
  if (seconds <= 0) return QString();
  const auto per_second = static_cast<qint64>(static_cast<double>(done) / seconds);
  return QLocale().formattedDataSize(per_second, 1, QLocale::DataSizeSIFormat) + "/s";
}

std::chrono::milliseconds& ProgressWindowDelay() {
  static std::chrono::milliseconds delay{500};
  return delay;
}

TransferProgress::TransferProgress(Session& session, HostCallback* callback, QWidget* owner,
                                   QString caption, QString file)
    : session_(session),
      hold_(callback),
      owner_(owner),
      caption_(std::move(caption)),
      file_(std::move(file)) {
  clock_.start();
  session_.library().set_progress_callback(
      [this](std::uint64_t done, std::uint64_t total) { return Report(done, total); });
}

TransferProgress::~TransferProgress() {
  // The callback captured `this`, so it must be gone before the members are.
  session_.library().set_progress_callback(nullptr);
}

bool TransferProgress::Report(std::uint64_t done, std::uint64_t total) {
  if (cancelled_) return false;
  const qint64 ms = clock_.elapsed();
  if (ms < ProgressWindowDelay().count()) return true;
  if (!window_) {
    window_ = std::make_unique<formProgress>(caption_, file_, owner_);
    CenterWindow(window_.get(), owner_);
    window_->show();
    shown_ = true;
  } else if (ms - last_shown_ms_ < kRefreshMs && done != total) {
    // With the last refresh at 600 ms, a report at 630 is skipped and one at 650 is shown. The
    // final report always passes, so the bar ends full.
    return true;
  }
  last_shown_ms_ = ms;
  window_->ShowProgress(done, total, static_cast<double>(ms) / 1000.0);
  // Clicks and repaints are handled here, so the flag has to be read after this call for a cancel
  // to count in the same report.
  QCoreApplication::processEvents();
  cancelled_ = window_->CancelPressed();
  return !cancelled_;
}

}  // namespace korve
