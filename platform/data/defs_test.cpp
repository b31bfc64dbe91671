/*
 * Tests the column definition list and the index definition list. Field numbers follow position
 * and are renumbered after a delete, name lookups ignore case, and a definition creates a field
 * object with the same name, type, size and required flag. Index tests check how an index is
 * picked for a field list: an exact match is preferred over one whose leading fields fit, and
 * case-insensitive indexes are found only when asked for. Failed lookups must raise EDatabaseError
 * with the formatted message.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/index_defs.h"

namespace platform {
namespace {

TEST(FieldDefsTest, NumbersFollowPositionAndNamesIgnoreCase) {
  TFieldDefs defs;
  defs.Add("Persnum", ftInteger, 0, true);
  defs.Add("Lastname", ftString, 30);
  defs.Add("DOB", ftDate);
  EXPECT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs.Find("lastname").FieldNo(), 2);
  EXPECT_EQ(defs.Find("LASTNAME").Size(), 30);
  EXPECT_TRUE(defs.Find("persnum").Required());
  EXPECT_EQ(defs.IndexOf("dob"), 2);
  // Deleting the first definition renumbers the rest, so DOB goes from number 3 to number 2.
  defs.Delete(0);
  EXPECT_EQ(defs.Find("DOB").FieldNo(), 2);
  EXPECT_EQ(defs.FindDef("Persnum"), nullptr);
  try {
    defs.Find("Persnum");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Persnum' not found");
  }
}

TEST(FieldDefsTest, CreateFieldCopiesTheDefinition) {
  TFieldDefs defs;
  defs.Add("Name", ftString, 12, true);
  // With a null owner the caller owns the new field, so the unique_ptr deletes it.
  std::unique_ptr<TField> field(defs[0].CreateField(nullptr));
  EXPECT_EQ(field->FieldName(), "Name");
  EXPECT_EQ(field->DataType(), ftString);
  EXPECT_EQ(field->Size(), 12);
  EXPECT_TRUE(field->Required());
  EXPECT_EQ(field->FieldKind(), fkData);
}

class IndexDefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defs_.Add("ByDate", "Persnum;Date");
    defs_.Add("ByPlan", "PersNum;PersPlan", ixUnique);
    // Index options are bit flags and may be combined.
    defs_.Add("Primary", "Persnum", ixPrimary | ixUnique);
    defs_.Add("Names", "Lastname;Firstname;DOB", ixCaseInsensitive);
    defs_.Add("Plan", "PersPlan");
  }
  TIndexDefs defs_;
};

TEST_F(IndexDefsTest, ExactMatchWinsOverLeadingFields) {
  // "Persnum" leads ByDate and ByPlan, but Primary is exactly that list.
  EXPECT_EQ(defs_.FindIndexForFields("Persnum").Name(), "Primary");
  // The list differs from ByPlan's "PersNum;PersPlan" only in letter case and still selects
  // ByPlan.
  EXPECT_EQ(defs_.FindIndexForFields("persnum;persplan").Name(), "ByPlan");
}

TEST_F(IndexDefsTest, LeadingFieldsFindTheFirstFittingIndex) {
  TIndexDefs defs;
  defs.Add("ByPlan", "PersNum;PersPlan");
  defs.Add("ByYear", "PersNum;Year");
  EXPECT_EQ(defs.FindIndexForFields("PersNum").Name(), "ByPlan");
  // Both indexes start with PersNum, so the first added, ByPlan, answers for "PersNum". The blanks
  // around names and separators in " PersNum ; Year " do not prevent ByYear from being found.
  EXPECT_EQ(defs.FindIndexForFields(" PersNum ; Year ").Name(), "ByYear");
}

TEST_F(IndexDefsTest, LookupTable) {
  struct Case {
    std::string fields;
    bool case_insensitive;
    std::string found;  // empty: none
  };
  // Each case gives a field list, whether the lookup is case-insensitive, and the expected index.
  // "Lastname;Firstname;DOB" finds Names, which carries ixCaseInsensitive, only when the flag is
  // true. "Firstname" and "Date" are not the leading fields of any index. A list longer than every
  // index, or an empty list, finds nothing.
  const Case cases[] = {
      {"Lastname;Firstname;DOB", true, "Names"},
      {"Lastname;Firstname;DOB", false, ""},
      {"Lastname", true, "Names"},
      {"Firstname", true, ""},
      {"PersPlan", false, "Plan"},
      {"Date", false, ""},
      {"Persnum;Date;Extra", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    const TIndexDef* def = defs_.GetIndexForFields(c.fields, c.case_insensitive);
    EXPECT_EQ(def != nullptr ? def->Name() : "", c.found) << c.fields;
  }
  // FindIndexForFields tries both kinds.
  EXPECT_EQ(defs_.FindIndexForFields("Lastname;Firstname").Name(), "Names");
}

TEST_F(IndexDefsTest, MissingIndexesRaise) {
  try {
    defs_.FindIndexForFields("Date");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "No index for fields 'Date'");
  }
  EXPECT_EQ(defs_.Find("bydate").Fields(), "Persnum;Date");
  EXPECT_THROW(defs_.Find("Nope"), EDatabaseError);
  // IndexOf is 0-based: Plan was added fifth, so it is at 4.
  EXPECT_EQ(defs_.IndexOf("PLAN"), 4);
}

}  // namespace
}  // namespace platform
