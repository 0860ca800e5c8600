// The connection layer: what the client's windows share on top of the host's client library.
// It registers the client, keeps the two per-user records (user information and settings),
// and offers the ways a window sends a request and reads the answer.
#pragma once

#include <string>

#include "penwright/clientlib/library.h"
#include "session/records.h"

namespace korve {

using pw::clientlib::CallbackHandle;
using pw::clientlib::RequestHandle;

inline constexpr const char* kApplicationName = "KORVEX";
inline constexpr RequestHandle kNoRequest = -1;
// A listing stops after this many entries even when the host has more.
inline constexpr int kMostListingEntries = 9999;

class Session {
 public:
  explicit Session(pw::clientlib::ClientLibrary& library) : library_(library) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pw::clientlib::ClientLibrary& library() { return library_; }

  // Makes home folder + "/" + name the current folder and registers with the library.
  // Non-zero when registered; 0 without registering when the library names no home folder.
  int RegisterClient(const std::string& name, CallbackHandle callback);
  std::string HomeFolder();
  bool Connected();
  bool Connect(const std::string& profile);
  std::string LastError();

  // A query's reply text, empty when the request was rejected.
  std::string Query(const std::string& text);
  // A put of a data block text; the reply is "OK" when accepted.
  std::string Put(const std::string& command, const std::string& data);
  // A query whose reply fills `size` bytes at `record`; true when it did.
  bool RecordRead(const std::string& text, void* record, int size);
  // A put of a whole record; its reply is not examined.
  void RecordWrite(const std::string& text, const void* record, int size);
  // The answer comes later as one "Dynapak received" event.
  RequestHandle ReadAsync(const std::string& text);
  // One "Dynapak received" per entry, then "No more dynapaks".
  RequestHandle Listing(const std::string& first_text, const std::string& tag);
  void Abandon(RequestHandle handle);

  // The packet of the event being delivered.
  std::string PacketName();
  std::string PacketText();
  bool PacketAnswers(const std::string& command_word, const std::string& packet_name);

  // Reads "su:userinfo"; a failed read leaves the record all zero. True when it was read.
  bool ReadUserInfo();
  const UserInfoRecord& UserInfo() const { return user_info_; }
  bool IsAdministrator() const;

  // "saul:config": a failed read gives the defaults; a write is not checked.
  void LoadSettings();
  void SaveSettings();
  SettingsRecord& Settings() { return settings_; }

  // Ends the program's use of the library: its resources, then the registration.
  void Shutdown();
  // Releases the library's resources without ending a registration (a failed start).
  void FreeUp();

 private:
  pw::clientlib::ClientLibrary& library_;
  CallbackHandle callback_ = 0;
  UserInfoRecord user_info_{};
  SettingsRecord settings_ = DefaultSettings();
};

}  // namespace korve
