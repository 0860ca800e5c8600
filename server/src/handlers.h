// The handlers the two dispatch tables hand requests to. Each ends its request in exactly
// one way: a reply, a file to send, "OK", a hand-over (group-list step or upload), or a
// rejection.
#pragma once

#include "penwright/host_api.h"

namespace korvex {

// Query requests: the request header and its request text.
void fetch_document(pwh_header& header, const char* text);     // "saf:getdoc"
void document_details(pwh_header& header, const char* text);   // "sa:docinfo"
void document_listing(pwh_header& header, const char* text);   // "sa:doclist"
void group_listing(pwh_header& header, const char* text);      // "sa:grplst"
void group_details(pwh_header& header, const char* text);      // "sa:getgrp"
void directory_listing(pwh_header& header, const char* text);  // "sa:getdir"

// Put requests: the request text and the data block (zero-terminated).
void store_document(const char* text, const char* data);   // "saf:putdoc"
void add_group(const char* text, const char* data);        // "sa:addgroup"
void add_document(const char* text, const char* data);     // "sa:adddoc"
void update_document(const char* text, const char* data);  // "sa:upddoc"
void delete_document(const char* text, const char* data);  // "sa:deldoc"
void update_group(const char* text, const char* data);     // "sa:updgroup"
void delete_group(const char* text, const char* data);     // "sa:delgrp"

// Called by the host for the user whose group listing is pending, until it answers.
void group_list_step();

// The upload of a store has ended; and the host's transfer status, handed back unchanged.
void upload_end();
int16_t transfer_status();

}  // namespace korvex
