// Tests of TQELFieldDef and TQELFieldDefs: sizes and offsets of the record
// layout, lookups, copying, default expressions and the persisted form.
#include "engine/core/values/field_defs.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/values/index_def.h"
#include "engine/core/values/record_layout.h"
#include "testing/engine/definitions_test_util.h"

namespace qel {
namespace {

using test::Bytes;
using test::Layout;
using test::RaisedCode;
using test::Saved;

// One field for AddFields to add: its name, its declared type and the declared size passed to
// SetDataType, which is 0 here for the types that take no size.
struct FieldDecl {
  const char* name;
  TQELAdvancedFieldType type;
  int32_t size;
};

// Adds the declarations in order, each through Add, so the offsets are recomputed after every
// addition and the list ends up with the layout of all of them. A refused type or size throws from
// SetDataType before that field reaches the list.
void AddFields(TQELFieldDefs& defs, const std::vector<FieldDecl>& decls) {
  for (const FieldDecl& decl : decls) {
    auto def = std::make_unique<TQELFieldDef>();
    def->SetName(decl.name);
    def->SetDataType(decl.type, decl.size);
    defs.Add(std::move(def));
  }
}

// Each row pairs a declared type with the storage type and the two per-field sizes it gives. Sized
// types add a terminator, so WIDESTRING(5) takes 2 * (5 + 1) = 12 bytes. The BLOB storage types
// take 10 bytes in the buffer but 6 in the stored record.
TEST(FieldDefTest, DataTypeDerivesStorageTypeAndSizes) {
  struct Case {
    TQELAdvancedFieldType type;
    int32_t size;
    TQELBaseFieldType base;
    int32_t buffer_size;
    int32_t stored_size;
  };
  const Case cases[] = {
      {aftInteger, 0, bftInteger, 4, 4},
      {aftString, 10, bftString, 11, 11},
      {aftWideString, 5, bftWideString, 12, 12},
      {aftAutoInc, 0, bftInteger, 4, 4},
      {aftMemo, 0, bftMemo, 10, 6},
      {aftBlob, 0, bftBlob, 10, 6},
      {aftWideMemo, 0, bftWideMemo, 10, 6},
      {aftLargeint, 0, bftLargeint, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AdvancedTypeName(c.type));
    TQELFieldDef def;
    def.SetDataType(c.type, c.size);
    EXPECT_EQ(def.AdvancedType(), c.type);
    EXPECT_EQ(def.BaseType(), c.base);
    EXPECT_EQ(def.Size(), c.size);
    EXPECT_EQ(def.BufferSize(), c.buffer_size);
    EXPECT_EQ(def.StoredSize(), c.stored_size);
  }
}

// A refused SetDataType raises 30007 with a message naming the type and, for anything but Unknown,
// the size in brackets. It leaves the earlier STRING(10) definition as it was, buffer size 11
// included. The INTEGER row shows that a negative size is refused even for a type that takes no
// size.
TEST(FieldDefTest, RefusedTypesAndSizesFailAndKeepDefinition) {
  struct Case {
    TQELAdvancedFieldType type;
    int32_t size;
    const char* message;
  };
  const Case cases[] = {
      {aftUnknown, 0, "Unsupported data type 'Unknown'"},
      {aftString, -5, "Unsupported data type 'STRING(-5)'"},
      {aftChar, -1, "Unsupported data type 'CHAR(-1)'"},
      {aftWideString, INT32_MAX, "Unsupported data type 'WIDESTRING(2147483647)'"},
      {aftWideChar, TQELFieldDef::kMaxFieldSize + 1,
       "Unsupported data type 'WIDECHAR(1073741823)'"},
      {aftBytes, INT32_MIN, "Unsupported data type 'BYTES(-2147483648)'"},
      {aftInteger, -1, "Unsupported data type 'INTEGER(-1)'"},  // the loader refuses it too
  };
  for (const Case& c : cases) {
    TQELFieldDef def;
    def.SetDataType(aftString, 10);
    try {
      def.SetDataType(c.type, c.size);
      ADD_FAILURE() << "no exception: " << c.message;
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), 30007);
      EXPECT_EQ(e.Text(), c.message);
    }
    EXPECT_EQ(def.AdvancedType(), aftString);
    EXPECT_EQ(def.Size(), 10);
    EXPECT_EQ(def.BufferSize(), 11);
  }
  // The largest size is taken.
  TQELFieldDef widest;
  widest.SetDataType(aftWideString, TQELFieldDef::kMaxFieldSize);
  // With kMaxFieldSize at 1,073,741,822, one below the refused WIDECHAR size above, this is
  // 2,147,483,646 bytes, which still fits an int32.
  EXPECT_EQ(widest.BufferSize(), 2 * (TQELFieldDef::kMaxFieldSize + 1));
}

