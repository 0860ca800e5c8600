// The services modules call through the C API, acting on the host's state.
#include <cstring>

#include "core/dates.h"
#include "core/host_state.h"
#include "core/text.h"
#include "penwright/base/log.h"

namespace pw::host {
namespace {

// Lowest byte first. Each byte is widened before its shift, since shifting a promoted int by 24
// would reach the sign bit for values from 0x80. Bytes 1, 2, 0, 0 give 513.
std::uint32_t get_u32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The inverse of get_u32(): 513 is stored as bytes 1, 2, 0, 0, whatever the byte order of the
// machine.
void put_u32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Same byte order as get_u32(), over eight bytes; request_text() uses it to read the request id
// from a header.
std::uint64_t get_u64(const unsigned char* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

void fill_find_block(pwh_find_block* block, std::uint32_t id, const FoundFile& file) {
  // The block is reused from one match to the next, so clearing it removes the rest of a longer
  // earlier name and supplies the terminator of the new one.
  std::memset(block->bytes, 0, sizeof block->bytes);
  // find_next() reads this id back to find the search the block belongs to.
  put_u32(block->bytes, id);
  block->bytes[21] = 0x20;  // archive: an ordinary file
  // The field has 32 bits, so larger sizes are capped at 0xFFFFFFFF. A plain cast would turn a 5
  // GiB file into one of 1 GiB.
  put_u32(block->bytes + PWH_FIND_SIZE_OFFSET,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size, 0xFFFFFFFFu)));
  // One byte less than the field, so that the last byte stays zero and a cut name is still
  // terminated.
  std::size_t n = std::min<std::size_t>(file.name.size(), PWH_FIND_NAME_SIZE - 1);
  std::memcpy(block->bytes + PWH_FIND_NAME_OFFSET, file.name.data(), n);
}

}  // namespace

// Keeps a copy of the text so that a module can be given a plain C pointer. The pointer holds
// until the next text goes into the same slot, which is why services whose results may be used
// together take different slots.
const char* HostState::hold(int slot, std::string_view text) {
  std::string& held = held_texts_[slot];
  held.assign(text);
  return held.c_str();
}

// ---- Registration -------------------------------------------------------------------------

void HostState::register_app(const pwh_app_descriptor& app) {
  CallContext* call = current_call();
  if (!call || !call->module) return;
  // Checked before anything is stored, so a refused descriptor leaves the module's earlier
  // registration as it was.
  if (!app.request || !app.put) {
    note_setup_error("an application must have a request and a put routine");
    return;
  }
  call->module->app = app;
}

void HostState::register_module(const pwh_module_descriptor& descriptor) {
  CallContext* call = current_call();
  if (!call || !call->module) return;
  call->module->descriptor = descriptor;
  // The module filled this array and may have used every byte; display_name() reads it as a
  // terminated string.
  call->module->descriptor->display_name[PWH_MODULE_NAME_SIZE - 1] = '\0';
}

const char* HostState::module_name(const char* definition_file) {
  auto name = read_definition_name(find_ignoring_case(options_.data_dir, definition_file));
  if (!name) {
    log::warning(name.error().message);
    return hold(1, "");
  }
  return hold(1, *name);
}

std::string HostState::display_name(std::string_view module) const {
  // A module that matches by name but has registered no descriptor is passed over, and the result
  // is then empty.
  for (const auto& m : modules_)
    if (same_text(m.name, module) && m.descriptor) return m.descriptor->display_name;
  return {};
}

void HostState::declare_user_area(std::size_t size) {
  CallContext* call = current_call();
  // Only the size is recorded here. user_area() brings a session's area up to it when the module
  // next asks.
  if (call && call->module) call->module->user_area_size = size;
}

void* HostState::user_area() {
  CallContext* call = current_call();
  if (!call || !call->request || !call->module) return nullptr;
  auto& areas = call->request->session->areas_;
  if (call->module->index >= areas.size()) return nullptr;
  auto& area = areas[call->module->index];
  // Areas only grow: one of 100 bytes becomes 160 when 160 are declared, with 60 zero bytes added,
  // and stays 160 if less is declared later. Growth can move the bytes, so a module must ask again
  // rather than keep the pointer. With nothing declared the area is empty and the result is null.
  if (area.size() < call->module->user_area_size) area.resize(call->module->user_area_size, 0);
  return area.empty() ? nullptr : area.data();
}

void HostState::register_late_hook(pwh_routine hook) {
  CallContext* call = current_call();
  if (call && call->module && hook) call->module->late_hooks.push_back(hook);
}

// ---- Option files -------------------------------------------------------------------------

