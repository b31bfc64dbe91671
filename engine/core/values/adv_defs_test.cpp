// Tests of building a new table's engine definitions from the dataset
// layer's extended field and index definitions.
#include "engine/core/values/adv_defs.h"

#include <gtest/gtest.h>

#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

// The helper returns a reference to the new definition. It stays valid across later push_backs
// because each element is owned through a unique_ptr.
TQELAdvFieldDef& AddField(TQELAdvFieldDefList& list, const char* name, TQELAdvancedFieldType type,
                          int32_t size = 0) {
  list.push_back(std::make_unique<TQELAdvFieldDef>());
  TQELAdvFieldDef& def = *list.back();
  def.name = name;
  def.data_type = type;
  def.size = size;
  return def;
}

TEST(SplitDefListTest, SeparatorsAndBlanks) {
  EXPECT_EQ(SplitDefList("A;B,C"), (std::vector<std::string>{"A", "B", "C"}));
  // Blanks around entries are trimmed, and the empty middle entry is dropped.
  EXPECT_EQ(SplitDefList(" A ; ;B "), (std::vector<std::string>{"A", "B"}));
  // An empty list yields no entries at all.
  EXPECT_TRUE(SplitDefList("").empty());
}

TEST(AdvDefsTest, FieldSettingsAreCopied) {
  TQELAdvFieldDefList fields;
  AddField(fields, "ID", aftAutoIncLargeint);
  TQELAdvFieldDef& notes = AddField(fields, "Notes", aftMemo);
  notes.blob_compression_algorithm = 1;
  notes.blob_compression_mode = 9;
  notes.blob_block_size = 4096;
  TQELAdvFieldDef& counter = AddField(fields, "Counter", aftAutoInc);
  counter.increment = 5;
  counter.initial_value = 100;
  counter.autoinc_min_value = 10;
  counter.autoinc_max_value = 1000;
  counter.cycle = true;
  // A negative block size must give the engine default, the same as zero.
  counter.blob_block_size = -3;
  TQELAdvFieldDef& name = AddField(fields, "Name", aftString, 30);
  name.default_value.SetString("unknown");

  TQELFieldDefs defs;
  BuildFieldDefs(fields, defs);
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_EQ(defs.Field(0).BaseType(), bftLargeint);
  EXPECT_EQ(defs.Field(0).BlobBlockSize(), TQELFieldDef::kDefaultBlobBlockSize);
  EXPECT_EQ(defs.Field(1).BlobCompressionAlgorithm(), 1);
  EXPECT_EQ(defs.Field(1).BlobCompressionMode(), 9);
  EXPECT_EQ(defs.Field(1).BlobBlockSize(), 4096);
  EXPECT_EQ(defs.Field(2).Increment(), 5);
  EXPECT_EQ(defs.Field(2).InitialValue(), 100);
  EXPECT_EQ(defs.Field(2).MinValue(), 10);
  EXPECT_EQ(defs.Field(2).MaxValue(), 1000);
  EXPECT_TRUE(defs.Field(2).Cycle());
  EXPECT_EQ(defs.Field(2).BlobBlockSize(), TQELFieldDef::kDefaultBlobBlockSize);
  EXPECT_EQ(defs.Field(3).Size(), 30);
  EXPECT_EQ(defs.Field(3).DefaultValue().AsString(), "unknown");
  EXPECT_TRUE(defs.Field(0).DefaultValue().IsNull());
  // Offsets follow the new list: bitmap 1, LARGEINT 8, MEMO slot 10, INTEGER 4.
  EXPECT_EQ(defs.Field(3).BufferOffset(), 23);
  EXPECT_EQ(defs.Field(3).StoredOffset(), 19);
}

TEST(AdvDefsTest, UnsupportedFieldTypeFails) {
  TQELAdvFieldDefList fields;
  AddField(fields, "X", aftUnknown);
  TQELFieldDefs defs;
  // The build must throw EQELException with native error 30007 for aftUnknown; reaching the next
  // line means nothing was thrown.
  try {
    BuildFieldDefs(fields, defs);
    FAIL() << "no exception";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30007);
  }
}

TEST(AdvDefsTest, IndexColumnsFlagsAndKeySizes) {
  TQELAdvFieldDefList fields;
  AddField(fields, "Surname", aftString, 40);
  AddField(fields, "Born", aftDate);
  AddField(fields, "Code", aftWideChar, 8);
  TQELFieldDefs field_defs;
  BuildFieldDefs(fields, field_defs);

  std::vector<TQELAdvIndexDef> indexes(3);
  indexes[0].name = "ByAll";
  indexes[0].fields = "Surname;Born,Code";
  // The lowercase "born" still selects the Born column because names are compared as identifiers.
  indexes[0].descending_fields = "born";
  indexes[0].options.case_insensitive = true;  // no list: every column
  // Tracing "12;12;x": Surname is a sized STRING and gets 12. Born is a DATE and keeps 20 despite
  // its 12. Code's "x" fails to parse, so it keeps 20.
  indexes[0].max_key_sizes = "12;12;x";
  indexes[1].name = "Desc";
  indexes[1].fields = "Code";
  indexes[1].options.descending = true;
  // The list names Surname, which is not a column here, so Code gets false although the option is
  // true.
  indexes[1].case_insensitive_fields = "Surname";  // a list picks columns
  indexes[1].options.case_insensitive = true;
  indexes[2].name = "Temp";
  indexes[2].fields = "Born";
  // This index is temporary, so it is skipped and only two index definitions result.
  indexes[2].temporary = true;

  TQELIndexDefs index_defs;
  BuildIndexDefs(indexes, field_defs, index_defs);
  ASSERT_EQ(index_defs.Count(), 2);
  const TQELIndexDef& all = index_defs.GetIndexDef(0);
  ASSERT_EQ(all.ColumnCount(), 3);
  EXPECT_EQ(all.Name(), "ByAll");
  EXPECT_FALSE(all.Column(0).descending);
  EXPECT_TRUE(all.Column(1).descending);
  EXPECT_TRUE(all.Column(0).case_insensitive);
  EXPECT_TRUE(all.Column(2).case_insensitive);
  EXPECT_EQ(all.Column(0).max_indexed_size, 12);  // sized type keeps its size
  EXPECT_EQ(all.Column(1).max_indexed_size, 20);  // DATE is not sized
  EXPECT_EQ(all.Column(2).max_indexed_size, 20);  // not a number
  EXPECT_FALSE(all.Unique());
  const TQELIndexDef& desc = index_defs.GetIndexDef(1);
  EXPECT_TRUE(desc.Column(0).descending);
  EXPECT_FALSE(desc.Column(0).case_insensitive);
  // A freshly built index has root page -1 and is not marked temporary.
  EXPECT_EQ(desc.RootPage(), -1);
  EXPECT_FALSE(desc.Temporary());
}