// Every field is a 4-byte INTEGER, so only the bitmap moves the offsets. With 9 fields the bitmap
// is (9 + 7) / 8 = 2 bytes, the first field starts at 2, the last at 2 + 4 * 8 = 34, and the
// buffer is 2 + 4 * 9 = 38 bytes.
TEST(FieldDefsTest, NullBitmapGrowsAtTheNinthField) {
  for (int count : {1, 8, 9, 16, 17}) {
    SCOPED_TRACE(count);
    TQELFieldDefs defs;
    for (int i = 0; i < count; ++i) AddFields(defs, {{"", aftInteger, 0}});
    int32_t bitmap = (count + 7) / 8;
    EXPECT_EQ(defs.NullBitmapSize(), bitmap);
    EXPECT_EQ(defs.Field(0).BufferOffset(), bitmap);
    EXPECT_EQ(defs.Field(0).StoredOffset(), bitmap);
    EXPECT_EQ(defs.Field(count - 1).BufferOffset(), bitmap + 4 * (count - 1));
    EXPECT_EQ(defs.RecordBufferSize(), bitmap + 4 * count);
  }
}

// Three fields need a 1-byte bitmap. INTEGER (4 bytes) sits at 1, STRING(10) with its terminator
// (11 bytes) at 5, and MEMO at 16. The two forms differ only in the memo's own size: 16 + 10 = 26
// in the buffer and 16 + 6 = 22 stored.
TEST(FieldDefsTest, IntegerStringMemoLayout) {
  TQELFieldDefs defs;
  AddFields(defs, {{"A", aftInteger, 0}, {"B", aftString, 10}, {"C", aftMemo, 0}});
  EXPECT_EQ(defs.Field(0).BufferOffset(), 1);
  EXPECT_EQ(defs.Field(1).BufferOffset(), 5);
  EXPECT_EQ(defs.Field(2).BufferOffset(), 16);
  EXPECT_EQ(defs.RecordBufferSize(), 26);
  EXPECT_EQ(defs.Field(0).StoredOffset(), 1);
  EXPECT_EQ(defs.Field(1).StoredOffset(), 5);
  EXPECT_EQ(defs.Field(2).StoredOffset(), 16);
  EXPECT_EQ(defs.StoredRecordSize(), 22);
}

// The definitions and the record layout the record managers use must agree
// on every offset, or records would be read from the wrong bytes.
TEST(FieldDefsTest, OffsetsAgreeWithRecordLayout) {
  TQELFieldDefs defs;
  AddFields(defs, {{"A", aftBlob, 0},
                   {"B", aftWideString, 7},
                   {"C", aftShortint, 0},
                   {"D", aftDateTime, 0},
                   {"E", aftWideMemo, 0},
                   {"F", aftExtended, 0},
                   {"G", aftChar, 3},
                   {"H", aftLogical, 0},
                   {"I", aftGraphic, 0},
                   {"J", aftVarBytes, 12}});
  // Only the storage type and declared size go into the layout, so the check covers declared types
  // such as GRAPHIC through their storage type (BLOB).
  std::vector<TQELRecordLayout::Field> fields;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    fields.push_back({defs.Field(i).BaseType(), defs.Field(i).Size()});
  }
  TQELRecordLayout layout(fields);
  for (int32_t i = 0; i < defs.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(defs.Field(i).BufferOffset(), layout.BufferOffset(i));
    EXPECT_EQ(defs.Field(i).StoredOffset(), layout.StoredOffset(i));
    EXPECT_EQ(defs.Field(i).BufferSize(), layout.BufferFieldSize(i));
    EXPECT_EQ(defs.Field(i).StoredSize(), layout.StoredFieldSize(i));
  }
  EXPECT_EQ(defs.RecordBufferSize(), layout.BufferSize());
  EXPECT_EQ(defs.StoredRecordSize(), layout.StoredSize());
}

