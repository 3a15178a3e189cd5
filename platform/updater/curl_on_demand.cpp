// libcurl, loaded on first use. The updater links these stand-ins in place of the library, so
// starting the program maps and relocates none of libcurl and its TLS, LDAP and SSH libraries
// (about half of the dynamic loader's work before `main`); the first update check, on a worker,
// loads it. Without the library every call fails as curl's own calls fail.
#include <curl/curl.h>

#include <cstdarg>

#include "core/on_demand_library.hpp"

namespace {

const core::OnDemandLibrary curl_library(QUELTO_CURL_LIBRARY);

// An option's number says the type of its one argument (CURLOPTTYPE_* in curl.h); it is read and
// passed on as that type.
template <class Handle, class Option, class Result>
Result forward_option(Result (*setopt)(Handle*, Option, ...), Handle* handle, Option option, va_list args) {
  // Option numbers are a type base plus an index, and the bases rise in the order long, object
  // pointer, function pointer, off_t, blob. So 13 is read as long, 30000 plus an index as
  // curl_off_t, and 10002 as a pointer. Reading the argument as any type other than the one passed
  // is undefined behaviour, and where long and curl_off_t differ in size it hands curl a wrong
  // value.
  const long number = static_cast<long>(option);
  if (number < CURLOPTTYPE_OBJECTPOINT) return setopt(handle, option, va_arg(args, long));
  if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB) return setopt(handle, option, va_arg(args, curl_off_t));
  return setopt(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  QUELTO_ON_DEMAND(curl_library, curl_global_init);
  return curl_global_init_real ? curl_global_init_real(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup() {
  QUELTO_ON_DEMAND(curl_library, curl_global_cleanup);
  if (curl_global_cleanup_real) curl_global_cleanup_real();
}

CURL* curl_easy_init() {
  QUELTO_ON_DEMAND(curl_library, curl_easy_init);
  return curl_easy_init_real ? curl_easy_init_real() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  QUELTO_ON_DEMAND(curl_library, curl_easy_cleanup);
  if (curl_easy_cleanup_real) curl_easy_cleanup_real(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  QUELTO_ON_DEMAND(curl_library, curl_easy_perform);
  return curl_easy_perform_real ? curl_easy_perform_real(handle) : CURLE_FAILED_INIT;
}

// A va_list cannot be handed on to another variadic function, so the one argument is taken out
// with its type and passed as a plain value. va_end runs on every path that reached va_start.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  QUELTO_ON_DEMAND(curl_library, curl_easy_setopt);
  if (!curl_easy_setopt_real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  const CURLcode result = forward_option(curl_easy_setopt_real, handle, option, args);
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  QUELTO_ON_DEMAND(curl_library, curl_easy_getinfo);
  if (!curl_easy_getinfo_real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* answer = va_arg(args, void*);  // every query takes one pointer to its answer
  va_end(args);
  // The real function is variadic too: the pointer is passed as its one extra argument, and the
  // query writes its answer through it.
  return curl_easy_getinfo_real(handle, info, answer);
}

// A fixed literal, so callers may print it and must not free it, as with curl's own texts.
const char* curl_easy_strerror(CURLcode code) {
  QUELTO_ON_DEMAND(curl_library, curl_easy_strerror);
  return curl_easy_strerror_real ? curl_easy_strerror_real(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init() {
  QUELTO_ON_DEMAND(curl_library, curl_multi_init);
  return curl_multi_init_real ? curl_multi_init_real() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  QUELTO_ON_DEMAND(curl_library, curl_multi_cleanup);
  return curl_multi_cleanup_real ? curl_multi_cleanup_real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  QUELTO_ON_DEMAND(curl_library, curl_multi_setopt);
  if (!curl_multi_setopt_real) return CURLM_INTERNAL_ERROR;
  va_list args;
  va_start(args, option);
  const CURLMcode result = forward_option(curl_multi_setopt_real, multi, option, args);
  va_end(args);
  return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  QUELTO_ON_DEMAND(curl_library, curl_multi_add_handle);
  return curl_multi_add_handle_real ? curl_multi_add_handle_real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  QUELTO_ON_DEMAND(curl_library, curl_multi_remove_handle);
  return curl_multi_remove_handle_real ? curl_multi_remove_handle_real(multi, handle) : CURLM_INTERNAL_ERROR;
}

// When the library is missing, `running` is not written, so the caller's count keeps whatever it
// held.
CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int mask, int* running) {
  QUELTO_ON_DEMAND(curl_library, curl_multi_socket_action);
  return curl_multi_socket_action_real ? curl_multi_socket_action_real(multi, socket, mask, running)
                                       : CURLM_INTERNAL_ERROR;
}

// A null result reads as an empty message queue, and `queued` is then not written.
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  QUELTO_ON_DEMAND(curl_library, curl_multi_info_read);
  return curl_multi_info_read_real ? curl_multi_info_read_real(multi, queued) : nullptr;
}

// On failure the list passed in is left as it was, so the caller still holds it and must free it.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  QUELTO_ON_DEMAND(curl_library, curl_slist_append);
  return curl_slist_append_real ? curl_slist_append_real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  QUELTO_ON_DEMAND(curl_library, curl_slist_free_all);
  if (curl_slist_free_all_real) curl_slist_free_all_real(list);
}

void curl_free(void* p) {
  QUELTO_ON_DEMAND(curl_library, curl_free);
  if (curl_free_real) curl_free_real(p);
}

CURLU* curl_url() {
  QUELTO_ON_DEMAND(curl_library, curl_url);
  return curl_url_real ? curl_url_real() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  QUELTO_ON_DEMAND(curl_library, curl_url_cleanup);
  if (curl_url_cleanup_real) curl_url_cleanup_real(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
  QUELTO_ON_DEMAND(curl_library, curl_url_set);
  return curl_url_set_real ? curl_url_set_real(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

// `content` is not written when the library is missing, so the caller should free what it points
// at only after a success.
CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** content, unsigned int flags) {
  QUELTO_ON_DEMAND(curl_library, curl_url_get);
  return curl_url_get_real ? curl_url_get_real(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

// Without the library every comparison reports a mismatch.
int curl_strnequal(const char* a, const char* b, size_t n) {
  QUELTO_ON_DEMAND(curl_library, curl_strnequal);
  return curl_strnequal_real ? curl_strnequal_real(a, b, n) : 0;
}

}  // extern "C"
