/*
 * Stateless checks on text, callable in any order, that report a refusal through the return value.
 * The e-mail and number checks strip nothing, so a surrounding space makes them fail. Both number
 * checks pass one shared gate on length and digits, then recompute each check digit from the
 * digits before it.
 */
#include "validation.h"

#include <algorithm>
#include <cctype>

namespace lab {
namespace {

// Among the most used passwords in leaked lists, and the obvious local ones.
constexpr std::string_view kCommonPasswords[] = {
    "12345678",   "123456789",  "1234567890", "password",  "password1", "qwertyuiop", "qwerty123",
    "11111111",   "00000000",   "87654321",   "iloveyou",  "abc12345",  "senha123",   "senha1234",
    "senhasenha", "mudar123",   "brasil123",  "admin123",  "welcome1",  "sunshine",   "football",
    "princess",   "12341234",   "abcd1234",   "q1w2e3r4",  "1q2w3e4r",  "1qaz2wsx",   "zaq12wsx",
    "vorna123",   "vornadesk",  "corinthians", "flamengo", "palmeiras", "minhasenha", "trocar123",
};

// Works byte by byte. The unsigned char parameter matters: std::tolower is undefined for the
// negative values a plain char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool all_same_digits(std::string_view d) {
  return std::all_of(d.begin(), d.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
         std::all_of(d.begin(), d.end(), [&](char c) { return c == d.front(); });
}

// Repeated digits are refused because they can satisfy the sums: 11111111111 gives 54 * 10 % 11 =
// 1, then 65 * 10 % 11 = 1.
bool digits_only(std::string_view d, std::size_t n) {
  return d.size() == n && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         !all_same_digits(d);
}

}  // namespace

bool email_shape_ok(std::string_view email) {
  const auto bad = [](char c) { return c == '@' || std::isspace(static_cast<unsigned char>(c)); };
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (std::any_of(email.begin(), email.begin() + static_cast<long>(at), bad)) return false;
  const auto domain = email.substr(at + 1);
  // The search stopped at the first '@', so a second one is caught here.
  if (std::any_of(domain.begin(), domain.end(), bad)) return false;
  // Some full stop with text on both sides.
  for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
    // The first and last positions are not examined: ".c" and "b." fail, "b.c" passes at i = 1.
    if (domain[i] == '.') return true;
  }
  return false;
}

std::optional<std::size_t> code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; a stray continuation byte gives 0 and
    // ends the count.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return std::nullopt;
    }
    i += len;
    ++n;
  }
  return n;
}

std::string trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool password_policy_ok(std::string_view password, std::string_view email) {
  const std::string pw = lower(password);
  // Without an '@' the whole text counts as the local part.
  const std::string local = lower(email.substr(0, email.find('@')));
  // A local part of one or two letters would refuse too much by chance.
  if (local.size() >= 3 && pw.find(local) != std::string::npos) return false;
  // Matches the whole lower-cased password, so a list entry has to be lower case to take effect.
  return std::find(std::begin(kCommonPasswords), std::end(kCommonPasswords), pw) == std::end(kCommonPasswords);
}

bool cpf_ok(std::string_view d) {
  if (!digits_only(d, 11)) return false;
  for (std::size_t k = 9; k <= 10; ++k) {
    int sum = 0;
    // Weights run from k + 1 down to 2. For 52998224725 the first sum is 295, and 2950 % 11 = 2,
    // the tenth digit.
    for (std::size_t i = 0; i < k; ++i) sum += (d[i] - '0') * static_cast<int>(k + 1 - i);
    // The final % 10 turns a remainder of 10 into check digit 0.
    if ((sum * 10 % 11) % 10 != d[k] - '0') return false;
  }
  return true;
}

bool cnpj_ok(std::string_view d) {
  if (!digits_only(d, 14)) return false;
  static constexpr int kWeights[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  for (std::size_t k = 12; k <= 13; ++k) {
    int sum = 0;
    const int* w = kWeights + (13 - k);  // the first digit drops the leading 6
    for (std::size_t i = 0; i < k; ++i) sum += (d[i] - '0') * w[i];
    const int r = sum % 11;
    // For 11222333000181 the sums are 102 and 120, with remainders 3 and 10, hence check digits 8
    // and 1.
    if ((r < 2 ? 0 : 11 - r) != d[k] - '0') return false;
  }
  return true;
}

}  // namespace lab
