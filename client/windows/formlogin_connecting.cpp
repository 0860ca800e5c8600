// formConnecting, and the connects that LogOn runs off the window thread.
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "common/centerwindow.h"
#include "common/twips.h"
#include "windows/formlogin.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

// Runs a library call that may connect on a worker thread while the window thread spins a local
// event loop, so windows keep painting. Questions the library asks on the worker are carried to
// the window thread and block the worker until answered; news of a connect's destination is only
// queued. The flags for running, prompting and cancelled decide whether the small progress window
// may appear and whether a further log-on question is still put to the person.
constexpr int kYesNoQuestionDefaultNo = 36 + 256;
// A connect that ends sooner than this shows no window at all: a flash would only puzzle.
constexpr int kConnectingDelayMs = 200;

bool OnGuiThread() {
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `ask` on the window thread and hands its answer back to the calling thread.
template <class Answer>
Answer OnWindowThread(QObject* context, const std::function<Answer()>& ask) {
  // A blocking queued call to the thread it is made from would deadlock, so a prompt already on
  // the window thread is asked directly.
  if (OnGuiThread()) return ask();
  Answer answer{};
  // The lambda may capture by reference because this thread waits here until the answer is
  // written. The window thread must be running an event loop meanwhile, as it does inside
  // LogOn::Run.
  QMetaObject::invokeMethod(
      context, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace

formConnecting::formConnecting(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("formConnecting");
  setWindowTitle("Connecting to Penwright");
  setModal(true);
  lblConnecting = new QLabel(this);
  lblConnecting->setObjectName("lblConnecting");
  lblConnecting->setTextFormat(Qt::PlainText);
  lblConnecting->setMinimumWidth(Twips(4200));
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setDefault(true);
  connect(btnCancel, &QPushButton::clicked, this, &formConnecting::reject);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->setContentsMargins(Twips(240), Twips(240), Twips(240), Twips(180));
  layout->setSpacing(Twips(180));
  layout->addWidget(lblConnecting);
  layout->addLayout(row);
}

void formConnecting::SetPlace(const QString& host_and_port) {
  lblConnecting->setText("Connecting to " + host_and_port + QChar(0x2026));
  // The same window serves later connects, and an earlier one may have left the button disabled by
  // ShowCancelling.
  btnCancel->setEnabled(true);
}

void formConnecting::ShowCancelling() {
  lblConnecting->setText("Cancelling" + QString(QChar(0x2026)));
  btnCancel->setEnabled(false);
}

// QDialog::reject is not called, so the window stays up until LogOn hides it. The disabled button
// marks a cancel under way, which makes a second Escape do nothing.
void formConnecting::reject() {
  if (btnCancel->isEnabled()) emit CancelAsked();
}

LogOn::LogOn(pw::clientlib::ClientLibrary& library, QWidget* owner)
    : QObject(owner), library_(library), owner_(owner) {
  library_.set_login_prompt([this](const pw::clientlib::LoginQuestion& question) {
    return OnWindowThread<std::optional<pw::clientlib::LoginAnswer>>(
        this, [&] { return AskLogin(question); });
  });
  library_.set_trust_prompt(
      [this](const pw::clientlib::Profile& profile, const std::string& fingerprint) {
        return OnWindowThread<bool>(this, [&] { return AskTrust(profile, fingerprint); });
      });
  QPointer<LogOn> guarded(this);
  library_.set_connect_observer([guarded](const pw::clientlib::Profile& profile) {
    const QString place =
        QString::fromStdString(profile.host) + ":" + QString::number(profile.port);
    // Queued, so the connecting thread does not wait for the window; the place is captured as a
    // copy because the lambda runs after the observer has returned.
    QMetaObject::invokeMethod(
        guarded.data(),
        [guarded, place] {
          if (guarded) guarded->ConnectingTo(place);
        },
        Qt::QueuedConnection);
  });
}

// The prompts capture this object, so the library must let go of them before it is gone.
LogOn::~LogOn() {
  library_.set_login_prompt(nullptr);
  library_.set_trust_prompt(nullptr);
  library_.set_connect_observer(nullptr);
}

int LogOn::Run(const std::function<int()>& work) {
  cancelled_by_person_ = false;
  typed_.reset();
  running_ = true;
  int result = 0;
  QEventLoop loop;
  std::thread worker([&] {
    result = work();
    // Posted rather than called: if the work ends before exec() starts, the quit waits in the
    // queue and still ends the loop.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // Only after the join is the worker surely done with the locals it captured by reference, result
  // and loop among them.
  worker.join();
  // Cleared before hiding, so that a queued ConnectingTo or a delay timer arriving later returns
  // at once.
  running_ = false;
  HideConnecting();
  typed_.reset();  // the password lives no longer than its log-on
  return result;
}

std::optional<pw::clientlib::LoginAnswer> LogOn::AskLogin(
    const pw::clientlib::LoginQuestion& question) {
  // A cancel may come while the library is still on its way to a question; it then gets no answer
  // and no window opens.
  if (cancelled_by_person_) return std::nullopt;
  // The dialog's own event loop still fires timers; this flag keeps ShowConnecting from putting
  // the progress window up beside the question.
  prompting_ = true;
  HideConnecting();
  formLogin login(question, owner_ && owner_->isVisible() ? owner_ : nullptr, typed_);
  CenterWindow(&login, owner_ && owner_->isVisible() ? owner_ : nullptr);
  const bool accepted = login.exec() == QDialog::Accepted;
  prompting_ = false;
  if (!accepted) {
    cancelled_by_person_ = true;
    return std::nullopt;
  }
  // Kept for the next question of the same Run, whose window is filled from it.
  typed_ = login.Answer();
  return typed_;
}

bool LogOn::AskTrust(const pw::clientlib::Profile& profile, const std::string& fingerprint) {
  prompting_ = true;
  HideConnecting();
  const bool trusted = MsgBox(TrustQuestion(profile, fingerprint), kYesNoQuestionDefaultNo,
                              "Unknown Host") == kMsgYes;
  prompting_ = false;
  return trusted;
}

void LogOn::ConnectingTo(const QString& place) {
  if (!running_) return;
  if (!connecting_) {
    // Owned by the main window, also while that is not shown yet: it dies with it.
    connecting_ = new formConnecting(owner_);
    connect(connecting_, &formConnecting::CancelAsked, this, &LogOn::Cancel);
  }
  // After a cancel, SetPlace would replace the "Cancelling" text and enable the button again.
  if (!cancelled_by_person_) connecting_->SetPlace(place);
  // If the Run ends after 150 ms, the timer finds running_ false at 200 ms and shows nothing.
  QTimer::singleShot(kConnectingDelayMs, this, &LogOn::ShowConnecting);
}

void LogOn::ShowConnecting() {
  if (!running_ || prompting_ || !connecting_ || connecting_->isVisible()) return;
  connecting_->adjustSize();
  CenterWindow(connecting_, owner_ && owner_->isVisible() ? owner_ : nullptr);
  connecting_->show();
}

void LogOn::HideConnecting() {
  if (connecting_) connecting_->hide();
}

void LogOn::Cancel() {
  // Set before the library is told, so a question that follows is already refused. Run still
  // returns only when the work does.
  cancelled_by_person_ = true;
  library_.cancel_connect();
  if (connecting_) connecting_->ShowCancelling();
}

}  // namespace korve