pwh_options* HostState::open_options(const char* name) {
  // The entry is kept even when the file cannot be read; it then has no values, and each option
  // read from it is empty. Modules hold the address of this entry, so entries must not move while
  // others are added.
  pwh_options& options = option_files_.emplace_back();
  options.name = name ? name : "";
  auto values = read_options(find_ignoring_case(options_.data_dir, options.name));
  if (!values)
    note_setup_error(values.error().message);
  else
    options.values = std::move(*values);
  // Opening makes the file current without pushing the previous one; only set_options() saves what
  // restore_options() brings back.
  current_options_ = &options;
  return &options;
}

const char* HostState::option_text(int number) {
  std::string_view text;
  if (current_options_) {
    auto it = current_options_->values.find(number);
    if (it != current_options_->values.end()) text = it->second;
  }
  // A number that is absent and one with an empty value are treated alike: both are noted here and
  // read as an empty string. With no current file nothing is noted.
  if (text.empty() && current_options_)
    empty_options_read_.push_back(current_options_->name + ": option " + std::to_string(number) +
                                  " is empty");
  return hold(2, text);
}

void HostState::set_options(pwh_options* options) {
  // The previous file is pushed even when it is null, so every set_options() has one entry for its
  // restore_options() to take off and the pairs can be nested.
  option_stack_.push_back(current_options_);
  current_options_ = options;
}

void HostState::restore_options() {
  if (option_stack_.empty()) return;
  current_options_ = option_stack_.back();
  option_stack_.pop_back();
}

// ---- Record files ---------------------------------------------------------------------------

pwh_records* HostState::open_records(const char* name, std::size_t record_length) {
  // Added before the open is tried, so the module gets a handle either way; without a file,
  // selected() turns its operations down.
  pwh_records& records = record_files_.emplace_back();
  records.name = name ? name : "";
  auto file = RecordFile::open(find_ignoring_case(options_.data_dir, records.name), record_length);
  if (!file)
    note_setup_error(file.error().message);
  else
    records.file = std::move(*file);
  return &records;
}

void HostState::close_records(pwh_records* records) {
  // A handle that never opened or is already closed is skipped, so its name is not listed as
  // closed a second time.
  if (!records || !records->file) return;
  if (records->file->in_transaction()) {
    if (auto done = records->file->commit(); !done) log::error(done.error().message);
  }
  records->file.reset();
  closed_record_files_.push_back(records->name);
}

void HostState::select_records(pwh_records* records) {
  selections_.push_back(records);
}

void HostState::restore_records() {
  if (selections_.empty()) {
    log::warning("a module restored a record file selection it had not made");
    return;
  }
  selections_.pop_back();
}

RecordFile* HostState::selected() {
  // Three cases are refused alike: nothing selected, a null handle selected, and a handle whose
  // file is closed or failed to open.
  if (selections_.empty() || !selections_.back() || !selections_.back()->file) {
    log::warning("a record operation without a selected, open record file");
    return nullptr;
  }
  return selections_.back()->file.get();
}

int HostState::lookup(void* record, const void* key, int key_number, int operation) {
  RecordFile* file = selected();
  // Valid key numbers run from 0 to key_count() - 1. The sign is tested before the cast, which
  // would turn a negative number into a huge one.
  if (!file || !key || key_number < 0 || static_cast<std::size_t>(key_number) >= file->key_count())
    return 0;
  Lookup how;
  if (operation == PWH_GET_EQUAL)
    how = Lookup::equal;
  else if (operation == PWH_GET_GREATER)
    how = Lookup::greater;
  else
    return 0;
  // The first lookup of a turn starts the file's shared read; while the flag is set, later ones go
  // straight to find().
  if (!selections_.back()->sharing_reads) share_reads(*selections_.back());
  auto found = file->find(key_number, how, key, record);
  // An error and a record that was not found both give the module 0; only the error is logged.
  if (!found) {
    log::error(found.error().message);
    return 0;
  }
  return *found ? 1 : 0;
}

int HostState::insert(const void* record) {
  RecordFile* file = selected();
  if (!file || !record) return 0;
  auto done = file->insert(record);
  if (!done) log::info(done.error().message);
  return done ? 1 : 0;
}

int HostState::update(const void* record) {
  RecordFile* file = selected();
  if (!file || !record) return 0;
  auto done = file->update_current(record);
  if (!done) log::info(done.error().message);
  return done ? 1 : 0;
}

int HostState::remove() {
  RecordFile* file = selected();
  if (!file) return 0;
  auto done = file->delete_current();
  if (!done) log::info(done.error().message);
  return done ? 1 : 0;
}

