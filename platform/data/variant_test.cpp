/*
 * Checks that VarType reports the toolkit's type code for each Variant alternative, including a
 * VarOther that carries its own code. It also checks that VarIsNull holds for a default Variant
 * and for VarNull but not for an integer zero.
 */
#include "platform/data/variant.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(VariantTest, TypeNumbersFollowTheToolkit) {
  struct Case {
    Variant value;
    uint16_t type;
  };
  // Each value uses an explicitly typed literal so that the Variant holds exactly that
  // alternative; a bare 1 would pick int32_t.
  const Case cases[] = {{VarEmpty{}, varEmpty},
                        {VarNull{}, varNull},
                        {int16_t{1}, varSmallint},
                        {int32_t{1}, varInteger},
                        {1.0f, varSingle},
                        {1.0, varDouble},
                        {VarCurrency{1}, varCurrency},
                        {VarDate{1}, varDate},
                        {std::u16string(u"a"), varOleStr},
                        {true, varBoolean},
                        {int8_t{1}, varShortInt},
                        {uint8_t{1}, varByte},
                        {uint16_t{1}, varWord},
                        {uint32_t{1}, varLongWord},
                        {int64_t{1}, varInt64},
                        {uint64_t{1}, varUInt64},
                        {std::string("a"), varString},
                        {VarOther{0x2000}, 0x2000}};
  for (const Case& c : cases) EXPECT_EQ(VarType(c.value), c.type);
  EXPECT_TRUE(VarIsNull(Variant{}));
  EXPECT_TRUE(VarIsNull(VarNull{}));
  EXPECT_FALSE(VarIsNull(int32_t{0}));
}

}  // namespace
}  // namespace platform