// After Move(2, 0) the memo comes first, so A moves to 1 + 10 = 11 in the buffer but to 1 + 6 = 7
// stored, and B moves to 11 + 4 = 15. Deleting C puts B back at 5. Inserting WIDECHAR(2), which
// takes 2 * 3 = 6 bytes, at the front shifts A to 7 and B to 11, for 11 + 11 = 22 bytes.
TEST(FieldDefsTest, ListChangesRecalculateOffsets) {
  TQELFieldDefs defs;
  AddFields(defs, {{"A", aftInteger, 0}, {"B", aftString, 10}, {"C", aftMemo, 0}});
  defs.Move(2, 0);  // C, A, B
  EXPECT_EQ(defs.Field(0).Name(), "C");
  EXPECT_EQ(defs.Field(1).BufferOffset(), 11);
  EXPECT_EQ(defs.Field(1).StoredOffset(), 7);
  EXPECT_EQ(defs.Field(2).BufferOffset(), 15);
  defs.Delete(0);  // A, B
  EXPECT_EQ(defs.Field(1).BufferOffset(), 5);
  auto wide = std::make_unique<TQELFieldDef>();
  wide->SetDataType(aftWideChar, 2);
  defs.Insert(0, std::move(wide));  // W, A, B
  EXPECT_EQ(defs.Field(1).BufferOffset(), 7);
  EXPECT_EQ(defs.Field(2).BufferOffset(), 11);
  EXPECT_EQ(defs.RecordBufferSize(), 22);
}

// Names match whole and without regard to case, so a prefix such as "Nam" finds nothing. Both
// kinds of lookup give -1 or nullptr for a key no field has.
TEST(FieldDefsTest, LookupByNameIsCaseInsensitiveAndByObjectID) {
  TQELFieldDefs defs;
  AddFields(defs, {{"ID", aftInteger, 0}, {"Name", aftString, 20}});
  defs.Field(0).SetObjectID(41);
  defs.Field(1).SetObjectID(42);
  EXPECT_EQ(defs.IndexOf("id"), 0);
  EXPECT_EQ(defs.FindField("NAME"), &defs.Field(1));
  EXPECT_EQ(defs.IndexOf("Nam"), -1);
  EXPECT_EQ(defs.FindField("missing"), nullptr);
  EXPECT_EQ(defs.IndexOfObjectID(42), 1);
  EXPECT_EQ(defs.FindFieldByObjectID(41), &defs.Field(0));
  EXPECT_EQ(defs.FindFieldByObjectID(43), nullptr);
  EXPECT_EQ(defs.IndexOfObjectID(-1), -1);
}

// SetName keeps the first 255 characters of a longer name instead of refusing it.
TEST(FieldDefsTest, NamesAreCutToTheLongestPersistableLength) {
  TQELFieldDef def;
  def.SetName(std::string(300, 'x'));
  EXPECT_EQ(def.Name(), std::string(255, 'x'));
}

// Adding a definition of another kind is refused with std::invalid_argument, and a Delete on an
// empty list with std::out_of_range. Neither call leaves anything in the list.
TEST(FieldDefsTest, HoldsOnlyFieldDefinitions) {
  TQELFieldDefs defs;
  EXPECT_THROW(defs.Add(std::make_unique<TQELIndexDef>()), std::invalid_argument);
  EXPECT_THROW(defs.Delete(0), std::out_of_range);
  EXPECT_EQ(defs.Count(), 0);
}

