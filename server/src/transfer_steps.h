// The steps that a fetch and a store share.
#pragma once

namespace korvex {

// Words 1 (group id) and 2 (document id) into the document key buffer, and the group id also
// into the group record buffer; false when either word is too long for its key part.
bool fill_transfer_keys(const char* text);

// In the selected group file, the group of the group record buffer's id, read into it.
bool find_group();

// In the selected document file, the document of the key buffer, read into the document
// record buffer.
bool find_document();

// Whether an ordinary file lies at `path` on the host's drives.
bool file_exists(const char* path);

}  // namespace korvex
