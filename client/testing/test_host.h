// A real penwright-host for the window tests and benchmarks (pw::testing::HostProcess): a
// fresh data directory made with the host's command line, served on a free port of 127.0.0.1,
// and client configuration folders (a DEFAULT profile naming the host, and a stored token) for
// each user a test logs on as.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "penwright/clientlib/library.h"
#include "penwright/testing/host_process.h"

namespace korve::testing {

class TestHost {
 public:
  TestHost();
  ~TestHost();

  // The host's command line on the data directory; true when it exited with status 0.
  bool Command(const QStringList& args, const QByteArray& input = {});
  bool AddUser(const QString& user, const QString& password, bool administrator);
  // A put request by `user` through the command line (before Serve).
  bool Put(const QString& user, const QString& text, const QString& data);

  bool Serve();
  // SIGTERM: the host tells its clients "Session shutdown" and ends.
  void Stop();
  // Any other signal (SIGKILL: the host dies without a word; SIGSTOP: it stops answering).
  void Signal(int signal);
  quint16 Port() const { return port_; }
  QString DataDir() const { return dir_.path() + "/data"; }
  QString Certificate() const { return DataDir() + "/tls/host.crt"; }

  // A client's own configuration and home folders, named `client`, and the settings the
  // program itself uses (a log-on window that may change the host).
  pw::clientlib::Settings ClientSettings(const QString& client) const;
  // Writes the client's DEFAULT profile: `user` at `port`, pinned to `certificate` (none:
  // trust on first use).
  bool WriteProfile(const QString& client, const QString& user, quint16 port,
                    const QString& certificate) const;
  // The DEFAULT profile for `user` on this host, with the token of one log-on kept, so that
  // the client connects without asking.
  bool StoreToken(const QString& client, const QString& user, const QString& password) const;
  // A connected library of the client's own, for changes made while the host serves.
  std::unique_ptr<pw::clientlib::ClientLibrary> Connect(const QString& client) const;

 private:
  QTemporaryDir dir_;
  pw::testing::HostProcess host_;
  quint16 port_ = 0;
};

}  // namespace korve::testing