// Gives every persisted setting, the BLOB ones included, its own distinct value, so each element
// of MemoFieldLayout can be told apart in the bytes.
void FillAllSettings(TQELFieldDef& def) {
  def.SetName("Notes");
  def.SetObjectID(17);
  def.SetDataType(aftMemo, 0);
  def.SetBlobCompressionAlgorithm(2);
  def.SetBlobCompressionMode(7);
  def.SetBlobBlockSize(65536);
  def.SetIncrement(3);
  def.SetInitialValue(-4);
  def.SetMinValue(-100);
  def.SetMaxValue(1000);
  def.SetCycle(true);
  TQELVariant text;
  text.SetString("n/a");
  def.SetDefaultValue(text);
}

// The bytes SaveToStream must write for FillAllSettings. Each element carries its value and two
// codes, the first being the one a failed read raises (DamagedSizeIsRefused expects 10189 from the
// size element). The default comes last, as its storage type and its text with a terminating zero.
Layout MemoFieldLayout() {
  Layout layout;
  layout.Header("Notes", 17)
      .U8(bftMemo, 10187, 10170, "storage type")
      .U8(aftMemo, 10188, 10171, "declared type")
      .I32(0, 10189, 10172, "size")
      .U8(2, 10192, 10175, "compression algorithm")
      .U8(7, 10193, 10176, "compression mode")
      .I32(65536, 10194, 10177, "block size")
      .I64(3, 30407, 30412, "increment")
      .I64(-4, 30408, 30413, "initial value")
      .I64(-100, 30409, 30414, "minimum value")
      .I64(1000, 30410, 30415, "maximum value")
      .U8(1, 30411, 30416, "cycle")
      .Variant(bftString, Bytes{'n', '/', 'a', 0});
  return layout;
}

Layout IntegerFieldLayout() {
  // No BLOB elements for a storage type that is not BLOB, MEMO or WIDEMEMO.
  Layout layout;
  // An AUTOINC field with only its name, ID and type set and its default cleared. It shows the
  // starting values: increment 1, initial and minimum 0, maximum the int64 maximum, no cycle, and
  // a NULL default of its storage type.
  layout.Header("ID", 5)
      .U8(bftInteger, 10187, 10170, "storage type")
      .U8(aftAutoInc, 10188, 10171, "declared type")
      .I32(0, 10189, 10172, "size")
      .I64(1, 30407, 30412, "increment")
      .I64(0, 30408, 30413, "initial value")
      .I64(0, 30409, 30414, "minimum value")
      .I64(std::numeric_limits<int64_t>::max(), 30410, 30415, "maximum value")
      .U8(0, 30411, 30416, "cycle")
      .NullVariant(bftInteger);
  return layout;
}

// The whole output is compared, so any added, dropped or reordered element fails here.
TEST(FieldDefPersistTest, WritesTheFixedLayout) {
  TQELFieldDef memo;
  FillAllSettings(memo);
  EXPECT_EQ(Saved([&](TQELValueStream& s) { memo.SaveToStream(s); }), MemoFieldLayout().bytes());

  TQELFieldDef id;
  id.SetName("ID");
  id.SetObjectID(5);
  id.SetDataType(aftAutoInc, 0);
  id.ClearDefaultValue();
  EXPECT_EQ(Saved([&](TQELValueStream& s) { id.SaveToStream(s); }), IntegerFieldLayout().bytes());
}

