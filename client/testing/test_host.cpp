/*
 * Runs a real host process on a temporary data directory and prepares the client folders that log
 * on to it. The constructor initialises the data; users and puts go through the command line, then
 * Serve starts the host and learns its port. StoreToken writes that port into a client's profile
 * and logs on once, after which Connect can open libraries for the same client name without a
 * prompt. Failures of the host's commands are printed as warnings and returned as false.
 */
#include "test_host.h"

#include <signal.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace korve::testing {
namespace {

constexpr std::chrono::seconds kStopTimeout{30};

// What went wrong, in the test's output.
template <class Result>
bool Reported(const Result& result, const QString& what) {
  if (!result) qWarning("%s: %s", qPrintable(what), result.error().message.c_str());
  return static_cast<bool>(result);
}

}  // namespace

// host_ is built from DataDir(), which reads dir_, so dir_ must stay declared before host_. A
// failed init only shows as a warning, since a constructor has no result to return.
TestHost::TestHost() : host_(DataDir().toStdString(), pw::testing::built_host_program()) {
  Reported(host_.init(), "penwright-host init");
}

// Stops the host before the members go; dir_ is destroyed last and takes the data directory with
// it.
TestHost::~TestHost() {
  Stop();
}

bool TestHost::Command(const QStringList& args, const QByteArray& input) {
  std::vector<std::string> words;
  for (const QString& arg : args) words.push_back(arg.toStdString());
  pw::testing::ProgramResult result = host_.run(words, input.toStdString());
  if (result.status != 0)
    qWarning("penwright-host %s: %s", qPrintable(args.join(' ')), result.err.c_str());
  return result.status == 0;
}

bool TestHost::AddUser(const QString& user, const QString& password, bool administrator) {
  return Reported(host_.add_user(user.toStdString(), password.toStdString(), administrator),
                  "user add " + user);
}

bool TestHost::Put(const QString& user, const QString& text, const QString& data) {
  return Reported(host_.put(user.toStdString(), text.toStdString(), data.toStdString()),
                  "put " + text);
}

bool TestHost::Serve() {
  if (!Reported(host_.serve(), "penwright-host serve")) return false;
  // Until serve() has succeeded the port is 0, so StoreToken, which writes port_ into the profile,
  // has to come after Serve.
  port_ = host_.port();
  return true;
}

void TestHost::Stop() {
  host_.stop(SIGTERM, kStopTimeout);
}

void TestHost::Signal(int signal) {
  if (!host_.serving()) return;
  if (signal == SIGKILL) {  // gone before the test goes on
    host_.stop(SIGKILL, kStopTimeout);
    return;
  }
  host_.signal(signal);
}

// The folders follow from the client's name alone: "a" gives config-a and home-a beside data.
// Calls with the same name therefore meet the same profile and token, and different names stay
// apart.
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
  // QFile::open makes no folders, so the configuration folder has to exist first.
  QDir().mkpath(config);
  QFile profile(config + "/profiles.ini");
  if (!profile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QString text = QString("[DEFAULT]\nhost=127.0.0.1\nport=%1\nuser=%2\n").arg(port).arg(user);
  if (!certificate.isEmpty()) text += "certificate=" + certificate + "\n";
  return profile.write(text.toUtf8()) > 0;
}

bool TestHost::StoreToken(const QString& client, const QString& user,
                          const QString& password) const {
  if (!WriteProfile(client, user, port_, Certificate())) return false;
  auto library = pw::clientlib::make_library(ClientSettings(client));
  // The answer repeats the host, port and user of the profile just written and adds only the
  // password, which is captured by value. The remember flag asks for the token to be kept, which
  // later connections rely on.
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
  // No log-on prompt is set here, so the client needs the profile and token that StoreToken
  // leaves; without a connection the caller gets null.
  if (!library->connect(pw::clientlib::kDefaultProfile)) return nullptr;
  return library;
}

}  // namespace korve::testing
