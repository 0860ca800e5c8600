/*
 * Runs a real penwright-host for the tests, with its data and the clients' folders kept apart from
 * the user's own. One-shot commands create the data folder, the users and the catalogue entries,
 * and a long-running process then serves them on a port that the system picks. Serve has to
 * succeed before StoreToken, which writes that port into the client's profile. Each client name
 * has its own configuration and home folder, and using the same name again is what ties a stored
 * log-on to a later Connect.
 */
#include "test_host.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTest>

namespace korve::testing {
namespace {

constexpr int kCommandTimeoutMs = 30000;

}  // namespace

TestHost::TestHost() {
  Command({"init", DataDir()});
}

// Stopping here lets the server end on a terminate request; a QProcess destroyed while its process
// still runs kills it.
TestHost::~TestHost() {
  Stop();
}

bool TestHost::Command(const QStringList& args, const QByteArray& input) {
  QProcess process;
  process.start(KORVE_HOST_BINARY, args);
  if (!process.waitForStarted()) return false;
  if (!input.isEmpty()) process.write(input);
  // Closing the channel gives the command an end of input, so one that reads standard input to its
  // end does not wait until the timeout.
  process.closeWriteChannel();
  if (!process.waitForFinished(kCommandTimeoutMs)) return false;
  if (process.exitCode() != 0)
    qWarning("penwright-host %s: %s", qPrintable(args.join(' ')),
             process.readAllStandardError().constData());
  // The exit code means something only after a normal exit, so a crash is ruled out as well.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The password goes through standard input, which also keeps it out of the arguments that Command
// prints when it fails.
bool TestHost::AddUser(const QString& user, const QString& password, bool administrator) {
  QStringList args{"user", "add", DataDir(), user, "--password-stdin"};
  if (administrator)
    args << "--admin"
         << "--key"
         << "SYSOP";
  return Command(args, password.toUtf8());
}

bool TestHost::Put(const QString& user, const QString& text, const QString& data) {
  return Command({"put", DataDir(), "--as", user, "--console", "/dev/null", text, data});
}

bool TestHost::Serve() {
  const QString port_file = dir_.path() + "/port";
  serve_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  serve_.setStandardOutputFile(QProcess::nullDevice());
  // Port 0 lets the system choose a free port, so hosts of several test runs do not collide. The
  // host reports its choice in the port file.
  serve_.start(KORVE_HOST_BINARY,
               {"serve", DataDir(), "--listen", "127.0.0.1:0", "--port-file", port_file});
  if (!serve_.waitForStarted()) return false;
  if (!QTest::qWaitFor([&] { return QFile::exists(port_file); }, kCommandTimeoutMs)) return false;
  QFile file(port_file);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Text that is not a number converts to 0, which is reported as a failure.
  port_ = static_cast<quint16>(file.readAll().trimmed().toUInt());
  return port_ != 0;
}

void TestHost::Stop() {
  if (serve_.state() == QProcess::NotRunning) return;
  serve_.terminate();
  if (!serve_.waitForFinished(kCommandTimeoutMs)) serve_.kill();
  serve_.waitForFinished();
}

void TestHost::Signal(int signal) {
  if (serve_.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(serve_.processId()), signal);
  // SIGKILL cannot be caught, so the end is sure to come and is waited for. Other signals may
  // leave the process running.
  if (signal == SIGKILL) serve_.waitForFinished(kCommandTimeoutMs);
}

pw::clientlib::Settings TestHost::ClientSettings(const QString& client) const {
  pw::clientlib::Settings settings;
  settings.config_dir = (dir_.path() + "/config-" + client).toStdString();
  settings.home_dir = (dir_.path() + "/home-" + client).toStdString();
  settings.timeout = std::chrono::milliseconds(20000);
  settings.prompt_may_change_host = true;
  return settings;
}

bool TestHost::WriteProfile(const QString& client, const QString& user, quint16 port,
                            const QString& certificate) const {
  const QString config = QString::fromStdString(ClientSettings(client).config_dir.string());
  QDir().mkpath(config);
  QFile profile(config + "/profiles.ini");
  if (!profile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QString text = QString("[DEFAULT]\nhost=127.0.0.1\nport=%1\nuser=%2\n").arg(port).arg(user);
  if (!certificate.isEmpty()) text += "certificate=" + certificate + "\n";
  return profile.write(text.toUtf8()) > 0;
}

// Logs on once with the password and asks for it to be remembered, so that a later Connect, which
// sets no prompt, can do without one.
bool TestHost::StoreToken(const QString& client, const QString& user,
                          const QString& password) const {
  if (!WriteProfile(client, user, port_, Certificate())) return false;
  auto library = pw::clientlib::make_library(ClientSettings(client));
  library->set_login_prompt([password](const pw::clientlib::LoginQuestion& question) {
    pw::clientlib::LoginAnswer answer;
    answer.host = question.profile.host;
    answer.port = question.profile.port;
    answer.user = question.profile.user;
    answer.password = password.toStdString();
    answer.remember = true;
    return std::optional(answer);
  });
  const bool connected = library->connect(pw::clientlib::kDefaultProfile) != 0;
  library->freeup();
  return connected;
}

std::unique_ptr<pw::clientlib::ClientLibrary> TestHost::Connect(const QString& client) const {
  auto library = pw::clientlib::make_library(ClientSettings(client));
  if (!library->connect(pw::clientlib::kDefaultProfile)) return nullptr;
  return library;
}

}  // namespace korve::testing
