/*
 * Picks the handler for an admitted request by walking a table of command words in order. Both
 * routines take the same path: admission, then the request text, then the first matching entry,
 * whose handler gives the answer. A request that matches nothing is rejected here, so a new
 * command needs an entry in the table of its kind.
 */
#include "dispatch.h"

#include "handlers.h"
#include "protocol.h"

namespace korvex {
namespace {

struct QueryCommand {
  const char* word;
  void (*handler)(pwh_header& header, const char* text);
};

struct PutCommand {
  const char* word;
  void (*handler)(const char* text, const char* data);
};

// Tried in this order; the first command whose word begins the request text answers it.
constexpr QueryCommand kQueryCommands[] = {
    {"saf:getdoc", fetch_document},   {"sa:docinfo", document_details},
    {"sa:doclist", document_listing}, {"sa:grplst", group_listing},
    {"sa:getgrp", group_details},     {"sa:getdir", directory_listing},
};

constexpr PutCommand kPutCommands[] = {
    {"saf:putdoc", store_document}, {"sa:addgroup", add_group},     {"sa:adddoc", add_document},
    {"sa:upddoc", update_document}, {"sa:deldoc", delete_document}, {"sa:updgroup", update_group},
    {"sa:delgrp", delete_group},
};

}  // namespace

void request_routine(std::uint16_t, pwh_header* header) noexcept {
  if (!pwh_admit("")) return reject();
  const char* text = pwh_request_text(header);
  for (const QueryCommand& command : kQueryCommands)
    if (pwh_command_is(command.word, text, 0)) return command.handler(*header, text);
  reject();
}

void put_routine(pwh_header* header, std::uint16_t, const char* data) noexcept {
  if (!pwh_admit("")) return reject();
  const char* text = pwh_request_text(header);
  // A null data block is passed on as an empty string, so put handlers can read it without a null
  // check.
  for (const PutCommand& command : kPutCommands)
    if (pwh_command_is(command.word, text, 0)) return command.handler(text, data ? data : "");
  reject();
}

}  // namespace korvex
