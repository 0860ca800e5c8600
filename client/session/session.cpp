/*
 * Passes the windows' requests to the host's client library and turns its integer results into
 * bools. Requests answered later carry the callback that RegisterClient stored, so registration
 * comes before ReadAsync and Listing; until then they would pass 0. User information and settings
 * are held as whole records that travel as raw bytes, and a read replaces the held record
 * entirely, whether it worked or not.
 */
#include "session/session.h"

#include <filesystem>
#include <system_error>

namespace korve {

int Session::RegisterClient(const std::string& name, CallbackHandle callback) {
  const std::string home = HomeFolder();
  // Returns before the current folder and callback_ are touched, so a failed registration leaves
  // an earlier callback in place.
  if (home.empty()) return 0;
  // Relative paths that windows use resolve under the client's own folder; a folder that
  // does not exist yet leaves the current folder as it was.
  std::error_code ignored;
  // The current folder belongs to the whole process, not to this session.
  std::filesystem::current_path(std::filesystem::path(home) / name, ignored);
  callback_ = callback;
  return library_.regapp(name, callback);
}

std::string Session::HomeFolder() {
  return library_.homedir();
}

bool Session::Connected() {
  return library_.Connected() != 0;
}

bool Session::Connect(const std::string& profile) {
  return library_.connect(profile) != 0;
}

std::string Session::LastError() {
  return library_.last_error();
}

std::string Session::Query(const std::string& text) {
  return library_.sreadpkv(text);
}

std::string Session::Put(const std::string& command, const std::string& data) {
  // Size -1 goes with a NUL-terminated text, where RecordWrite passes a byte count; the library
  // gets no length for data.
  return library_.swrtdpkv(command, -1, data.c_str());
}

bool Session::RecordRead(const std::string& text, void* record, int size) {
  return library_.sreadpk(text, size, record) != 0;
}

void Session::RecordWrite(const std::string& text, const void* record, int size) {
  library_.swrtdpkv(text, size, record);
}

RequestHandle Session::ReadAsync(const std::string& text) {
  return library_.readpk(text, callback_);
}

RequestHandle Session::Listing(const std::string& first_text, const std::string& tag) {
  return library_.rgtdpk(first_text, tag, kMostListingEntries, callback_);
}

void Session::Abandon(RequestHandle handle) {
  library_.abodpk(handle);
}

std::string Session::PacketName() {
  return library_.namdpk();
}

std::string Session::PacketText() {
  return library_.cbkrspv();
}

bool Session::PacketAnswers(const std::string& command_word, const std::string& packet_name) {
  return library_.samepato(command_word, packet_name) != 0;
}

bool Session::ReadUserInfo() {
  UserInfoRecord read{};
  const bool ok = RecordRead("su:userinfo", &read, sizeof read);
  // A failed read also clears the flags, so IsAdministrator then answers false even if an earlier
  // read had set the flag.
  user_info_ = ok ? read : UserInfoRecord{};
  return ok;
}

bool Session::IsAdministrator() const {
  return (user_info_.flags & kAdministratorFlag) != 0;
}

void Session::LoadSettings() {
  SettingsRecord read{};
  settings_ = RecordRead("saul:config", &read, sizeof read) ? read : DefaultSettings();
}

void Session::SaveSettings() {
  RecordWrite("saul:config", &settings_, sizeof settings_);
}

void Session::Shutdown() {
  library_.freeup();
  library_.unrapp();
}

void Session::FreeUp() {
  library_.freeup();
}

}  // namespace korve
