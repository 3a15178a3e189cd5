// libarchive, loaded on first use, like libcurl (curl_on_demand.cpp): only an installation reads
// archives, so starting the program does not load it. Without the library every call fails as
// libarchive's own calls fail.
#include <archive.h>
#include <archive_entry.h>

#include "core/on_demand_library.hpp"

namespace {
// One loader object shared by every wrapper in this file.
const core::OnDemandLibrary archive_library(QUELTO_ARCHIVE_LIBRARY);
}

extern "C" {

// These definitions carry libarchive's own names with C linkage, so the program's calls resolve
// here; each fetches its _real counterpart through QUELTO_ON_DEMAND and forwards the arguments
// unchanged when that pointer is set.
archive* archive_read_new() {
  QUELTO_ON_DEMAND(archive_library, archive_read_new);
  // Without the symbol a null archive comes back, and every later call on it takes its own
  // fallback.
  return archive_read_new_real ? archive_read_new_real() : nullptr;
}

int archive_read_free(archive* a) {
  QUELTO_ON_DEMAND(archive_library, archive_read_free);
  // Given the null from a failed archive_read_new, this returns ARCHIVE_FATAL and frees nothing.
  return archive_read_free_real ? archive_read_free_real(a) : ARCHIVE_FATAL;
}

int archive_read_support_filter_gzip(archive* a) {
  QUELTO_ON_DEMAND(archive_library, archive_read_support_filter_gzip);
  return archive_read_support_filter_gzip_real ? archive_read_support_filter_gzip_real(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_tar(archive* a) {
  QUELTO_ON_DEMAND(archive_library, archive_read_support_format_tar);
  return archive_read_support_format_tar_real ? archive_read_support_format_tar_real(a) : ARCHIVE_FATAL;
}

int archive_read_open_memory(archive* a, const void* data, size_t size) {
  QUELTO_ON_DEMAND(archive_library, archive_read_open_memory);
  return archive_read_open_memory_real ? archive_read_open_memory_real(a, data, size) : ARCHIVE_FATAL;
}

int archive_filter_count(archive* a) {
  QUELTO_ON_DEMAND(archive_library, archive_filter_count);
  // 0, not ARCHIVE_FATAL, since the result is a count: a loop over filter indices then runs no
  // times.
  return archive_filter_count_real ? archive_filter_count_real(a) : 0;
}

int archive_filter_code(archive* a, int n) {
  QUELTO_ON_DEMAND(archive_library, archive_filter_code);
  return archive_filter_code_real ? archive_filter_code_real(a, n) : ARCHIVE_FATAL;
}

int archive_read_next_header(archive* a, archive_entry** entry) {
  QUELTO_ON_DEMAND(archive_library, archive_read_next_header);
  // On the fallback `*entry` is left as the caller set it.
  return archive_read_next_header_real ? archive_read_next_header_real(a, entry) : ARCHIVE_FATAL;
}

int archive_read_data_block(archive* a, const void** block, size_t* size, la_int64_t* offset) {
  QUELTO_ON_DEMAND(archive_library, archive_read_data_block);
  // On the fallback `block`, `size` and `offset` are not written.
  return archive_read_data_block_real ? archive_read_data_block_real(a, block, size, offset) : ARCHIVE_FATAL;
}

const char* archive_error_string(archive* a) {
  QUELTO_ON_DEMAND(archive_library, archive_error_string);
  // A fixed text instead of null, so messages built from it still name the cause.
  return archive_error_string_real ? archive_error_string_real(a) : "libarchive could not be loaded";
}

const char* archive_entry_pathname(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_pathname);
  return archive_entry_pathname_real ? archive_entry_pathname_real(entry) : nullptr;
}

const char* archive_entry_pathname_utf8(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_pathname_utf8);
  return archive_entry_pathname_utf8_real ? archive_entry_pathname_utf8_real(entry) : nullptr;
}

const char* archive_entry_hardlink(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_hardlink);
  return archive_entry_hardlink_real ? archive_entry_hardlink_real(entry) : nullptr;
}

const char* archive_entry_symlink(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_symlink);
  return archive_entry_symlink_real ? archive_entry_symlink_real(entry) : nullptr;
}

__LA_MODE_T archive_entry_filetype(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_filetype);
  // 0 matches none of libarchive's AE_IF file types, so the entry falls outside every type case.
  return archive_entry_filetype_real ? archive_entry_filetype_real(entry) : 0;
}

__LA_MODE_T archive_entry_perm(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_perm);
  return archive_entry_perm_real ? archive_entry_perm_real(entry) : 0;
}

la_int64_t archive_entry_size(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_size);
  // Together with 0 from archive_entry_size_is_set, the size reads as unknown.
  return archive_entry_size_real ? archive_entry_size_real(entry) : 0;
}

int archive_entry_size_is_set(archive_entry* entry) {
  QUELTO_ON_DEMAND(archive_library, archive_entry_size_is_set);
  return archive_entry_size_is_set_real ? archive_entry_size_is_set_real(entry) : 0;
}

}  // extern "C"
