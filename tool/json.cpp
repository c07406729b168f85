/*
 * Builds JSON values as a tree and prints them with indentation. A scalar becomes its final text
 * when constructed, so write() merely copies it, while objects and arrays hold child values that
 * write() visits recursively. Strings pass through quote(), as values and as keys, and quote()
 * asks utf8_length which bytes can be copied and which need an escape. A value must come from
 * object() or array() before set() or push(), because write() ignores the children of a scalar.
 */
#include "json.hpp"

#include <cmath>
#include <cstdio>

namespace zoqgif {
namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t utf8_length(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = byte(i);
  size_t n;
  // These bounds are narrowed for the second byte only and reset after it. E0 80 80 fails as 80 is
  // below A0 (overlong), and ED A0 80 fails as A0 is above 9F (a surrogate).
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned b = byte(i + k);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

}  // namespace

Json::Json(double v, int decimals) {
  // JSON has no number for NaN or infinity.
  if (!std::isfinite(v)) {
    text_ = "null";
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  text_ = buf;
}

Json Json::object() {
  Json j;
  j.kind_ = kObject;
  return j;
}

Json Json::array() {
  Json j;
  j.kind_ = kArray;
  return j;
}

Json& Json::set(const std::string& key, Json value) {
  // A replaced key keeps its first position: setting a, b, then a again writes a before b.
  for (auto& [k, v] : members_)
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  members_.emplace_back(key, std::move(value));
  return *this;
}

Json& Json::push(Json value) {
  items_.push_back(std::move(value));
  return *this;
}

std::string Json::quote(const std::string& s) {
  // Sized first: a long text held while it grows would take twice its room.
  size_t size = 2;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = utf8_length(s, i);
    size += c == '"' || c == '\\' || c == '\n' ? 2
            : c < 0x20 || c == 0x7F || n == 0  ? 6
                                               : n;
    i += n ? n : 1;
  }
  std::string q;
  q.reserve(size);
  q += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = utf8_length(s, i);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c == '\n') {
      q += "\\n";
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else {
      q.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  q += '"';  // in place: q + "\"" would copy it into twice the room
  return q;
}

// indent is that of the line the value starts on. The opening bracket gets no padding, so the
// caller places it; children are indented by two more.
void Json::write(std::ostream& out, int indent) const {
  const std::string pad(indent + 2, ' ');
  if (kind_ == kScalar) {
    out << text_;
  } else if (kind_ == kObject) {
    if (members_.empty()) {
      out << "{}";
      return;
    }
    out << "{\n";
    for (size_t i = 0; i < members_.size(); ++i) {
      out << pad << quote(members_[i].first) << ": ";
      members_[i].second.write(out, indent + 2);
      out << (i + 1 < members_.size() ? ",\n" : "\n");
    }
    out << std::string(indent, ' ') << "}";
  } else {
    if (items_.empty()) {
      out << "[]";
      return;
    }
    // Arrays of scalars (colours, numbers) stay on one line.
    bool flat = true;
    // One object or array among the items, even an empty one, puts every item on its own line.
    for (const Json& item : items_) flat = flat && item.kind_ == kScalar;
    out << (flat ? "[" : "[\n");
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!flat) out << pad;
      items_[i].write(out, indent + 2);
      if (i + 1 < items_.size()) out << (flat ? ", " : ",\n");
    }
    out << (flat ? "]" : "\n" + std::string(indent, ' ') + "]");
  }
}

}  // namespace zoqgif
