/*
 * Turns Value trees into deterministic CBOR and back, refusing what falls outside the profile.
 * encode runs check over the whole tree before write emits a byte, because write relies on what
 * check rules out. decode works in stages: Parser reads the bytes, convert applies the profile and
 * the caller's tag list, and the result is encoded again and compared with the input. The code in
 * the ProtocolError tells malformed input, unsupported content and non-canonical bytes apart.
 */
#include "cbor.h"

#include <algorithm>

namespace lab::cbor {
namespace {

// The outermost item is at depth 0, so an integer inside 16 arrays passes and one inside 17 is
// refused. check and Parser both count this way, which bounds their recursion.
constexpr int kMaxDepth = 16;

ProtocolError unsupported(const std::string& m) { return ProtocolError("cbor_unsupported", m); }

// The major type fills the top three bits; the low five hold the argument itself or a code for the
// width that follows. With major 2, a length of 5 gives 45, 32 gives 58 20 and 500 gives 59 01 f4
// (hex), each the shortest form.
void put_head(Bytes& out, int major, std::uint64_t arg) {
  const auto m = static_cast<unsigned char>(major << 5);
  if (arg < 24) {
    out.push_back(static_cast<unsigned char>(m | arg));
    return;
  }
  int size = arg <= 0xff ? 1 : arg <= 0xffff ? 2 : arg <= 0xffffffffu ? 4 : 8;
  out.push_back(static_cast<unsigned char>(m | (size == 1 ? 24 : size == 2 ? 25 : size == 4 ? 26 : 27)));
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(arg >> (8 * i)));
}

void check(const Value& v, int depth) {
  if (depth > kMaxDepth) throw unsupported("aninhamento excessivo");
  if (const auto* m = v.as<Map>()) {
    for (const auto& e : *m) {
      std::int64_t k;
      if (!e.key.small_int(k)) throw unsupported("chave de mapa não inteira");
    }
    for (const auto& e : *m) check(e.value, depth + 1);
  } else if (const auto* a = v.as<Array>()) {
    for (const auto& x : *a) check(x, depth + 1);
  } else if (const auto* t = v.as<Tag>()) {
    if (!t->content) throw unsupported("tipo fora do perfil");
    check(*t->content, depth + 1);
  } else if (v.as<Null>()) {
    throw unsupported("tipo fora do perfil");
  }
}

// Null has no branch here and would add no bytes, and a tag's content is dereferenced as it is, so
// check must have passed first.
void write(Bytes& out, const Value& v) {
  if (const auto* i = v.as<Int>()) {
    put_head(out, i->negative ? 1 : 0, i->magnitude);
  } else if (const auto* b = v.as<bool>()) {
    out.push_back(*b ? 0xf5 : 0xf4);
  } else if (const auto* s = v.as<std::string>()) {
    if (!valid_utf8(*s)) throw std::runtime_error("texto não é UTF-8 válido");
    put_head(out, 3, s->size());
    out.insert(out.end(), s->begin(), s->end());
  } else if (const auto* by = v.as<Bytes>()) {
    put_head(out, 2, by->size());
    out.insert(out.end(), by->begin(), by->end());
  } else if (const auto* a = v.as<Array>()) {
    put_head(out, 4, a->size());
    for (const auto& x : *a) write(out, x);
  } else if (const auto* m = v.as<Map>()) {
    // Entries in the bytewise order of their encoded keys (RFC 8949 §4.2.1).
    std::vector<std::pair<Bytes, const Value*>> entries;
    for (const auto& e : *m) {
      Bytes k;
      write(k, e.key);
      entries.emplace_back(std::move(k), &e.value);
    }
    // The encoded bytes decide, not the numbers: 10, 100 and -1 encode as 0a, 18 64 and 20 (hex),
    // so -1 comes last.
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // Sorting has put equal keys side by side, so comparing neighbours finds each repeat.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i - 1].first == entries[i].first) throw std::runtime_error("chave de mapa repetida");
    }
    put_head(out, 5, entries.size());
    for (const auto& [k, val] : entries) {
      out.insert(out.end(), k.begin(), k.end());
      write(out, *val);
    }
  } else if (const auto* t = v.as<Tag>()) {
    put_head(out, 6, t->number);
    write(out, *t->content);
  }
}