// The stream position must end exactly at the layout's length, so the loader reads every element
// and nothing beyond it. Saving the loaded definition must then give back the same bytes.
TEST(FieldDefPersistTest, LoadRestoresEverythingAndRoundTrips) {
  for (const Layout& layout : {MemoFieldLayout(), IntegerFieldLayout()}) {
    TQELMemoryValueStream input(layout.bytes());
    TQELFieldDef def;
    def.LoadFromStream(input);
    EXPECT_EQ(input.Position(), static_cast<int64_t>(layout.bytes().size()));
    EXPECT_EQ(Saved([&](TQELValueStream& s) { def.SaveToStream(s); }), layout.bytes());
  }
  TQELMemoryValueStream input(MemoFieldLayout().bytes());
  TQELFieldDef def;
  def.LoadFromStream(input);
  EXPECT_EQ(def.Name(), "Notes");
  EXPECT_EQ(def.ObjectID(), 17);
  EXPECT_EQ(def.BaseType(), bftMemo);
  EXPECT_EQ(def.BufferSize(), 10);
  EXPECT_EQ(def.StoredSize(), 6);
  EXPECT_EQ(def.BlobCompressionAlgorithm(), 2);
  EXPECT_EQ(def.BlobCompressionMode(), 7);
  EXPECT_EQ(def.BlobBlockSize(), 65536);
  EXPECT_EQ(def.Increment(), 3);
  EXPECT_EQ(def.InitialValue(), -4);
  EXPECT_EQ(def.MinValue(), -100);
  EXPECT_EQ(def.MaxValue(), 1000);
  EXPECT_TRUE(def.Cycle());
  EXPECT_EQ(def.DefaultValue().AsString(), "n/a");
}

TEST(FieldDefPersistTest, EveryElementHasItsOwnReadAndWriteCode) {
  TQELFieldDef memo;
  FillAllSettings(memo);
  TQELFieldDef target;
  test::ExpectEveryElementCode(
      MemoFieldLayout(), [&](TQELValueStream& s) { target.LoadFromStream(s); },
      [&](TQELValueStream& s) { memo.SaveToStream(s); });
}

// A negative size and INT32_MAX are both refused while the size element is read, with that
// element's code 10189, even though the layout here gives it no codes of its own (0, 0).
TEST(FieldDefPersistTest, DamagedSizeIsRefused) {
  for (int32_t size : {-1, std::numeric_limits<int32_t>::max()}) {
    Layout layout;
    layout.Header("S", 1).U8(bftString, 0, 0).U8(aftString, 0, 0).I32(size, 0, 0);
    TQELMemoryValueStream input(layout.bytes());
    TQELFieldDef def;
    EXPECT_EQ(RaisedCode([&] { def.LoadFromStream(input); }), 10189);
  }
}

// The loaded list first holds "old". Loading replaces it, reads the count 3 and recomputes the
// offsets as in IntegerStringMemoLayout (5, 16, 26, 22), so saving the loaded list gives the same
// bytes.
TEST(FieldDefsPersistTest, ListRoundTripsAndRecalculatesOffsets) {
  TQELFieldDefs defs;
  AddFields(defs, {{"A", aftInteger, 0}, {"B", aftString, 10}});
  FillAllSettings(defs.CreateAndAdd());
  // FillAllSettings turns the added definition into a MEMO after it joined the list, so without
  // this call its size would be missing from the offsets.
  defs.RecalculateOffsets();
  Bytes bytes = Saved([&](TQELValueStream& s) { defs.SaveToStream(s); });
  ASSERT_GE(bytes.size(), 4u);
  // The list's first four bytes are the count, read here as little-endian.
  EXPECT_EQ(LoadLE<int32_t>(bytes.data()), 3);

  TQELMemoryValueStream input(bytes);
  TQELFieldDefs loaded;
  AddFields(loaded, {{"old", aftInteger, 0}});
  loaded.LoadFromStream(input);
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.StreamCount(), 3);
  EXPECT_EQ(loaded.Field(0).Name(), "A");
  EXPECT_EQ(loaded.Field(1).BufferOffset(), 5);
  EXPECT_EQ(loaded.Field(2).BufferOffset(), 16);
  EXPECT_EQ(loaded.RecordBufferSize(), 26);
  EXPECT_EQ(loaded.StoredRecordSize(), 22);
  EXPECT_EQ(Saved([&](TQELValueStream& s) { loaded.SaveToStream(s); }), bytes);
}

