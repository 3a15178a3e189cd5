/*
 * Reads the update feed in one streaming JSON pass. FeedReader receives the parser's events,
 * checks each known field as it arrives, and builds the same document alongside, so the first
 * error in document order is the one reported. A stack of frames records whether the open object
 * is the root, the `platforms` map, a platform entry or something else. A parallel stack points at
 * the open containers in the DOM. Fields that can only be judged as a whole (missing version, url,
 * signature) are checked when their object closes. select_release and expand_feed_url then work on
 * the parsed result.
 */
#include "updater/feed.hpp"

#include <array>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace updater {

namespace {

// A body that is not a JSON document, as the HTTP client of the feed names it.
constexpr std::string_view kNotJson = "error decoding response body";

using json = nlohmann::json;

// ---- RFC 3339 date-times ("2025-01-31T12:00:00Z", "2025-01-31T12:00:00.5+02:00") ----

class DateTimeReader {
 public:
  explicit DateTimeReader(std::string_view text) : s_(text) {}

  // Reads strictly left to right; every helper advances pos_ only on success. For example,
  // "2025-01-31T12:00:00Z" passes, while "2025-13-01T00:00:00Z" fails with "month out of range at
  // offset 7".
  core::Status check() {
    int year, month, day, hour, minute, second;
    if (!number(4, year)) return fail("expected a four-digit year");
    if (!literal('-') || !number(2, month)) return fail("expected \"-\" and a two-digit month after the year");
    if (month < 1 || month > 12) return fail("month out of range");
    if (!literal('-') || !number(2, day)) return fail("expected \"-\" and a two-digit day after the month");
    // Uses the real month length, so 2024-02-29 passes but 2023-02-29 fails.
    if (day < 1 || day > days_in_month(year, month)) return fail("day out of range for the month");
    if (!literal('T') && !literal('t')) return fail("expected \"T\" between the date and the time");
    if (!number(2, hour) || hour > 23) return fail("expected an hour from 00 to 23");
    if (!literal(':') || !number(2, minute) || minute > 59) return fail("expected \":\" and a minute from 00 to 59");
    // Second 60 is let through here; the leap-second rule below narrows it once the offset is
    // known.
    if (!literal(':') || !number(2, second) || second > 60) return fail("expected \":\" and a second from 00 to 60");
    if (literal('.')) {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      if (pos_ == start) return fail("expected digits after the decimal point");
    }
    int offset_minutes = 0;
    if (!literal('Z') && !literal('z')) {
      // The sign is looked at before literal() consumes it.
      const bool negative = pos_ < s_.size() && s_[pos_] == '-';
      if (!literal('+') && !literal('-')) return fail("expected \"Z\" or a numeric offset such as +02:00");
      int oh, om;
      if (!number(2, oh) || oh > 23 || !literal(':') || !number(2, om) || om > 59)
        return fail("expected an offset of the form +HH:MM");
      // Example: a leap second at 01:59:60+02:00 gives 119 - 120 = -1 minutes, which the double
      // modulo turns into 1439, that is 23:59 UTC, so it is accepted.
      offset_minutes = (negative ? -1 : 1) * (oh * 60 + om);
    }
    if (pos_ != s_.size()) return fail("unexpected text after the date-time");
    // A leap second can only be the last second of a UTC day.
    if (second == 60 && ((hour * 60 + minute - offset_minutes) % 1440 + 1440) % 1440 != 23 * 60 + 59)
      return fail("a leap second is only valid at 23:59:60 UTC");
    return {};
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
  }
  // Takes exactly `digits` characters, with no sign; on a short or non-digit run it fails without
  // moving pos_. pos_ never exceeds s_.size(), so the subtraction cannot wrap.
  bool number(std::size_t digits, int& out) {
    if (s_.size() - pos_ < digits) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (!is_digit(s_[pos_ + i])) return false;
      out = out * 10 + (s_[pos_ + i] - '0');
    }
    pos_ += digits;
    return true;
  }
  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  std::unexpected<std::string> fail(std::string_view why) const {
    return core::error(std::string(why) + " at offset " + std::to_string(pos_));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- Reading the feed: one streaming pass that checks fields in document order and builds the DOM ----

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectStringOrNull = "a string or null";

// How a JSON value is named in type errors.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

// Gives, for example, "invalid type: integer `5`, expected a string".
std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// The parser's event handler. Returning false from any event stops the parse. fail() keeps only
// the first message, and result() turns the state into the outcome.
class FeedReader {
 public:
  using string_t = json::string_t;

  bool null() { return value(json(nullptr)); }
  bool boolean(bool v) { return value(json(v)); }
  bool number_integer(json::number_integer_t v) { return value(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
  bool number_float(json::number_float_t v, const string_t&) { return value(json(v)); }
  bool string(string_t& v) { return value(json(std::move(v))); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  // value() runs before the push, so its check still sees the parent frame and the key this object
  // belongs to. entry_ is reset for each new platform entry.
  bool start_object(std::size_t) {
    if (!value(json::object())) return false;
    const Kind kind = kind_for_new_object();
    if (kind == Kind::kEntry) entry_ = {};
    frames_.push_back({kind, {}});
    return true;
  }
  bool start_array(std::size_t) {
    if (!value(json::array())) return false;
    frames_.push_back({Kind::kOther, {}});
    return true;
  }
  // Every container start pushed one frame and, through value(), one DOM pointer, so pop() removes
  // both.
  bool end_array() {
    pop();
    return true;
  }
  bool end_object() {
    // The kind is read before popping, so finish_entry then sees the platforms frame on top, with
    // its key naming the entry.
    const Kind kind = frames_.back().kind;
    pop();
    if (kind == Kind::kEntry) return finish_entry();
    if (kind == Kind::kRoot) return finish_root();
    return true;
  }

  // Duplicate tracking covers only the root and entry objects, and only their known fields;
  // unknown keys may repeat. At the root, having both "version" and "name" counts as a duplicate.
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    frame.key = name;
    if (frame.kind != Kind::kRoot && frame.kind != Kind::kEntry) return true;
    // Each known field may appear once ("name" is another spelling of "version").
    const std::span<const std::string_view> fields =
        frame.kind == Kind::kRoot ? std::span<const std::string_view>(kRootFields) : kEntryFields;
    // Bit i stands for fields[i]; six fields fit easily in an unsigned.
    unsigned& seen = frame.kind == Kind::kRoot ? root_seen_ : entry_.seen;
    const std::string_view field = name == "name" && frame.kind == Kind::kRoot ? "version" : std::string_view(name);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] != field) continue;
      if (seen & (1u << i)) return fail("duplicate field `" + std::string(field) + "`");
      seen |= 1u << i;
    }
    return true;
  }

  // Every syntax error gets the same text, whatever the parser reports.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return fail(std::string(kNotJson)); }

  // A stored field error wins. Otherwise the parse must have succeeded and the root object must
  // have closed through finish_root.
  core::Result<UpdateFeed> result(bool parsed) {
    if (!error_.empty()) return core::error(std::move(error_));
    if (!parsed || !done_) return core::error("the update feed could not be read");
    return UpdateFeed{std::move(manifest_), std::move(root_)};
  }

 private:
  // kOther covers arrays and any object nested below an entry or beside `platforms`; its contents
  // are stored in the DOM but not checked.
  enum class Kind { kRoot, kPlatforms, kEntry, kOther };
  struct Frame {
    Kind kind;
    std::string key;  // the key whose value comes next (objects only)
  };
  // The platform entry being read; entries do not nest, so one is enough.
  struct EntryState {
    PlatformEntry entry;
    unsigned seen = 0;  // bits of kEntryFields met so far
    bool has_url = false, has_signature = false;
  };
  static constexpr std::array<std::string_view, 6> kRootFields = {"version",   "notes", "pub_date",
                                                                  "platforms", "url",   "signature"};
  static constexpr std::array<std::string_view, 2> kEntryFields = {"url", "signature"};

  // The kind of an object about to be pushed, from where it sits.
  Kind kind_for_new_object() const {
    // The first object is the root. An object under the root's "platforms" key is the map, and an
    // object directly inside that map is an entry.
    if (frames_.empty()) return Kind::kRoot;
    const Frame& parent = frames_.back();
    if (parent.kind == Kind::kRoot && parent.key == "platforms") return Kind::kPlatforms;
    if (parent.kind == Kind::kPlatforms) return Kind::kEntry;
    return Kind::kOther;
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  void pop() {
    frames_.pop_back();
    dom_.pop_back();
  }

  // A value (or the start of a container) arrives: check it against its field, then add it to the DOM.
  bool value(json v) {
    if (!check(v)) return false;
    json* slot;
    // The first value of the document becomes root_; check() has already required it to be an
    // object.
    if (dom_.empty()) {
      root_ = std::move(v);
      slot = &root_;
    } else if (dom_.back()->is_array()) {
      dom_.back()->push_back(std::move(v));
      // This pointer stays valid: the array gets no further elements until this child closes and
      // is popped.
      slot = &dom_.back()->back();
    } else {
      slot = &(*dom_.back())[frames_.back().key];  // a repeated unknown key keeps its last value
      *slot = std::move(v);
    }
    // Only containers are pushed, so scalars never change the stacks.
    if (slot->is_structured()) dom_.push_back(slot);
    return true;
  }

  bool check(const json& v) {
    if (frames_.empty()) return v.is_object() || fail(invalid_type(v, "an update manifest object"));
    const Frame& frame = frames_.back();
    switch (frame.kind) {
      case Kind::kRoot:
        return check_root_field(frame.key, v);
      case Kind::kPlatforms:
        return v.is_object() || fail(invalid_type(v, "a platform entry object"));
      case Kind::kEntry:
        return check_entry_field(frame.key, v);
      case Kind::kOther:
        return true;
    }
    return true;
  }

  // Unknown root keys are accepted here; their values still go into the DOM.
  bool check_root_field(const std::string& key, const json& v) {
    if (key == "version" || key == "name") {
      if (!v.is_string()) return fail(invalid_type(v, kExpectString));
      std::string_view text = v.get_ref<const std::string&>();
      while (text.starts_with('v')) text.remove_prefix(1);
      auto version = shell::Version::parse(text);
      if (!version) return fail(std::move(version.error()));
      version_ = std::move(*version);
    } else if (key == "notes") {
      if (!v.is_string() && !v.is_null()) return fail(invalid_type(v, kExpectStringOrNull));
      manifest_.notes = v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
    } else if (key == "pub_date") {
      if (!v.is_string() && !v.is_null()) return fail(invalid_type(v, kExpectStringOrNull));
      manifest_.pub_date.reset();
      if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        if (auto ok = DateTimeReader(text).check(); !ok) return fail("invalid value for `pub_date`: " + ok.error());
        manifest_.pub_date = text;
      }
    } else if (key == "platforms") {
      if (!v.is_object() && !v.is_null()) return fail(invalid_type(v, "a map of platform entries or null"));
      // An object starts an empty map that finish_entry fills; null leaves `platforms` absent.
      if (v.is_object())
        manifest_.platforms.emplace();
      else
        manifest_.platforms.reset();
    } else if (key == "url") {
      top_url_ = v;  // checked at the end: only needed when there is no `platforms`
    } else if (key == "signature") {
      top_signature_ = v;
    }
    return true;
  }

  bool check_entry_field(const std::string& key, const json& v) {
    // Other entry keys pass unchecked.
    if (key != "url" && key != "signature") return true;
    if (!v.is_string()) return fail(invalid_type(v, kExpectString));
    if (key == "url") {
      auto parsed = url::Url::parse(v.get_ref<const std::string&>());
      if (!parsed) return fail(std::move(parsed.error()));
      // The parser's serialised form is what gets stored, not the text as written.
      entry_.entry.url = parsed->href();
      entry_.has_url = true;
    } else {
      entry_.entry.signature = v.get<std::string>();
      entry_.has_signature = true;
    }
    return true;
  }

  // Runs when the entry closes, so all its fields have been seen; a missing url is reported before
  // a missing signature.
  bool finish_entry() {
    if (!entry_.has_url) return fail("missing field `url`");
    if (!entry_.has_signature) return fail("missing field `signature`");
    // The platforms frame is now on top; its current key names this entry. A repeated key keeps the last.
    (*manifest_.platforms)[frames_.back().key] = std::move(entry_.entry);
    return true;
  }

  // Runs once, when the root object closes.
  bool finish_root() {
    if (!version_) return fail("missing field `version`");
    manifest_.version = std::move(*version_);
    // With `platforms` present, the top-level url and signature are neither checked nor copied.
    if (!manifest_.platforms) {
      // An absent field and an explicit null are treated alike, since both leave top_url_ as null.
      if (top_url_.is_null()) return fail("the `url` field was not set on the updater response");
      if (!top_url_.is_string()) return fail(invalid_type(top_url_, kExpectString));
      auto parsed = url::Url::parse(top_url_.get_ref<const std::string&>());
      if (!parsed) return fail(std::move(parsed.error()));
      manifest_.url = parsed->href();
      if (top_signature_.is_null()) return fail("the `signature` field was not set on the updater response");
      if (!top_signature_.is_string()) return fail(invalid_type(top_signature_, kExpectString));
      manifest_.signature = top_signature_.get<std::string>();
    }
    done_ = true;
    return true;
  }

  std::vector<Frame> frames_;
  unsigned root_seen_ = 0;  // bits of kRootFields met so far
  EntryState entry_;
  // Pointers into root_ for each open container, innermost last.
  std::vector<json*> dom_;
  json root_;
  UpdateManifest manifest_;
  std::optional<shell::Version> version_;
  json top_url_, top_signature_;  // null when absent
  std::string error_;
  bool done_ = false;
};

// Rust-style list of the keys for the error text: ["a", "b"].
std::string quoted_list(std::span<const std::string> keys) {
  // Backslashes and quotes are escaped, e.g. ["linux-x86_64", "darwin"].
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : keys[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // expanded again.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// The version goes into a URL: "+" would read as a space in a query, so it is escaped with controls and non-ASCII.
std::string encode_version(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes, '+', DEL and non-ASCII bytes become %XX, e.g. "1.0.0+build" becomes
    // "1.0.0%2Bbuild".
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

core::Result<UpdateFeed> parse_update_feed(std::string_view body) {
  // The reader takes a NUL byte for the end of its input; valid JSON never holds one unescaped.
  if (body.find('\0') != std::string_view::npos) return core::error(std::string(kNotJson));
  FeedReader reader;
  // Returns false both for malformed JSON and when a callback stops the parse; the reader's
  // result() tells the two apart.
  const bool parsed = json::sax_parse(body.begin(), body.end(), &reader);
  return reader.result(parsed);
}

// The document is parsed and then dropped; only the checked manifest is returned.
core::Result<UpdateManifest> parse_update_manifest(std::string_view body) {
  auto feed = parse_update_feed(body);
  if (!feed) return std::unexpected(std::move(feed.error()));
  return std::move(feed->manifest);
}

core::Result<std::optional<UpdateRelease>> select_release(const UpdateManifest& manifest, nlohmann::json document,
                                                          const shell::Version& current,
                                                          std::span<const std::string> keys) {
  // An equal or older version yields no release, even if the platform lookup would have failed.
  if (!(manifest.version > current)) return std::nullopt;
  UpdateRelease release;
  if (manifest.platforms) {
    const PlatformEntry* found = nullptr;
    // Keys are tried in the caller's order and the first match wins; an empty `keys` always ends
    // in the error below.
    for (const auto& key : keys) {
      if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        found = &it->second;
        break;
      }
    }
    if (!found)
      return core::error("None of the fallback platforms `" + quoted_list(keys) +
                         "` were found in the response `platforms` object");
    release.download_url = found->url;
    release.signature = found->signature;
  } else {
    // Checked again here because a manifest can reach this function without coming through
    // finish_root.
    if (!manifest.url) return core::error("the `url` field was not set on the updater response");
    if (!manifest.signature) return core::error("the `signature` field was not set on the updater response");
    release.download_url = *manifest.url;
    release.signature = *manifest.signature;
  }
  release.version = manifest.version.to_string();
  release.notes = manifest.notes;
  release.date = manifest.pub_date;
  release.raw_json = std::move(document);
  return release;
}

core::Result<std::string> expand_feed_url(std::string_view address, const shell::Version& current,
                                          std::string_view target, std::string_view arch,
                                          std::string_view bundle_type) {
  // Encoded once and used for both placeholder spellings; target, arch and bundle_type are
  // inserted as given.
  const std::string version = encode_version(current.to_string());
  std::string text(address);
  // The percent-encoded placeholders are replaced first. Parsing the result then checks and
  // normalises the final address.
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  replace_all(text, "{{bundle_type}}", bundle_type);
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return parsed->href();
}

}  // namespace updater
