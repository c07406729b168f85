// A small JSON value for the tool's machine-readable output: built up,
// then written once. Objects keep their keys in the order they were set.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zoqgif {

class Json {
 public:
  Json() : text_("null") {}
  Json(std::nullptr_t) : text_("null") {}
  Json(bool b) : text_(b ? "true" : "false") {}
  Json(int v) : text_(std::to_string(v)) {}
  Json(int64_t v) : text_(std::to_string(v)) {}
  Json(uint64_t v) : text_(std::to_string(v)) {}
  // `v` with `decimals` digits after the point.
  Json(double v, int decimals);
  // Any bytes: valid UTF-8 goes as it is, any other byte as the character
  // of the same number (Latin-1), so the output is always valid JSON.
  Json(const std::string& s) : text_(quote(s)) {}
  Json(const char* s) : text_(quote(s)) {}

  static Json object();
  static Json array();

  // On an object: adds (or replaces) `key`.
  Json& set(const std::string& key, Json value);
  // On an array: appends.
  Json& push(Json value);

  void write(std::ostream& out, int indent = 0) const;
  static std::string quote(const std::string& s);

 private:
  enum Kind { kScalar, kObject, kArray };
  Kind kind_ = kScalar;
  std::string text_;  // a scalar, as written
  std::vector<std::pair<std::string, Json>> members_;
  std::vector<Json> items_;
};

}  // namespace zoqgif
