// A scheme request as the handlers see it: what its address says, and its one answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace gtk::bridge {

// Addresses longer than this are refused unread: no command name or asset path comes near it, and
// decoding or echoing a huge one costs the main thread.
inline constexpr std::size_t kMaxAddress = 1024;

bool address_too_long(WebKitURISchemeRequest* request);
// The address's host; its path, query and fragment are not decoded.
std::optional<std::string> host_of(const char* uri);
std::optional<std::string> percent_decode(const char* text);
// `text` as a JSON string.
std::string json_string(std::string_view text);

// Whether the request has had its answer.
bool answered(WebKitURISchemeRequest* request);
// The answer: `body` with its status and content type, never cached, and readable by `allow_origin`
// (none when empty).
void finish(WebKitURISchemeRequest* request, guint status, GBytes* body, const char* content_type,
            const std::string& allow_origin);
void finish_json(WebKitURISchemeRequest* request, guint status, const std::string& json, const std::string& origin);
void finish_empty(WebKitURISchemeRequest* request, guint status);

}  // namespace gtk::bridge