void* HostState::obtain_buffer(std::size_t size) {
  CallContext* call = current_call();
  if (!call || !call->module) return nullptr;
  // The zeroed bytes stay in the module's own list, so the module does not free them.
  return call->module->buffers.emplace_back(size, static_cast<unsigned char>(0)).data();
}

// ---- Requests and answers -----------------------------------------------------------------

int HostState::admit(const char* key) {
  CallContext* call = current_call();
  if (!call || !call->request || !call->request->session->is_open()) return 0;
  // No key, or an empty one, asks only for an open session; otherwise the user must also hold the
  // key.
  return (!key || !*key) ? 1 : holds_key(key);
}

const char* HostState::request_text(const pwh_header* header) {
  CallContext* call = current_call();
  if (!call || !call->request) return hold(3, "");
  // A differing id is only logged: the module still gets the text of the request being served. A
  // null header skips the comparison.
  if (header && get_u64(header->bytes) != call->request->id)
    log::warning("a module asked for the text of another request than the one being served");
  return call->request->parsed.text.c_str();
}

void HostState::answer(Answer answer) {
  CallContext* call = current_call();
  if (!call || !call->request) {
    log::warning("a module answered outside a request");
    return;
  }
  // The first answer is kept because a module may call several answering services in one request.
  if (call->request->answer) {
    log::warning("a module answered a request twice; the first answer stands");
    return;
  }
  call->request->answer = std::move(answer);
}

void HostState::reply(const pwh_header* header, int length, const char* text) {
  CallContext* call = current_call();
  if (!call || !call->request || !header) return answer(Answer{});
  std::size_t size = 0;
  // A given length wins, even past a zero byte. Without one, the shared buffer is scanned no
  // further than its size, as it may be full and unterminated, and other text runs to its
  // terminator. A null text leaves the size 0 whatever the length says.
  if (text && length >= 0)
    size = static_cast<std::size_t>(length);
  else if (text == text_buffer_.data())
    size = strnlen(text, text_buffer_.size());
  else if (text)
    size = std::strlen(text);
  Answer reply;
  reply.kind = Answer::Kind::reply;
  // The tag field need not be terminated, so at most PWH_REPLY_TAG_SIZE - 1 bytes are taken.
  reply.tag.assign(reinterpret_cast<const char*>(header->bytes + PWH_REPLY_TAG_OFFSET),
                   strnlen(reinterpret_cast<const char*>(header->bytes + PWH_REPLY_TAG_OFFSET),
                           PWH_REPLY_TAG_SIZE - 1));
  reply.text.assign(text ? text : "", size);
  if (same_text(call->request->parsed.prefix, "saf") && call->request->kind == RequestKind::query) {
    auto file = drives_->resolve(reply.text);
    if (!file) {
      log::warning("a module named a file outside the drives: " + file.error().message);
      // Returns with the empty answer that reject() gives, so the refused name is not sent back as
      // a reply.
      return answer(Answer{});
    }
    reply.kind = Answer::Kind::file;
    reply.file = *file;
  }
  answer(std::move(reply));
}

void HostState::answer_put(int length, const char* text) {
  Answer ok;
  ok.kind = Answer::Kind::ok;
  // A negative length means up to the terminator; null text gives an OK without text.
  ok.text.assign(text ? text : "",
                 text ? (length >= 0 ? static_cast<std::size_t>(length) : std::strlen(text)) : 0);
  answer(std::move(ok));
}

void HostState::reject() {
  answer(Answer{});
}

// Accepts a put by noting where its upload is to go; the file itself is not written here. The path
// must resolve on the drives before the size check, which needs the target to find the disk. A
// size refusal is kept in the request in words, while other failures give just 0.
int HostState::receive_upload(const char* path) {
  CallContext* call = current_call();
  if (!call || !call->request || call->request->kind != RequestKind::put || !path) return 0;
  auto target = drives_->resolve(path);
  if (!target) {
    log::warning("an upload outside the drives was refused: " + target.error().message);
    return 0;
  }
  // A refusal comes back only for a request that has an upload, so the log line can read its size.
  if (auto refusal = refuse_upload_size(*call->request, *target)) {
    log::info("a store of " + std::to_string(call->request->upload->size()) + " bytes into " +
              target->string() + " was refused: " + *refusal);
    call->request->refusal = std::move(*refusal);
    return 0;
  }
  call->request->upload_target = *target;
  return 1;
}

