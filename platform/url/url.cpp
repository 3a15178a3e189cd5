// Component accessors over the serialised URL.
#include "url/url.hpp"

#include "url/scheme.hpp"

namespace url {

std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
  // A password exists only when password_end_ moved past username_end_; its text starts one byte
  // later, after the ':' separator.
  if (password_end_ == username_end_) return {};
  return std::string_view(href_).substr(username_end_ + 1, password_end_ - username_end_ - 1);
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::optional<std::uint16_t> Url::port() const {
  return port_;
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_begin_) return std::nullopt;
  // The query runs to the '#' when there is a fragment, else to the end of href_; both offsets
  // point at their delimiter, hence the +1 and -1.
  const std::uint32_t end = fragment_begin_ ? *fragment_begin_ : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(*query_begin_ + 1, end - *query_begin_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_begin_ + 1);
}

std::string_view Url::search() const {
  const auto q = query();
  if (!q || q->empty()) return {};
  // The '?' is included: a query "a=1" whose '?' sits at offset 10 gives the 4 bytes from offset
  // 10, "?a=1".
  return std::string_view(href_).substr(*query_begin_, q->size() + 1);
}

std::string_view Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  return std::string_view(href_).substr(*fragment_begin_);
}

bool Url::is_special() const {
  return detail::scheme_info(scheme()).special;
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // The origin of the address inside, when that is a web address.
    const auto inner = parse(pathname());
    // A failed parse, or an inner scheme other than http or https, gives "null".
    return inner && (inner->scheme() == "http" || inner->scheme() == "https") ? inner->origin() : "null";
  }
  if (!has_host_ || !(s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp")) return "null";
  // The authority minus credentials: scheme "://" host [":" port] is contiguous apart from them.
  std::string out;
  out.reserve(s.size() + 3 + (path_begin_ - host_begin_));
  out.append(s);
  out += "://";
  out.append(href_, host_begin_, path_begin_ - host_begin_);
  return out;
}

}  // namespace url