// A type of its own, so that decode can catch it and report it as cbor_decode.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Parser {
 public:
  explicit Parser(const Bytes& in) : in_(in) {}
  bool done() const { return pos_ == in_.size(); }

  // Reads one item from pos_ and leaves pos_ just past it, so nested calls pick up where the
  // previous one stopped.
  Value item(int depth) {
    if (depth > kMaxDepth) throw Malformed("aninhamento excessivo");
    const unsigned char initial = take_byte();
    const int major = initial >> 5;
    const int ai = initial & 0x1f;
    switch (major) {
      case 0:
        return Value(Int{false, argument(ai)});
      case 1:
        // The argument is stored as it stands: 0x27 has major 1 and argument 7, which means -1 - 7
        // = -8.
        return Value(Int{true, argument(ai)});
      case 2: {
        const auto n = length(ai);
        Bytes b(in_.begin() + static_cast<long>(pos_), in_.begin() + static_cast<long>(pos_ + n));
        pos_ += n;
        return Value(std::move(b));
      }
      case 3: {
        const auto n = length(ai);
        std::string s(in_.begin() + static_cast<long>(pos_), in_.begin() + static_cast<long>(pos_ + n));
        pos_ += n;
        if (!valid_utf8(s)) throw Malformed("texto não é UTF-8 válido");
        return Value(std::move(s));
      }
      case 4: {
        const auto n = count(ai);
        Array a;
        for (std::uint64_t i = 0; i < n; ++i) a.push_back(item(depth + 1));
        return Value(std::move(a));
      }
      case 5: {
        const auto n = count(ai);
        Map m;
        Bytes previous;
        for (std::uint64_t i = 0; i < n; ++i) {
          const auto start = pos_;
          Value key = item(depth + 1);
          Bytes encoded(in_.begin() + static_cast<long>(start), in_.begin() + static_cast<long>(pos_));
          // Strictly ascending order rules out repeated keys as well as misplaced ones. The
          // comparison uses the key's bytes as received, hence the saved start position.
          if (i > 0 && !(previous < encoded)) throw Malformed("chaves de mapa fora de ordem ou repetidas");
          previous = std::move(encoded);
          Value value = item(depth + 1);
          m.push_back(Entry{std::move(key), std::move(value)});
        }
        return Value(std::move(m));
      }
      case 6: {
        Tag t;
        t.number = argument(ai);
        t.content = std::make_shared<Value>(item(depth + 1));
        return Value(std::move(t));
      }
      default:
        if (ai == 20) return Value(false);
        if (ai == 21) return Value(true);
        if (ai == 22) return Value();  // null: refused later, by the profile
        if (ai == 24) {
          const auto s = take_byte();
          throw Malformed(s < 32 ? "valor simples de dois bytes abaixo de 32"
                                 : "valor simples fora do perfil");
        }
        // Floats are refused from the initial byte alone, without reading their payload.
        if (ai >= 25 && ai <= 27) throw Malformed("ponto flutuante");
        if (ai == 31) throw Malformed("break sem item indefinido");
        throw Malformed(ai == 23 ? "undefined" : "valor simples fora do perfil");
    }
  }

 private:
  unsigned char take_byte() {
    if (pos_ >= in_.size()) throw Malformed("entrada termina dentro do item");
    return in_[pos_++];
  }

  std::uint64_t argument(int ai) {
    if (ai < 24) return static_cast<std::uint64_t>(ai);
    if (ai == 31) throw Malformed("comprimento indefinido");
    if (ai > 27) throw Malformed("informação adicional reservada");
    const int size = 1 << (ai - 24);
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | take_byte();
    // The smallest value that needs this width: 24 for one byte, 256 for two, 65536 for four and
    // 2^32 for eight. So 18 17 (hex), which is 23 in two bytes, is refused.
    const std::uint64_t shortest = ai == 24 ? 24 : std::uint64_t{1} << (4 * size);
    if (v < shortest) throw Malformed("argumento fora da forma mais curta");
    return v;
  }

  std::uint64_t length(int ai) {
    const auto n = argument(ai);
    // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could for a huge
    // n. The callers build their iterators on this bound.
    if (n > in_.size() - pos_) throw Malformed("entrada termina dentro do item");
    return n;
  }

  std::uint64_t count(int ai) {
    const auto n = argument(ai);
    // Checked before the loop, so a head that claims billions of entries fails at once.
    if (n > in_.size() - pos_)
      throw Malformed("entrada termina dentro do item");  // each item takes a byte at least
    return n;
  }

  // Held by reference: the input must outlive the parser.
  const Bytes& in_;
  std::size_t pos_ = 0;
};