TEST(AdvDefsTest, ConstraintsFromRequiredBoundsAndKeys) {
  TQELAdvFieldDefList fields;
  AddField(fields, "ID", aftInteger).required = true;
  TQELAdvFieldDef& age = AddField(fields, "Age", aftSmallint);
  age.min_value.SetInteger(0);
  TQELAdvFieldDef& kind = AddField(fields, "Kind", aftString, 4);
  kind.required = true;
  kind.max_value.SetString("ZZZZ");
  AddField(fields, "Free", aftString, 4);

  std::vector<TQELAdvIndexDef> indexes(3);
  indexes[0].name = "PK";
  indexes[0].fields = "ID";
  indexes[0].options.primary = true;
  indexes[1].name = "ByKindAge";
  indexes[1].fields = "Kind;Age";
  indexes[1].options.unique = true;
  indexes[2].name = "ByFree";
  indexes[2].fields = "Free";

  TQELFieldDefs field_defs;
  TQELIndexDefs index_defs;
  TQELConstraintDefs constraints;
  BuildTableDefs(fields, indexes, false, field_defs, index_defs, constraints);
  // Fields get object IDs 100 + i and ByKindAge gets 7. The constraints are then rebuilt; the
  // target is cleared first, so the count stays 6, not 12.
  for (int32_t i = 0; i < field_defs.Count(); ++i) field_defs.Field(i).SetObjectID(100 + i);
  index_defs.GetIndexDef(1).SetObjectID(7);
  BuildConstraintDefs(fields, field_defs, index_defs, false, constraints);

  // The six are NOT NULL for ID and Kind, CHECK for Age and Kind, the primary key, and the unique
  // key; the non-unique ByFree adds none.
  ASSERT_EQ(constraints.Count(), 6);
  struct Expected {
    uint8_t kind;
    const char* name;
    const char* target;
  };
  const Expected expected[] = {
      {kConstraintNotNull, "", "ID"},
      {kConstraintNotNull, "", "Kind"},
      {kConstraintCheck, "", "Age"},
      {kConstraintCheck, "", "Kind"},
      {kConstraintPrimaryKey, "C_PK$ID", "PK"},
      {kConstraintUnique, "C_Unique$Kind$Age", "ByKindAge"},
  };
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(constraints.Constraint(i).Kind(), expected[i].kind);
    EXPECT_EQ(constraints.Constraint(i).Name(), expected[i].name);
    EXPECT_EQ(constraints.Constraint(i).Target().name, expected[i].target);
  }
  auto& age_check = static_cast<TQELConstraintDefCheck&>(constraints.Constraint(2));
  EXPECT_EQ(age_check.MinValue().AsInteger(), 0);
  EXPECT_TRUE(age_check.MaxValue().IsNull());
  auto& kind_check = static_cast<TQELConstraintDefCheck&>(constraints.Constraint(3));
  EXPECT_TRUE(kind_check.MinValue().IsNull());
  EXPECT_EQ(kind_check.MaxValue().AsString(), "ZZZZ");
  auto& unique = static_cast<TQELConstraintDefUnique&>(constraints.Constraint(5));
  EXPECT_EQ(unique.Target().id, 7);
  ASSERT_EQ(unique.Columns().size(), 2u);
  EXPECT_EQ(unique.Columns()[0].name, "Kind");
  // Kind is field 2 and Age is field 1, so the ids 102 then 101 follow the index's column order,
  // not the field order.
  EXPECT_EQ(unique.Columns()[0].id, 102);
  EXPECT_EQ(unique.Columns()[1].id, 101);

  // Only fields wanted: the key constraints still come.
  BuildConstraintDefs(fields, field_defs, index_defs, true, constraints);
  // With only_fields true, just the two key constraints remain, in index order.
  ASSERT_EQ(constraints.Count(), 2);
  EXPECT_EQ(constraints.Constraint(0).Name(), "C_PK$ID");
  EXPECT_EQ(constraints.Constraint(1).Name(), "C_Unique$Kind$Age");

  // The built lists survive the copy the table-data layer makes of them.
  BuildConstraintDefs(fields, field_defs, index_defs, false, constraints);
  TQELConstraintDefs copy;
  // Assign copies all six built constraints into a separate list.
  copy.Assign(constraints);
  EXPECT_EQ(copy.Count(), 6);
}

}  // namespace
}  // namespace qel