TEST(FieldDefsPersistTest, FailedLoadKeepsTheDefinitionsReadBefore) {
  TQELFieldDefs defs;
  AddFields(defs, {{"A", aftInteger, 0}, {"B", aftString, 10}});
  Bytes bytes = Saved([&](TQELValueStream& s) { defs.SaveToStream(s); });
  bytes.resize(bytes.size() - 1);  // B's default loses its NULL flag
  TQELMemoryValueStream input(bytes);
  TQELFieldDefs loaded;
  // The cut default fails while B is being read, with 10184. A, read before B, stays in the list,
  // and its offsets are computed for a one-field list (bitmap 1 byte, offset 1).
  EXPECT_EQ(RaisedCode([&] { loaded.LoadFromStream(input); }), 10184);
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.Field(0).Name(), "A");
  EXPECT_EQ(loaded.Field(0).BufferOffset(), 1);
}

TEST(FieldDefsPersistTest, FieldsTooLargeTogetherAreRefused) {
  // Each size is allowed on its own, but the record they make would need
  // offsets beyond 32 bits.
  const int32_t half = TQELFieldDef::kMaxFieldSize / 2;
  const int32_t widest = TQELFieldDef::kMaxFieldSize;
  struct Case {
    std::vector<FieldDecl> fields;
    int32_t kept;  // the definitions before the one that overflows
  };
  // half is 536,870,911, so each STRING buffer is 536,870,912 bytes. Three of them with a 1-byte
  // bitmap make 1,610,612,737 bytes, and the fourth would pass 2,147,483,647, so 3 are kept. W
  // alone is 1 + 2,147,483,646 = 2,147,483,647, exactly kMaxRecordSize, so the BYTE in either
  // order is one byte too many and 1 is kept.
  const Case cases[] = {
      {{{"A", aftString, half},
        {"B", aftString, half},
        {"C", aftString, half},
        {"D", aftString, half}},
       3},
      // 2,147,483,646 + 1 field bytes fit alone; the NULL bitmap's byte does not.
      {{{"W", aftWideString, widest}, {"B", aftByte, 0}}, 1},
      {{{"B", aftByte, 0}, {"W", aftWideString, widest}}, 1},
  };
  for (const Case& c : cases) {
    TQELFieldDefs defs;
    AddFields(defs, c.fields);
    // Neither Add nor SaveToStream refuses these lists; only loading checks the record size.
    Bytes bytes = Saved([&](TQELValueStream& s) { defs.SaveToStream(s); });
    TQELMemoryValueStream input(bytes);
    TQELFieldDefs loaded;
    EXPECT_EQ(RaisedCode([&] { loaded.LoadFromStream(input); }), 10189) << c.fields[0].name;
    EXPECT_EQ(loaded.Count(), c.kept) << c.fields[0].name;
  }
}

