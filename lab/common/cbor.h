// The deterministic CBOR profile (RFC 8949 §4.2.1) as the lab speaks it.
// Written from the profile's rules on its own, apart from the client's codec,
// so that the two agreeing on shared vectors means something.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "encoding.h"

namespace lab::cbor {

// A failure with the protocol's short code and Portuguese message.
struct ProtocolError : std::runtime_error {
  std::string code;
  ProtocolError(std::string c, const std::string& message) : std::runtime_error(message), code(std::move(c)) {}
};

// Integers span the whole 64-bit head: value = negative ? -1 - magnitude : magnitude.
struct Int {
  bool negative = false;
  std::uint64_t magnitude = 0;
  static Int of(std::int64_t v) {
    return v < 0 ? Int{true, static_cast<std::uint64_t>(-(v + 1))} : Int{false, static_cast<std::uint64_t>(v)};
  }
  bool operator==(const Int&) const = default;
};

struct Null {
  bool operator==(const Null&) const = default;
};

struct Value;
using Array = std::vector<Value>;
struct Entry;
using Map = std::vector<Entry>;
struct Tag {
  std::uint64_t number = 0;
  std::shared_ptr<Value> content;
};

struct Value {
  std::variant<Int, Bytes, std::string, Array, Map, bool, Tag, Null> v;

  // Defined below Entry: the variant's members must be complete types where
  // its constructors are instantiated (clang with libstdc++ insists).
  Value();
  Value(std::int64_t i);
  Value(int i);
  Value(Int i);
  Value(Bytes b);
  Value(std::string s);
  Value(const char* s);
  Value(Array a);
  Value(Map m);
  Value(bool b);
  Value(Tag t);

  template <class T> const T* as() const { return std::get_if<T>(&v); }
  // The integer when it lies in -(2^53-1) … 2^53-1.
  bool small_int(std::int64_t& out) const;
  // A uint of the documents: 0 … 2^53-1.
  bool uint(std::uint64_t& out) const;
  const Value* find(std::int64_t key) const;  // in a map
};

struct Entry {
  Value key;
  Value value;
};

inline Value::Value() : v(Null{}) {}
inline Value::Value(std::int64_t i) : v(Int::of(i)) {}
inline Value::Value(int i) : v(Int::of(i)) {}
inline Value::Value(Int i) : v(i) {}
inline Value::Value(Bytes b) : v(std::move(b)) {}
inline Value::Value(std::string s) : v(std::move(s)) {}
inline Value::Value(const char* s) : v(std::string(s)) {}
inline Value::Value(Array a) : v(std::move(a)) {}
inline Value::Value(Map m) : v(std::move(m)) {}
inline Value::Value(bool b) : v(b) {}
inline Value::Value(Tag t) : v(std::move(t)) {}

inline constexpr std::int64_t kMaxKey = (std::int64_t{1} << 53) - 1;

Bytes encode(const Value& value);  // throws ProtocolError cbor_unsupported
Value decode(const Bytes& bytes, const std::vector<std::uint64_t>& allow_tags = {}, std::size_t max_bytes = 16384);

// Builders for integer-keyed maps.
Map map(std::initializer_list<std::pair<std::int64_t, Value>> entries);

}  // namespace lab::cbor