// The profile stage: integer keys, allowed tags, no null; first failure in document order.
void convert(const Value& v, const std::vector<std::uint64_t>& allow) {
  if (v.as<Null>()) throw unsupported("tipo fora do perfil (null/undefined/simples)");
  if (const auto* a = v.as<Array>()) {
    for (const auto& x : *a) convert(x, allow);
  } else if (const auto* m = v.as<Map>()) {
    for (const auto& e : *m) {
      std::int64_t k;
      // Each key is judged just before its own value, unlike check, which goes through all the
      // keys of a map first. That keeps the first failure in document order.
      if (!e.key.small_int(k)) throw unsupported("chave de mapa não inteira");
      convert(e.value, allow);
    }
  } else if (const auto* t = v.as<Tag>()) {
    // An empty list refuses every tag.
    if (std::find(allow.begin(), allow.end(), t->number) == allow.end()) {
      throw unsupported("tag " + std::to_string(t->number) + " não permitida");
    }
    convert(*t->content, allow);
  }
}

}  // namespace

bool Value::small_int(std::int64_t& out) const {
  const auto* i = as<Int>();
  // The negative limit is one lower because the value is -1 - magnitude: the largest magnitude
  // accepted, 2^53-2, gives -(2^53-1). On false, out is left untouched.
  if (!i || i->magnitude > static_cast<std::uint64_t>(kMaxKey) - (i->negative ? 1 : 0)) return false;
  out = i->negative ? -1 - static_cast<std::int64_t>(i->magnitude) : static_cast<std::int64_t>(i->magnitude);
  return true;
}

bool Value::uint(std::uint64_t& out) const {
  const auto* i = as<Int>();
  if (!i || i->negative || i->magnitude > static_cast<std::uint64_t>(kMaxKey)) return false;
  out = i->magnitude;
  return true;
}

// Returns nullptr both for a value that is not a map and for an absent key. The pointer refers
// into this Value and lasts no longer than it does.
const Value* Value::find(std::int64_t key) const {
  const auto* m = as<Map>();
  if (!m) return nullptr;
  for (const auto& e : *m) {
    std::int64_t k;
    if (e.key.small_int(k) && k == key) return &e.value;
  }
  return nullptr;
}

// Keeps the order given and does not look for repeats; encode sorts the entries and refuses
// duplicates.
Map map(std::initializer_list<std::pair<std::int64_t, Value>> entries) {
  Map m;
  for (const auto& [k, v] : entries) m.push_back(Entry{Value(k), v});
  return m;
}

Bytes encode(const Value& value) {
  // Outside the try, so its messages reach the caller without the prefix added to failures from
  // write.
  check(value, 0);
  Bytes out;
  try {
    write(out, value);
  } catch (const std::exception& e) {
    throw unsupported(std::string("codificação recusada: ") + e.what());
  }
  return out;
}

Value decode(const Bytes& bytes, const std::vector<std::uint64_t>& allow_tags, std::size_t max_bytes) {
  if (bytes.empty()) throw ProtocolError("cbor_decode", "entrada vazia");
  if (bytes.size() > max_bytes) throw ProtocolError("cbor_decode", "entrada acima do limite");
  Value value;
  try {
    Parser parser(bytes);
    value = parser.item(0);
    if (!parser.done()) throw Malformed("dados após o item");
  } catch (const Malformed& e) {
    throw ProtocolError("cbor_decode", std::string("CBOR inválido: ") + e.what());
  }
  // Must precede encode, which knows nothing of the allowed tags.
  convert(value, allow_tags);
  const Bytes again = encode(value);
  // Constant-time: every byte is compared whatever the first difference.
  unsigned char diff = again.size() == bytes.size() ? 0 : 1;
  if (diff == 0) {
    for (std::size_t i = 0; i < bytes.size(); ++i) diff |= static_cast<unsigned char>(again[i] ^ bytes[i]);
  }
  if (diff != 0) throw ProtocolError("cbor_non_canonical", "re-codificação difere dos bytes recebidos");
  return value;
}

}  // namespace lab::cbor
