// The progress window of a file transfer, and what feeds it. A transfer is one blocking call
// of the library; TransferProgress takes the library's progress reports during it and, once
// the transfer has taken half a second, shows formProgress (the file, bytes done of the total,
// the rate, Cancel) and lets the event loop run between reports so that it repaints and
// Cancel answers. Cancel makes the next report call the transfer off.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "session/hostcallback.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korve {

class Session;

class formProgress : public QDialog {
  Q_OBJECT

 public:
  formProgress(const QString& caption, const QString& file, QWidget* owner);

  void ShowProgress(std::uint64_t done, std::uint64_t total, double seconds);
  bool CancelPressed() const { return cancel_pressed_; }

 public slots:
  void reject() override;  // Esc, Cancel and the window menu's Close all cancel

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* lblFile = nullptr;
  QProgressBar* prgTransfer = nullptr;
  QLabel* lblBytes = nullptr;
  QLabel* lblRate = nullptr;
  QPushButton* btnCancel = nullptr;
  bool cancel_pressed_ = false;
};

// The texts of the window: "12.5 MB of 1.07 GB" and "426 MB/s".
QString ProgressBytesText(std::uint64_t done, std::uint64_t total);
QString ProgressRateText(std::uint64_t done, double seconds);

// How long a transfer runs before its progress window shows (half a second; tests shorten it).
std::chrono::milliseconds& ProgressWindowDelay();

// Feeds the progress window while it lives: it is the library's progress callback, and holds
// the events of `callback` back meanwhile. `owner` is the window it is centred over.
class TransferProgress {
 public:
  TransferProgress(Session& session, HostCallback* callback, QWidget* owner, QString caption,
                   QString file);
  ~TransferProgress();
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // The person pressed Cancel (the transfer was called off at the next report).
  bool Cancelled() const { return cancelled_; }
  // The window was shown at some point.
  bool Shown() const { return shown_; }

 private:
  bool Report(std::uint64_t done, std::uint64_t total);

  Session& session_;
  HostCallback::Hold hold_;
  QWidget* owner_;
  QString caption_;
  QString file_;
  QElapsedTimer clock_;
  std::unique_ptr<formProgress> window_;
  qint64 last_shown_ms_ = 0;
  bool cancelled_ = false;
  bool shown_ = false;
};

}  // namespace korve