// A store whose file is larger than the host takes (a setting), or than the target's drive
// has room for while leaving the host room to work, is refused before anything is written.
std::optional<std::string> HostState::refuse_upload_size(const PendingRequest& request,
                                                         const std::filesystem::path& target) {
  if (!request.upload) return std::nullopt;
  std::uint64_t size = request.upload->size();
  std::string file = "the file has " + std::to_string(size) + " bytes";
  // When a limit is set it decides alone, and free space is asked for only without one. A file of
  // exactly the limit is accepted.
  if (limits_.store_bytes) {
    if (size <= *limits_.store_bytes) return std::nullopt;
    return "The host takes files of at most " + std::to_string(*limits_.store_bytes) + " bytes; " +
           file;
  }
  // The directory is asked, since the file itself may not exist yet.
  auto free = free_space(target.parent_path());
  if (!free) return std::nullopt;  // unknown: the disk itself says when it is full
  // The test keeps the unsigned subtraction from wrapping: were the margin 100 and the free space
  // 60, the room would be 0 and not a huge number.
  std::uint64_t room = *free > kStoreMargin ? *free - kStoreMargin : 0;
  if (size <= room) return std::nullopt;
  return "The host's disk has room for " + std::to_string(room) + " more bytes; " + file;
}

void HostState::start_step(pwh_routine step) {
  CallContext* call = current_call();
  // A null step is ignored, so a step set earlier stays in place.
  if (call && call->request && step) call->request->step = step;
}

// ---- Users ----------------------------------------------------------------------------------

const char* HostState::current_user() {
  CallContext* call = current_call();
  if (!call || !call->request) return hold(4, "");
  // Account ids are at most 29 bytes (the user store refuses longer ones), and the session's
  // copy outlives the call: no copy needed on this path, which the access check takes often.
  const std::string& id = call->request->session->user_id();
  if (id.size() < PWH_USER_ID_SIZE) return id.c_str();
  // An id too long for a module's buffer is cut to leave space for the terminator; only this case
  // needs a copy.
  return hold(4, std::string_view(id).substr(0, PWH_USER_ID_SIZE - 1));
}

int HostState::holds_key(const char* key) {
  CallContext* call = current_call();
  if (!call || !call->request || !key || !*key) return 0;
  for (const auto& held : call->request->session->account().keys)
    if (same_text(held, key)) return 1;
  return 0;
}

std::uint16_t HostState::today() {
  return pack_date(local_time(options_.clock->now()));
}
std::uint16_t HostState::now() {
  return pack_time(local_time(options_.clock->now()));
}

// ---- Files ----------------------------------------------------------------------------------

int HostState::find_first(pwh_find_block* block, const char* pattern) {
  if (!block || !pattern) return 0;
  auto files = drives_->find(pattern);
  if (!files) {
    log::info("directory search refused: " + files.error().message);
    return 0;
  }
  if (files->empty()) return 0;
  // An id is used up only when there is a match, so a search that finds nothing leaves no state
  // behind.
  std::uint32_t id = next_find_++;
  FindState& state = finds_[id];
  state.files = std::move(*files);
  // The first file is delivered right here. With three files, find_next() then hands out numbers 1
  // and 2, and its third call removes the search and returns 0.
  state.next = 1;
  fill_find_block(block, id, state.files.front());
  return 1;
}

int HostState::find_next(pwh_find_block* block) {
  if (!block) return 0;
  // Read before the block is filled again, because filling clears it; fill_find_block() then
  // writes the same id back for the next call.
  std::uint32_t id = get_u32(block->bytes);
  auto it = finds_.find(id);
  // Also the end for a caller that goes on after the last match, as its search has been removed by
  // then.
  if (it == finds_.end()) return 0;
  if (it->second.next >= it->second.files.size()) {
    finds_.erase(it);
    return 0;
  }
  fill_find_block(block, id, it->second.files[it->second.next++]);
  return 1;
}

int HostState::create_file(const char* path) {
  if (!path) return PWH_FILE_FAILED;
  auto done = drives_->create_new(path);
  if (!done) log::info("cannot create " + std::string(path) + ": " + done.error().message);
  return done ? PWH_FILE_DONE : PWH_FILE_FAILED;
}

int HostState::delete_file(const char* path) {
  if (!path) return PWH_FILE_FAILED;
  // Uploads for the target are withdrawn before the file is removed. A path that does not resolve
  // skips this step, and remove() decides the outcome.
  if (auto target = drives_->resolve(path)) withdraw_uploads(*target);
  switch (drives_->remove(path)) {
    case DeleteOutcome::deleted:
      return PWH_FILE_DONE;
    case DeleteOutcome::missing:
      return PWH_FILE_MISSING;
    case DeleteOutcome::failed:
      break;
  }
  return PWH_FILE_FAILED;
}

void HostState::console(const char* summary, const char* detail) {
  // The console callback is optional, and null texts reach it as empty ones.
  if (options_.console) options_.console(summary ? summary : "", detail ? detail : "");
}

}  // namespace pw::host
