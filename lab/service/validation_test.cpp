/*
 * Table-driven checks of the validators, pairing accepted inputs with near misses that each break
 * a rule. Failure messages print the input, since the loops share one assertion line.
 */
#include "validation.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

TEST(Validation, CpfAndCnpjCheckDigits) {
  const struct {
    const char* digits;
    bool cpf, cnpj;
  } cases[] = {
      {"52998224725", true, false},     {"52998224715", false, false},  // first check digit wrong
      {"52998224724", false, false},    {"11111111111", false, false},  // all equal
      {"5299822472", false, false},     {"11222333000181", false, true},
      {"11222333000191", false, false}, {"11222333000180", false, false},
      {"00000000000000", false, false}, {"04252011000110", false, true},
      {"1122233300018a", false, false},
  };
  for (const auto& c : cases) {
    // Both checks see every row, so a valid number of one kind must also be refused by the other,
    // here on its length.
    EXPECT_EQ(cpf_ok(c.digits), c.cpf) << c.digits;
    EXPECT_EQ(cnpj_ok(c.digits), c.cnpj) << c.digits;
  }
}

TEST(Validation, EmailShapeAndCodePoints) {
  for (const char* good : {"a@b.c", "nova.1@exemplo.com.br"}) EXPECT_TRUE(email_shape_ok(good)) << good;
  for (const char* bad : {"", "a@b", "@b.c", "a@.c", "a@b.", "a b@c.d", "a@b@c.d"}) {
    EXPECT_FALSE(email_shape_ok(bad)) << bad;
  }
  // Six bytes but four code points: two of the letters take two bytes each.
  EXPECT_EQ(code_points("ação"), 4u);
  EXPECT_EQ(code_points("🙂"), 1u);
  EXPECT_EQ(code_points("\xff"), std::nullopt);
}

}  // namespace
}  // namespace lab
