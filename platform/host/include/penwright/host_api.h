/*
 * The host's C API: everything a module loaded by penwright-host may call.
 *
 * Modules are shared libraries that export one routine, `_INIT__<NAME>MOD`, which the host
 * calls once after loading them, and a table of the files they keep in the data directory,
 * `_FILES__<NAME>MOD` (at the end of this header). Every service below is called from the
 * host's one thread, during a call of the host into the module (initialisation, a request, a
 * put, a listing step, an upload end, a shutdown). No service throws; failures are results.
 *
 * Ownership: pointers the host returns point into host-owned memory. Texts returned by the
 * text helpers, the option and name services and the date and time texts stay valid until the
 * next call of the same service. Buffers from pwh_obtain_buffer(), the reply header, the
 * shared text buffer and the user work areas live as long as the module is loaded.
 * Descriptors handed to the host are copied by it.
 */
#ifndef PENWRIGHT_HOST_API_H
#define PENWRIGHT_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(PWH_BUILDING_HOST)
#define PWH_API __attribute__((visibility("default")))
#else
#define PWH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Request and reply headers -------------------------------------------------------- */

enum {
  PWH_HEADER_SIZE = 85,
  PWH_REPLY_TAG_OFFSET = 45,
  PWH_REPLY_TAG_SIZE = 40, /* at most 39 characters and the terminator */
  PWH_TEXT_BUFFER_SIZE = 16384,
  PWH_APP_NAME_SIZE = 9,
  PWH_MODULE_NAME_SIZE = 25,
  PWH_HOOK_SLOTS = 9,
  PWH_USER_ID_SIZE = 30
};

/* The header of a request as the host hands it to a module. Bytes 0 to 44 are the host's
 * own (which request of which session); bytes 45 to 84 hold the reply tag, a zero-terminated
 * text. A module may copy a header whole and later reply with the copy. */
typedef struct pwh_header {
  unsigned char bytes[PWH_HEADER_SIZE];
} pwh_header;

/* ---- Registration --------------------------------------------------------------------- */

typedef void (*pwh_request_routine)(uint16_t unused, pwh_header* header);
typedef void (*pwh_put_routine)(pwh_header* header, uint16_t unused, const char* data);
typedef void (*pwh_routine)(void);
typedef int16_t (*pwh_status_routine)(void);

typedef struct pwh_app_descriptor {
  char name[PWH_APP_NAME_SIZE];       /* zero-padded */
  pwh_request_routine request;        /* query requests */
  pwh_put_routine put;                /* put requests; data is zero-terminated */
  pwh_routine upload_end;             /* the upload of a store has ended */
  pwh_status_routine transfer_status; /* hands pwh_transfer_status() back */
} pwh_app_descriptor;

typedef struct pwh_module_descriptor {
  char display_name[PWH_MODULE_NAME_SIZE];
  pwh_routine hooks[PWH_HOOK_SLOTS]; /* slot 9 (index 8): shutdown */
} pwh_module_descriptor;

PWH_API void pwh_register_app(const pwh_app_descriptor* app);
PWH_API void pwh_register_module(const pwh_module_descriptor* module);
/* The display name a module definition file ("NAME.MDF") gives. */
PWH_API const char* pwh_module_name(const char* definition_file);
/* Declares the size of the per-user work area; pwh_user_area() is the area of the user
 * being served (zero-filled when the user's session starts). */
PWH_API void pwh_declare_user_area(size_t size);
PWH_API void* pwh_user_area(void);
PWH_API void pwh_register_late_hook(pwh_routine hook);
/* The host's late-hook operation; the host only records the text in its log. */
PWH_API void pwh_late_hook_op(const char* text);

/* ---- Option files ----------------------------------------------------------------------- */

typedef struct pwh_options pwh_options;

/* Opens an option file ("NAME.MCV") and makes it current. Never NULL: a file that cannot be
 * read stops the host with its own error. */
