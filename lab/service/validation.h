// What the service checks in the records people type: e-mail shape, lengths
// in code points, the password policy, CPF and CNPJ check digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lab {

// One or more characters other than white space and '@', '@', more such, a
// full stop, more such; nothing else.
bool email_shape_ok(std::string_view email);
// Unicode code points of UTF-8 text; std::nullopt when it is not UTF-8.
std::optional<std::size_t> code_points(std::string_view text);
std::string trim(std::string_view text);
// A password containing the e-mail's local part, or on the common list, is refused.
bool password_policy_ok(std::string_view password, std::string_view email);
bool cpf_ok(std::string_view digits);
bool cnpj_ok(std::string_view digits);

}  // namespace lab
