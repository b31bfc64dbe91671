// A table's filter text with its options: by default a string constant
// ending in "*" matches every value that begins with the text before it;
// with foNoPartialCompare the constant is compared whole, "*" included; with
// foCaseInsensitive case does not count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/dataset_types.h"
#include "platform/data/field.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

using platform::foCaseInsensitive;
using platform::foNoPartialCompare;

// A fresh file holding People(ID INTEGER, Firstname string of 20) with eight names. They sit on
// both sides of the prefix rule: a lower-case variant, a literal "*", "AF5" with F5 not at the
// start, and "F", which is shorter than the prefix.
class TableFilterOptionsTest : public testing::Test {
 protected:
  TableFilterOptionsTest() {
    path_ = dir_.File("filter.QEL");
    TQELDiskDatabaseData::CreateDatabase(path_, TQELDiskDatabaseOptions());
    table_.SetDatabaseName(path_);
    table_.SetTableName("People");
    auto id = std::make_unique<TQELAdvFieldDef>();
    id->name = "ID";
    id->data_type = aftInteger;
    table_.AdvFieldDefs().push_back(std::move(id));
    auto name = std::make_unique<TQELAdvFieldDef>();
    name->name = "Firstname";
    name->data_type = aftString;
    name->size = 20;
    table_.AdvFieldDefs().push_back(std::move(name));
    table_.CreateTable();
    table_.Open();
    // IDs 1 to 8 follow this order, which is also the physical order Visible returns.
    const char* const names[] = {"F5", "F50", "F51", "f52", "G5", "F5*", "AF5", "F"};
    int32_t id_no = 0;
    for (const char* n : names) {
      table_.Append();
      table_.FieldByName("ID")->SetAsInteger(++id_no);
      table_.FieldByName("Firstname")->SetAsString(n);
      table_.Post();
    }
  }
  // The table is closed here, and as a member declared after dir_ it is also destroyed before it.
  ~TableFilterOptionsTest() override { table_.Close(); }

  // The names the filter lets through, in physical order.
  std::vector<std::string> Visible() {
    std::vector<std::string> names;
    // The walk goes through the table's own navigation, so it sees only the rows the active filter
    // lets through.
    for (table_.First(); !table_.Eof(); table_.Next()) {
      names.push_back(table_.FieldByName("Firstname")->AsString());
    }
    return names;
  }

  platform::ScratchDirectory dir_;
  std::string path_;
  TQELTable table_;
};

TEST_F(TableFilterOptionsTest, PartialCompareFollowsTheFilterOptions) {
  struct Case {
    const char* filter;
    platform::TFilterOptions options;
    std::vector<std::string> names;
  };
  // Worked example: with no options, 'F5*' keeps F5, F50, F51 and F5*, but not f52 (case), G5, AF5
  // (F5 not at the start) or F (too short). foCaseInsensitive adds f52. foNoPartialCompare leaves
  // only the literal F5*.
  const Case cases[] = {
      {"Firstname='F5*'", 0, {"F5", "F50", "F51", "F5*"}},
      {"Firstname='F5*'", foCaseInsensitive, {"F5", "F50", "F51", "f52", "F5*"}},
      {"Firstname='F5*'", foNoPartialCompare, {"F5*"}},
      {"Firstname='F5*'", foNoPartialCompare | foCaseInsensitive, {"F5*"}},
      {"Firstname='F*'", 0, {"F5", "F50", "F51", "F5*", "F"}},
      {"Firstname='F5'", 0, {"F5"}},
      {"Firstname='F5'", foNoPartialCompare, {"F5"}},
      {"Firstname='f5'", foCaseInsensitive, {"F5"}},
      {"Firstname='f5*'", 0, {"f52"}},
      {"Firstname<>'F5*'", foNoPartialCompare, {"F5", "F50", "F51", "f52", "G5", "AF5", "F"}},
  };
  // Filtering is switched on once. Each case then sets the options before the text, and
  // RecordCount must match the rows walked.
  table_.SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " options " + std::to_string(c.options));
    table_.SetFilterOptions(c.options);
    table_.SetFilterText(c.filter);
    EXPECT_EQ(Visible(), c.names);
    EXPECT_EQ(table_.RecordCount(), static_cast<int32_t>(c.names.size()));
  }
  // With the filter off, all eight rows count again.
  table_.SetFiltered(false);
  EXPECT_EQ(table_.RecordCount(), 8);
}

TEST_F(TableFilterOptionsTest, FindFirstUsesTheSameOptions) {
  // Filtered is never set: FindFirst and FindNext search with the filter text and options alone.
  table_.SetFilterText("Firstname='F5*'");
  table_.SetFilterOptions(0);
  ASSERT_TRUE(table_.FindFirst());
  EXPECT_EQ(table_.FieldByName("Firstname")->AsString(), "F5");
  ASSERT_TRUE(table_.FindNext());
  EXPECT_EQ(table_.FieldByName("Firstname")->AsString(), "F50");
  // The options are changed between searches, and the next FindFirst already uses the new ones.
  table_.SetFilterOptions(foNoPartialCompare);
  ASSERT_TRUE(table_.FindFirst());
  EXPECT_EQ(table_.FieldByName("Firstname")->AsString(), "F5*");
  // Only one row holds the literal text "F5*", so there is no next match.
  EXPECT_FALSE(table_.FindNext());
}

}  // namespace
}  // namespace qel