PWH_API pwh_options* pwh_open_options(const char* option_file);
/* Option `number` of the current option file; empty when the option is not set. */
PWH_API const char* pwh_option_text(int number);
PWH_API void pwh_set_options(pwh_options* options);
PWH_API void pwh_restore_options(void);

/* ---- Keyed record files --------------------------------------------------------------- */

typedef struct pwh_records pwh_records;

enum { PWH_GET_EQUAL = 5, PWH_GET_GREATER = 8 };

/* Opens a record file of the data directory. Never NULL (as pwh_open_options). */
PWH_API pwh_records* pwh_open_records(const char* name, size_t record_length);
PWH_API void pwh_close_records(pwh_records* file);
/* Selections form a stack: every pwh_select_records() is undone by one pwh_restore_records(). */
PWH_API void pwh_select_records(pwh_records* file);
PWH_API void pwh_restore_records(void);
/* Looks `key` up in the selected file with key number `key_number`. The key is the key's
 * parts laid end to end, each part as wide as its field. Non-zero when found: the record
 * becomes the file's current record and is copied into `record` unless it is NULL. */
PWH_API int pwh_lookup(void* record, const void* key, int key_number, int operation, int unused);
/* Non-zero when done. Insert refuses a record whose unique key exists; update and delete act
 * on the current record of the selected file. */
PWH_API int pwh_insert(const void* record);
PWH_API int pwh_update(const void* record);
PWH_API int pwh_delete(void);
/* A zero-filled buffer owned by the host. */
PWH_API void* pwh_obtain_buffer(size_t size);

/* ---- Requests and answers ------------------------------------------------------------- */

/* Non-zero when the user being served may use the module: empty key text, or a key held. */
PWH_API int pwh_admit(const char* key);
/* The request text: command word and arguments, without the client's option list. */
PWH_API const char* pwh_request_text(const pwh_header* header);
/* Non-zero when the first word of `text` is `word`. */
PWH_API int pwh_command_is(const char* word, const char* text, int unused);
/* Field `index` (from 0) of `text` split at any of `separators`; empty when missing. */
PWH_API const char* pwh_field(const char* text, int index, const char* separators);
/* Item `index` (from 0) of a TAB-separated list, and the number of items in it. */
PWH_API const char* pwh_item(const char* list, int index);
PWH_API int pwh_item_count(const char* list);
/* The text after the first word of `text` and the blanks that follow it. */
PWH_API const char* pwh_rest_of_text(const char* text);

/* The reply header (85 bytes) and the shared text buffer (PWH_TEXT_BUFFER_SIZE bytes). */
PWH_API pwh_header* pwh_reply_header(void);
PWH_API char* pwh_text_buffer(void);
/* Answers a query with `text` (length -1: up to the terminator) and the reply tag of
 * `header`. For a "saf:" request the text names the file for the host to send. */
PWH_API void pwh_reply(const pwh_header* header, int length, const char* text);
/* Answers a put request. */
PWH_API void pwh_answer_put(int unused_one, int length, const char* text);
/* Answers the request being served with a rejection. */
PWH_API void pwh_reject(void);
/* Receives the client's file of the store being served into `path`; when it has arrived
 * (or failed) the host calls the upload-end routine. Non-zero when the receive was started. */
PWH_API int pwh_receive_upload(const char* path);
/* Non-zero when the last transfer succeeded. */
PWH_API int16_t pwh_transfer_status(void);
/* Calls `step` for the user being served, again and again on the host's loop, until it
 * answers with a reply or a rejection. */
PWH_API void pwh_start_step(pwh_routine step);

/* ---- Users ------------------------------------------------------------------------------ */

/* The user id of the user being served, at most 29 characters. */
PWH_API const char* pwh_current_user(void);
PWH_API int pwh_holds_key(const char* key);
/* Non-zero when the texts are equal, ignoring ASCII letter case. */
PWH_API int pwh_same_text(const char* a, const char* b);

/* ---- Date and time ---------------------------------------------------------------------- */

/* Packed as DOS does: date ((year-1980)<<9 | month<<5 | day), time (hour<<11 | minute<<5 |
 * second/2). Texts "MM/DD/YY" and "HH:MM:SS"; the text of 0 is empty. */