// A count cut to 2 bytes and a negative count (-1) both raise 10159. A stream that takes only 2
// bytes fails the 4-byte count write with 10158.
TEST(FieldDefsPersistTest, CountHasItsOwnCodes) {
  TQELFieldDefs defs;
  TQELMemoryValueStream short_input(Bytes{1, 0});
  EXPECT_EQ(RaisedCode([&] { defs.LoadFromStream(short_input); }), 10159);
  TQELMemoryValueStream negative(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(RaisedCode([&] { defs.LoadFromStream(negative); }), 10159);
  test::LimitedWriteStream output(2);
  EXPECT_EQ(RaisedCode([&] { defs.SaveToStream(output); }), 10158);
}

// Assign drops "old" and makes new definitions instead of sharing the source's. It recomputes the
// offsets, so the memo sits at 16, and the equal saved bytes show that every setting was copied.
TEST(FieldDefsTest, AssignCopiesEveryDefinitionWhole) {
  TQELFieldDefs source;
  AddFields(source, {{"A", aftInteger, 0}, {"B", aftString, 10}});
  FillAllSettings(source.CreateAndAdd());
  source.RecalculateOffsets();
  TQELFieldDefs copy;
  AddFields(copy, {{"old", aftInteger, 0}});
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_NE(&copy.Field(2), &source.Field(2));
  EXPECT_EQ(copy.Field(2).BufferOffset(), 16);
  EXPECT_EQ(Saved([&](TQELValueStream& s) { copy.SaveToStream(s); }),
            Saved([&](TQELValueStream& s) { source.SaveToStream(s); }));
}

// The source is a base list, which holds field definitions whatever their names. The copy compares
// names without case and reports the later name of the pair, "CODE".
TEST(FieldDefsTest, AssignRefusesADuplicateName) {
  TQELMetaObjectDefs source;
  auto a = std::make_unique<TQELFieldDef>();
  a->SetName("Code");
  auto b = std::make_unique<TQELFieldDef>();
  b->SetName("CODE");
  source.Add(std::move(a));
  source.Add(std::move(b));
  TQELFieldDefs copy;
  try {
    copy.Assign(source);
    FAIL() << "no exception";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 10424);
    EXPECT_EQ(e.Text(), "Duplicate field name CODE");
  }
}

// The duplicate check of a copy compares lengths before folding case; it
// must still find exactly the first name an earlier one repeats.
TEST(FieldDefsTest, AssignStopsAtTheFirstRepeatedNameAndKeepsWhatCameBefore) {
  struct Case {
    std::vector<std::string> names;
    int32_t repeated;  // -1: copied whole
  };
  // "Codes" differs in length from "Code", so only "CODE" repeats, and "ab" and "ba" differ
  // although their lengths match. Empty names are not repeats of each other. In the last row the
  // first repeat found is "B" at 2, even though "A" repeats too.
  const Case cases[] = {
      {{"a", "b", "c"}, -1},
      {{"Code", "Codes", "CODE"}, 2},
      {{"ab", "ba", "Ab"}, 2},
      {{"x", "", "", "y"}, -1},
      {{"long name", "LONG NAME", "long name"}, 1},
      {{"\xc9t\xe9", "\xe9T\xc9"}, 1},
      {{"a", "b", "B", "A"}, 2},
  };
  for (const Case& c : cases) {
    TQELFieldDefs source;
    for (const std::string& name : c.names) {
      TQELFieldDef& def = source.CreateAndAdd();
      def.SetName(name);
      def.SetDataType(aftInteger, 0);
    }
    EXPECT_EQ(source.FirstRepeatedName(), c.repeated) << c.names[0];
    TQELFieldDefs copy;
    if (c.repeated < 0) {
      copy.Assign(source);
      EXPECT_EQ(copy.Count(), source.Count());
      continue;
    }
    try {
      copy.Assign(source);
      ADD_FAILURE() << "no exception for " << c.names[0];
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), 10424);
      EXPECT_EQ(e.Text(), "Duplicate field name " + c.names[static_cast<size_t>(c.repeated)]);
    }
    // The definitions before the repeated name stay in the copy, so its count equals the repeat's
    // index.
    EXPECT_EQ(copy.Count(), c.repeated);
  }
}

// CreateAndAdd on the base list raises 30339, and Assign into it raises the same code. Loading
// still reads the count into StreamCount but creates no definitions.
TEST(MetaObjectDefsTest, BaseListCannotCreateDefinitions) {
  TQELMetaObjectDefs base;
  try {
    base.CreateAndAdd();
    FAIL() << "no exception";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30339);
    EXPECT_EQ(e.Text(),
              "The method 'InternalAddCreated' not overrided in class 'TQELMetaObjectDefs'");
  }
  TQELFieldDefs fields;
  AddFields(fields, {{"A", aftInteger, 0}});
  EXPECT_EQ(RaisedCode([&] { base.Assign(fields); }), 30339);
  // The base list still reads and writes its count.
  Bytes bytes = Saved([&](TQELValueStream& s) { fields.SaveToStream(s); });
  TQELMemoryValueStream input(bytes);
  base.LoadFromStream(input);
  EXPECT_EQ(base.StreamCount(), 1);
  EXPECT_EQ(base.Count(), 0);
}

