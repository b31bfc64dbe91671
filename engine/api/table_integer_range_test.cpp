// Integer values a program assigns to a table's fields keep the column's
// range: a value the column cannot hold is refused when it is assigned
// (30051 from the engine where the dataset field is wider than the column,
// the dataset field's own range error where it is not), never stored as its
// low-order bytes, and the record keeps its value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

struct RangeCase {
  TQELAdvancedFieldType type;
  const char* name;
  int64_t lowest;
  int64_t highest;
  int64_t refused;        // a value beyond the range
  int32_t code;           // 30051, or 0 for the dataset field's range error
  const char* message;    // the whole engine text, or the start of the field's
};

const RangeCase kCases[] = {
    {aftShortint, "SHORTINT", -128, 127, 300, 30051, "Cannot cast from 'SMALLINT' to 'SHORTINT'"},
    {aftShortint, "SHORTINT", -128, 127, -129, 30051,
     "Cannot cast from 'SMALLINT' to 'SHORTINT'"},
    {aftByte, "BYTE", 0, 255, 256, 30051, "Cannot cast from 'WORD' to 'BYTE'"},
    {aftCardinal, "CARDINAL", 0, 4294967295LL, 4294967296LL, 30051,
     "Cannot cast from 'LARGEINT' to 'CARDINAL'"},
    {aftCardinal, "CARDINAL", 0, 4294967295LL, -1, 30051,
     "Cannot cast from 'LARGEINT' to 'CARDINAL'"},
    {aftAutoIncShortint, "AUTOINCSHORTINT", -128, 127, 128, 30051,
     "Cannot cast from 'INTEGER' to 'SHORTINT'"},
    {aftAutoIncByte, "AUTOINCBYTE", 0, 255, -1, 30051, "Cannot cast from 'INTEGER' to 'BYTE'"},
    {aftAutoIncSmallint, "AUTOINCSMALLINT", -32768, 32767, 32768, 30051,
     "Cannot cast from 'INTEGER' to 'SMALLINT'"},
    {aftAutoIncWord, "AUTOINCWORD", 0, 65535, 65536, 30051,
     "Cannot cast from 'INTEGER' to 'WORD'"},
    {aftSmallint, "SMALLINT", -32768, 32767, 32768, 0, "32768 is not a valid value for field 'V'"},
    {aftWord, "WORD", 0, 65535, -1, 0, "-1 is not a valid value for field 'V'"},
    {aftInteger, "INTEGER", INT32_MIN, INT32_MAX, 2147483648LL, 0,
     "2147483648 is not a valid value for field 'V'"},
};

class TableIntegerRangeTest : public testing::Test {
 protected:
  TableIntegerRangeTest() {
    path_ = dir_.File("range.QEL");
    TQELDiskDatabaseData::CreateDatabase(path_, TQELDiskDatabaseOptions());
  }

  // A table R(ID INTEGER, V `type`) holding the row (1, `value`), open.
  void Make(TQELTable& table, const std::string& name, TQELAdvancedFieldType type,
            int64_t value) {
    table.SetDatabaseName(path_);
    table.SetTableName(name);
    auto id = std::make_unique<TQELAdvFieldDef>();
    id->name = "ID";
    id->data_type = aftInteger;
    table.AdvFieldDefs().push_back(std::move(id));
    auto v = std::make_unique<TQELAdvFieldDef>();
    v->name = "V";
    v->data_type = type;
    table.AdvFieldDefs().push_back(std::move(v));
    table.CreateTable();
    table.Open();
    table.Append();
    table.FieldByName("ID")->SetAsInteger(1);
    table.FieldByName("V")->SetAsLargeInt(value);
    table.Post();
  }

  platform::ScratchDirectory dir_;
  std::string path_;
};

// The code and message of `assign`: {code, text} of an engine failure, {0,
// text} of a dataset error, {-1, ""} when it went through.
std::pair<int32_t, std::string> FailureOf(const std::function<void()>& assign) {
  try {
    assign();
  } catch (const EQELException& e) {
    return {e.NativeError(), e.Text()};
  } catch (const platform::EDatabaseError& e) {
    return {0, e.what()};
  }
  return {-1, ""};
}

TEST_F(TableIntegerRangeTest, AValueBeyondTheColumnIsRefusedWhenAssigned) {
  int table_no = 0;
  for (const RangeCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.refused));
    TQELTable table;
    Make(table, "R" + std::to_string(++table_no), c.type, c.highest);
    platform::TField* v = table.FieldByName("V");
    EXPECT_EQ(v->AsLargeInt(), c.highest);
    table.Edit();
    v->SetAsLargeInt(c.lowest);
    table.Post();
    EXPECT_EQ(v->AsLargeInt(), c.lowest);

    const std::string expected = c.message;
    for (bool as_float : {false, true}) {
      SCOPED_TRACE(as_float ? "as a float" : "as an integer");
      table.Edit();
      const auto [code, message] = FailureOf([&] {
        if (as_float) {
          v->SetAsFloat(static_cast<double>(c.refused));
        } else {
          v->SetAsLargeInt(c.refused);
        }
      });
      EXPECT_EQ(code, c.code);
      if (c.code != 0) {
        EXPECT_EQ(message, expected);
      } else {
        EXPECT_EQ(message.find(expected), 0u) << message;
      }
      table.Post();
      EXPECT_EQ(v->AsLargeInt(), c.lowest) << "the record keeps its value";
    }
    table.Close();
  }
}

}  // namespace
}  // namespace qel