PWH_API uint16_t pwh_today(void);
PWH_API uint16_t pwh_now(void);
PWH_API const char* pwh_date_text(uint16_t date);
PWH_API const char* pwh_time_text(uint16_t time);

/* ---- Files on the host's drives ------------------------------------------------------ */

enum { PWH_FIND_NAME_OFFSET = 30, PWH_FIND_SIZE_OFFSET = 26, PWH_FIND_NAME_SIZE = 256 };

/* Bytes 0 to 25 are the host's; the size (32-bit) is at byte 26 and the zero-terminated name
 * at byte 30. A search lasts at most until the end of the module call that started it. */
typedef struct pwh_find_block {
  unsigned char bytes[PWH_FIND_NAME_OFFSET + PWH_FIND_NAME_SIZE];
} pwh_find_block;

/* Ordinary files only (no folders, no hidden files) matching a DOS-style path whose last
 * part may hold the wildcards "*" and "?". Non-zero when a file was found. */
PWH_API int pwh_find_first(pwh_find_block* block, const char* pattern, int unused);
PWH_API int pwh_find_next(pwh_find_block* block);

enum { PWH_FILE_DONE = 0, PWH_FILE_MISSING = 1, PWH_FILE_FAILED = 2 };

/* Creates a new, empty, ordinary file; fails (PWH_FILE_FAILED) when the name exists. */
PWH_API int pwh_create_file(const char* path);
/* PWH_FILE_DONE when deleted, PWH_FILE_MISSING when no such file, PWH_FILE_FAILED else. */
PWH_API int pwh_delete_file(const char* path);

/* ---- Console -------------------------------------------------------------------------- */

PWH_API void pwh_console(const char* summary, const char* detail);

/* ---- The files a module keeps --------------------------------------------------------- */

/* A module describes the files it keeps in the data directory, so that the host can make
 * them ("penwright-host init") and read them ("penwright-host check") without knowing the
 * module: it exports a `const pwh_module_files` named `_FILES__<NAME>MOD`. The host reads it
 * without initialising the module, and copies what it needs; every pointer in it points to
 * constant data of the module. Once made, a record file keeps its layout and keys itself:
 * serving a data directory needs no table. */

enum { PWH_KEY_PARTS = 4 };

/* A field of a record: its offset and width in bytes. */
typedef struct pwh_record_part {
  uint32_t offset;
  uint32_t width;
} pwh_record_part;

/* A key: its parts compared in order, each as a zero-terminated text ignoring letter case. */
typedef struct pwh_key_layout {
  pwh_record_part parts[PWH_KEY_PARTS];
  uint32_t part_count;
  int unique;
} pwh_key_layout;

typedef struct pwh_record_file_layout {
  const char* name; /* a plain file name in the data directory */
  uint32_t record_length;
  const pwh_key_layout* keys; /* key number 0, 1, ... */
  uint32_t key_count;
} pwh_record_file_layout;

/* The records of a record file that each name a file on the host's drives: "penwright-host
 * check" walks them along a key and looks for their files. */
typedef struct pwh_named_files {
  const char* record_file;   /* one of the module's record files */
  const char* record_kind;   /* what the report calls such a record ("document") */
  uint32_t key_number;       /* the key walked; its parts' texts also name a record */
  pwh_record_part path;      /* the DOS-style path of the record's file */
  pwh_record_part stored_by; /* a text, not empty once the file has been stored */
} pwh_named_files;

typedef struct pwh_module_files {
  const pwh_record_file_layout* record_files;
  uint32_t record_file_count;
  const char* option_file; /* "NAME.MCV", and the text a new data directory's holds */
  const char* option_text;
  const char* definition_file; /* "NAME.MDF", and the text a new data directory's holds */
  const char* definition_text;
  const pwh_named_files* named_files;
  uint32_t named_file_count;
} pwh_module_files;

#ifdef __cplusplus
}
#endif

#endif /* PENWRIGHT_HOST_API_H */