// A classifier that takes default texts starting with "=" for expressions
// and counts how often it is asked.
class EqualsSignDefaults : public TQELDefaultValueKind {
 public:
  // The compiled form returned for every text starting with "="; evaluating it gives 7 whatever
  // the text was.
  class Expression : public TQELDefaultExpression {
   public:
    void Evaluate(TQELVariant& result) const override { result.SetInteger(7); }
  };
  std::unique_ptr<TQELDefaultExpression> CompileIfExpression(
      const TQELVariant& text_default) const override {
    // The count rises before the text is checked, so literal texts count too.
    ++asked;
    if (text_default.AsString().starts_with("=")) return std::make_unique<Expression>();
    return nullptr;
  }
  // Mutable because CompileIfExpression is const.
  mutable int asked = 0;
};

// Installs the classifier for one test and removes it at the end of the scope, so later tests,
// such as WithoutAnInstalledClassifierEveryDefaultIsLiteral, run with none installed.
class InstalledDefaults {
 public:
  explicit InstalledDefaults(const TQELDefaultValueKind* kind) { SetDefaultValueKind(kind); }
  ~InstalledDefaults() { SetDefaultValueKind(nullptr); }
};

// The classifier is asked only for non-NULL string defaults. "=1+6" and "abc" each ask once, while
// the integer 5 and the NULL string do not, so asked stays at 2.
TEST(FieldDefDefaultTest, OnlyNonEmptyTextIsOfferedAsAnExpression) {
  EqualsSignDefaults kind;
  InstalledDefaults installed(&kind);
  TQELFieldDef def;
  def.SetDataType(aftString, 20);

  TQELVariant expression;
  expression.SetString("=1+6");
  def.SetDefaultValue(expression);
  ASSERT_NE(def.DefaultExpression(), nullptr);
  TQELVariant value;
  def.DefaultExpression()->Evaluate(value);
  EXPECT_EQ(value.AsInteger(), 7);
  EXPECT_EQ(kind.asked, 1);

  TQELVariant literal;
  literal.SetString("abc");
  def.SetDefaultValue(literal);
  EXPECT_EQ(def.DefaultExpression(), nullptr);
  EXPECT_EQ(kind.asked, 2);

  TQELVariant number;
  number.SetInteger(5);
  def.SetDefaultValue(number);
  TQELVariant null_text(bftString);
  def.SetDefaultValue(null_text);
  EXPECT_EQ(def.DefaultExpression(), nullptr);
  EXPECT_EQ(kind.asked, 2);

  // Loading and copying compile the expression again.
  def.SetDefaultValue(expression);
  // Loading and Assign each ask the classifier again, so each definition holds its own compiled
  // expression, distinct from def's.
  Bytes bytes = Saved([&](TQELValueStream& s) { def.SaveToStream(s); });
  TQELMemoryValueStream input(bytes);
  TQELFieldDef loaded;
  loaded.LoadFromStream(input);
  EXPECT_NE(loaded.DefaultExpression(), nullptr);
  TQELFieldDef copy;
  copy.Assign(def);
  EXPECT_NE(copy.DefaultExpression(), nullptr);
  EXPECT_NE(copy.DefaultExpression(), def.DefaultExpression());
}

// With no classifier the text "=1+6" stays a literal default and no expression is made.
TEST(FieldDefDefaultTest, WithoutAnInstalledClassifierEveryDefaultIsLiteral) {
  TQELFieldDef def;
  def.SetDataType(aftString, 20);
  TQELVariant text;
  text.SetString("=1+6");
  def.SetDefaultValue(text);
  EXPECT_EQ(def.DefaultExpression(), nullptr);
  EXPECT_EQ(def.DefaultValue().AsString(), "=1+6");
}

}  // namespace
}  // namespace qel
