// Tests of the constraint definitions and TQELConstraintDefs: the two name
// forms, the kind byte of the list, unknown kinds and copying.
#include "engine/core/values/constraint_defs.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/engine/definitions_test_util.h"

namespace qel {
namespace {

using test::Bytes;
using test::Layout;
using test::RaisedCode;
using test::Saved;

// Gives every sample the same name-independent content: an empty reserved pair, table "Persons"
// and target "Surname" with ID 31, which both layout builders below expect in their reserved,
// table and target slots.
void FillPairs(TQELConstraintDef& def, std::string_view name, int32_t id) {
  def.SetName(name);
  def.SetObjectID(id);
  def.Table().name = "Persons";
  def.Target().name = "Surname";
  def.Target().id = 31;
}

std::unique_ptr<TQELConstraintDef> SampleNotNull() {
  auto def = std::make_unique<TQELConstraintDefNotNull>();
  FillPairs(*def, "NN", 40);
  return def;
}

std::unique_ptr<TQELConstraintDef> SampleCheck() {
  auto def = std::make_unique<TQELConstraintDefCheck>();
  FillPairs(*def, "CK", 41);
  TQELVariant min;
  min.SetInteger(-5);
  // SetMinValue stores a variant, so CheckLayout writes an integer variant with the four
  // little-endian bytes of -5 followed by a null variant.
  def->SetMinValue(min);  // the maximum stays NULL: no upper bound
  return def;
}

// PRIMARY KEY and UNIQUE share this builder and KeyLayout, so the two kinds save to the same bytes
// and only the list's kind byte tells them apart.
template <typename T>
std::unique_ptr<TQELConstraintDef> SampleKey(std::string_view name, int32_t id) {
  auto def = std::make_unique<T>();
  FillPairs(*def, name, id);
  def->Target().name = "C_PK$ID$Kind";
  // Each column is a (name, ObjectID) pair; KeyLayout writes the count 2, then 3 with "ID" and 4
  // with "Kind", ObjectID before name.
  def->Columns() = {{"ID", 3}, {"Kind", 4}};
  return def;
}

// NOT NULL and CHECK: three IDs, then three one-byte prefixed names.
Layout ShortFormLayout(std::string_view name, int32_t id, const int32_t (&codes)[18]) {
  // The codes array is read by position: entries 0 to 2 are the three ID read codes, 3 to 5 their
  // write codes, 6 to 11 the read codes of the three names as (prefix, bytes) pairs and 12 to 17
  // their write codes; the first name, for instance, uses entries 6 and 7 to read and 12 and 13 to
  // write.
  Layout layout;
  layout.Header(name, id)
      .I32(0, codes[0], codes[3], "reserved ID")
      .I32(0, codes[1], codes[4], "table ID")
      .I32(31, codes[2], codes[5], "target ID")
      .ShortName("", codes[6], codes[7], codes[12], codes[13])
      .ShortName("Persons", codes[8], codes[9], codes[14], codes[15])
      .ShortName("Surname", codes[10], codes[11], codes[16], codes[17]);
  return layout;
}

// ID read codes, ID write codes, name read codes (N, bytes) x3, name write
// codes (N, bytes) x3.
constexpr int32_t kNotNullCodes[18] = {10249, 10250, 10251, 10240, 10241, 10242,
                                       10252, 10253, 10254, 10255, 10256, 10257,
                                       10243, 10244, 10245, 10246, 10247, 10248};
// With the layout above, 10223 (entry 14) is the write code of the table name's prefix;
// LongestNamesInBothPrefixForms expects it.
constexpr int32_t kCheckCodes[18] = {10230, 10231, 10232, 10227, 10228, 10229, 10233, 10234, 10235,
                                     10236, 10237, 10238, 10221, 10222, 10223, 10224, 10225, 10226};

Layout NotNullLayout() { return ShortFormLayout("NN", 40, kNotNullCodes); }

// Appends the two CHECK bounds after the short form: an integer variant for the minimum, then a
// null variant because SampleCheck leaves the maximum unset.
Layout CheckLayout() {
  Layout layout = ShortFormLayout("CK", 41, kCheckCodes);
  Bytes min(4);
  StoreLE<int32_t>(min.data(), -5);
  layout.Variant(bftInteger, min).NullVariant(bftUnknown);
  return layout;
}

// PRIMARY KEY and UNIQUE: three IDs, three four-byte prefixed names, columns.
Layout KeyLayout(std::string_view name, int32_t id) {
  // Unlike the short form, the second and third IDs and the names use codes from the 303xx range,
  // and the columns follow the three names.
  Layout layout;
  layout.Header(name, id)
      .I32(0, 30303, 30313, "reserved ID")
      .I32(0, 30304, 30314, "table ID")
      .I32(31, 30317, 30318, "target ID")
      .LongName("", 30305, 30306, 30315, 30316)
      .LongName("Persons", 30307, 30308, 30317, 30318)
      .LongName("C_PK$ID$Kind", 30321, 30322, 30323, 30324)
      .I32(2, 30309, 30319, "column count")
      .I32(3, 30310, 30320, "column ObjectID")
      .LongName("ID", 30311, 30312, 30321, 30322)
      .I32(4, 30310, 30320, "column ObjectID")
      .LongName("Kind", 30311, 30312, 30321, 30322);
  return layout;
}

// One row per constraint kind: a trace label, the byte Kind() must report, a builder of the sample
// definition and a builder of the exact bytes it saves to.
struct KindCase {
  const char* what;
  uint8_t kind;
  std::function<std::unique_ptr<TQELConstraintDef>()> make;
  std::function<Layout()> layout;
};

// The order here is the list order in ListWritesKindBytesAndLoadsTheRightClasses, so UNIQUE lands
// at index 2 and PRIMARY KEY at index 3 there.
std::vector<KindCase> KindCases() {
  return {
      {"NOT NULL", kConstraintNotNull, SampleNotNull, NotNullLayout},
      {"CHECK", kConstraintCheck, SampleCheck, CheckLayout},
      {"UNIQUE", kConstraintUnique, [] { return SampleKey<TQELConstraintDefUnique>("UQ", 42); },
       [] { return KeyLayout("UQ", 42); }},
      {"PRIMARY KEY", kConstraintPrimaryKey,
       [] { return SampleKey<TQELConstraintDefPrimary>("PK", 43); },
       [] { return KeyLayout("PK", 43); }},
  };
}

TEST(ConstraintDefPersistTest, EachKindWritesItsLayoutAndRoundTrips) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.what);
    auto def = c.make();
    EXPECT_EQ(def->Kind(), c.kind);
    Layout layout = c.layout();
    // Saved collects what the lambda writes, so this compares the sample's bytes with the
    // hand-built layout.
    EXPECT_EQ(Saved([&](TQELValueStream& s) { def->SaveToStream(s); }), layout.bytes());

    // The load goes through CreateForKind, as a list load does, so a wrong class for a kind byte
    // shows up here as well.
    auto loaded = TQELConstraintDefs::CreateForKind(c.kind);
    ASSERT_NE(loaded, nullptr);
    TQELMemoryValueStream input(layout.bytes());
    loaded->LoadFromStream(input);
    // The read position must reach the end exactly: a load that reads too few or too many bytes
    // would leave the next list entry misaligned.
    EXPECT_EQ(input.Position(), static_cast<int64_t>(layout.bytes().size()));
    EXPECT_EQ(loaded->Table().name, "Persons");
    EXPECT_EQ(loaded->Target().id, 31);
    EXPECT_EQ(loaded->Reserved().name, "");
    // Saving the loaded copy back to the same bytes shows that the load kept every field,
    // including those the checks above leave out.
    EXPECT_EQ(Saved([&](TQELValueStream& s) { loaded->SaveToStream(s); }), layout.bytes());
  }
}

TEST(ConstraintDefPersistTest, EveryElementHasItsOwnReadAndWriteCode) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.what);
    auto def = c.make();
    auto target = TQELConstraintDefs::CreateForKind(c.kind);
    // Hands the layout, with its per-element read and write codes, a loader into a fresh object of
    // the kind and a saver of the sample to the shared helper.
    test::ExpectEveryElementCode(
        c.layout(), [&](TQELValueStream& s) { target->LoadFromStream(s); },
        [&](TQELValueStream& s) { def->SaveToStream(s); });
  }
}

TEST(ConstraintDefPersistTest, LoadedValuesAreTheSavedOnes) {
  TQELMemoryValueStream check_input(CheckLayout().bytes());
  TQELConstraintDefCheck check;
  check.LoadFromStream(check_input);
  EXPECT_EQ(check.MinValue().AsInteger(), -5);
  // The null variant written for the maximum must load as NULL rather than as a zero integer.
  EXPECT_TRUE(check.MaxValue().IsNull());
  EXPECT_EQ(check.Target().name, "Surname");

  TQELMemoryValueStream key_input(KeyLayout("PK", 43).bytes());
  TQELConstraintDefPrimary key;
  key.LoadFromStream(key_input);
  // Columns load in saved order: index 1 is the second pair written, "Kind" with ObjectID 4.
  ASSERT_EQ(key.Columns().size(), 2u);
  EXPECT_EQ(key.Columns()[1].name, "Kind");
  EXPECT_EQ(key.Columns()[1].id, 4);
  EXPECT_EQ(key.Target().name, "C_PK$ID$Kind");
}

TEST(ConstraintDefPersistTest, LongestNamesInBothPrefixForms) {
  std::string longest(255, 'n');
  // Four-byte prefixes hold N = 256.
  TQELConstraintDefUnique unique;
  // Four-byte prefixes take this name both as the target name and as a column name, and it comes
  // back unchanged.
  unique.Target().name = longest;
  unique.Columns() = {{longest, 1}};
  Bytes bytes = Saved([&](TQELValueStream& s) { unique.SaveToStream(s); });
  TQELMemoryValueStream input(bytes);
  TQELConstraintDefUnique loaded;
  loaded.LoadFromStream(input);
  EXPECT_EQ(loaded.Target().name, longest);
  EXPECT_EQ(loaded.Columns()[0].name, longest);
  // A one-byte prefix cannot say 256: the write is refused instead of leaving
  // a prefix that disagrees with the bytes after it.
  TQELConstraintDefNotNull not_null;
  not_null.Target().name = longest;
  TQELMemoryValueStream output;
  // 10247 is entry 16 of kNotNullCodes, the write code of the target name's prefix, so the refusal
  // comes from the name this step made too long.
  EXPECT_EQ(RaisedCode([&] { not_null.SaveToStream(output); }), 10247);
  TQELConstraintDefCheck check;
  check.Table().name = longest;
  // The same length in the table name fails at that name's prefix write code instead.
  EXPECT_EQ(RaisedCode([&] { check.SaveToStream(output); }), 10223);
}

TEST(ConstraintDefPersistTest, DamagedNamePrefixIsRefused) {
  // Each value is written where the first name's four-byte prefix goes; all three must be refused.
  for (int32_t n : {-1, 257, 1 << 30}) {
    SCOPED_TRACE(n);
    Layout layout;
    layout.Header("K", 1).I32(0, 0, 0).I32(0, 0, 0).I32(0, 0, 0).I32(n, 0, 0);
    Bytes bytes = layout.bytes();
    // The 300 padding bytes mean the refusal cannot come from running out of stream: the prefix
    // value alone must be rejected.
    bytes.resize(bytes.size() + 300, 'x');
    TQELMemoryValueStream input(bytes);
    TQELConstraintDefUnique def;
    // 30305 is KeyLayout's read code for the first name's prefix.
    EXPECT_EQ(RaisedCode([&] { def.LoadFromStream(input); }), 30305);
  }
  // Finds the column-count element by its label instead of computing its offset, then overwrites
  // only those four bytes with -1.
  Layout negative_count = KeyLayout("UQ", 42);
  Bytes bytes = negative_count.bytes();
  size_t count_offset = 0;
  for (const auto& e : negative_count.elements()) {
    if (e.what == "column count") count_offset = e.offset;
  }
  StoreLE<int32_t>(bytes.data() + count_offset, -1);
  TQELMemoryValueStream input(bytes);
  TQELConstraintDefUnique def;
  // 30309 is the read code of the column count, so a negative count fails there before any column
  // is read.
  EXPECT_EQ(RaisedCode([&] { def.LoadFromStream(input); }), 30309);
}

TEST(ConstraintDefsPersistTest, ListWritesKindBytesAndLoadsTheRightClasses) {
  TQELConstraintDefs defs;
  Layout expected;
  // The list layout is the i32 count (4 here) followed, per constraint, by a one-byte kind with
  // its own codes and that kind's definition bytes.
  expected.I32(4, 10159, 10158, "count");
  for (const KindCase& c : KindCases()) {
    defs.Add(c.make());
    expected.U8(c.kind, 10220, 10219, "kind").Append(c.layout());
  }
  Bytes bytes = Saved([&](TQELValueStream& s) { defs.SaveToStream(s); });
  EXPECT_EQ(bytes, expected.bytes());

  TQELMemoryValueStream input(bytes);
  TQELConstraintDefs loaded;
  loaded.LoadFromStream(input);
  ASSERT_EQ(loaded.Count(), 4);
  EXPECT_NE(dynamic_cast<TQELConstraintDefNotNull*>(&loaded.Constraint(0)), nullptr);
  EXPECT_NE(dynamic_cast<TQELConstraintDefCheck*>(&loaded.Constraint(1)), nullptr);
  // UNIQUE and PRIMARY KEY save to the same bytes, so only the kind byte can make index 2 load as
  // UNIQUE and not as PRIMARY KEY.
  EXPECT_EQ(dynamic_cast<TQELConstraintDefPrimary*>(&loaded.Constraint(2)), nullptr);
  EXPECT_NE(dynamic_cast<TQELConstraintDefUnique*>(&loaded.Constraint(2)), nullptr);
  EXPECT_NE(dynamic_cast<TQELConstraintDefPrimary*>(&loaded.Constraint(3)), nullptr);
  // "pk" finds the constraint named "PK": the name lookup ignores case.
  EXPECT_EQ(loaded.FindConstraint("pk"), &loaded.Constraint(3));
  // Object ID 41 belongs to the CHECK sample, at index 1.
  EXPECT_EQ(loaded.FindConstraintByObjectID(41), &loaded.Constraint(1));
  EXPECT_EQ(Saved([&](TQELValueStream& s) { loaded.SaveToStream(s); }), bytes);

  TQELConstraintDefs target;
  test::ExpectEveryElementCode(
      expected, [&](TQELValueStream& s) { target.LoadFromStream(s); },
      [&](TQELValueStream& s) { defs.SaveToStream(s); });
}

TEST(ConstraintDefsPersistTest, UnknownKindFailsAndKeepsWhatWasRead) {
  for (uint8_t kind : {1, 5, 255}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Layout layout;
    // The count says 2 and the first entry is a valid NOT NULL, so the failure happens on the
    // second kind byte after one constraint has been added.
    layout.I32(2, 0, 0).U8(kConstraintNotNull, 0, 0).Append(NotNullLayout()).U8(kind, 0, 0);
    layout.Append(NotNullLayout());
    TQELMemoryValueStream input(layout.bytes());
    TQELConstraintDefs defs;
    try {
      defs.LoadFromStream(input);
      FAIL() << "no exception";
    } catch (const EQELException& e) {
      // The message shows the kind byte as a decimal number.
      EXPECT_EQ(e.NativeError(), 30316);
      EXPECT_EQ(e.Text(), "Unknown Constraint Type: '" + std::to_string(kind) + "'");
    }
    // The constraint read before the bad kind byte stays in the list; the failed load does not
    // roll it back.
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs.Constraint(0).Name(), "NN");
  }
}

TEST(ConstraintDefsTest, AssignCopiesEachKindWhole) {
  TQELConstraintDefs source;
  for (const KindCase& c : KindCases()) source.Add(c.make());
  TQELConstraintDefs copy;
  // The copy starts with one entry so the test can show that Assign replaces the old contents: the
  // count afterwards is 4, not 5.
  copy.CreateAndAddNotNull().SetName("old");
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    // Each copied entry is a new object of the same kind; equal saved bytes below show that every
    // field of each kind was copied.
    EXPECT_NE(&copy.Constraint(i), &source.Constraint(i));
    EXPECT_EQ(copy.Constraint(i).Kind(), source.Constraint(i).Kind());
  }
  EXPECT_EQ(Saved([&](TQELValueStream& s) { copy.SaveToStream(s); }),
            Saved([&](TQELValueStream& s) { source.SaveToStream(s); }));
}

TEST(ConstraintDefsTest, AssignRefusesUnknownKindsAndDuplicateNames) {
  TQELMetaObjectDefs unknown;
  // A plain base definition of kind 1 in a generic list has no class for its kind, so copying it
  // into a constraint list fails in AddCopyOf.
  unknown.Add(std::make_unique<TQELConstraintDef>(1));
  TQELConstraintDefs copy;
  try {
    copy.Assign(unknown);
    FAIL() << "no exception";
  } catch (const EQELException& e) {
    EXPECT_EQ(e.NativeError(), 30035);
    EXPECT_EQ(e.Text(), "Not implemented yet");
  }

  TQELConstraintDefs named;
  named.CreateAndAddNotNull().SetName("Rule");
  named.CreateAndAddCheck().SetName("RULE");
  // "Rule" and "RULE" count as the same name, so copying a list that holds both is refused with
  // 10424.
  EXPECT_EQ(RaisedCode([&] { copy.Assign(named); }), 10424);
}

TEST(ConstraintDefsTest, UnnamedConstraintsAreNotDuplicates) {
  TQELConstraintDefs source;
  // Both entries keep an empty name; the duplicate check passes over them, so both are copied.
  source.CreateAndAddNotNull().Target().name = "A";
  source.CreateAndAddNotNull().Target().name = "B";
  TQELConstraintDefs copy;
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Constraint(1).Target().name, "B");
}

TEST(ConstraintDefsTest, HoldsOnlyTheFourKinds) {
  TQELConstraintDefs defs;
  // The base class is refused even though its kind byte is valid: Accepts judges the object's
  // class, not its Kind().
  EXPECT_THROW(defs.Add(std::make_unique<TQELConstraintDef>(kConstraintNotNull)),
               std::invalid_argument);
  // The generic creation has no single class to create and raises 30339; only the per-kind
  // operations below add entries.
  EXPECT_EQ(RaisedCode([&] { defs.CreateAndAdd(); }), 30339);
  EXPECT_EQ(defs.CreateAndAddPrimary().Kind(), kConstraintPrimaryKey);
  EXPECT_EQ(defs.CreateAndAddUnique().Kind(), kConstraintUnique);
  EXPECT_EQ(defs.CreateAndAddNotNull().Kind(), kConstraintNotNull);
  EXPECT_EQ(defs.CreateAndAddCheck().Kind(), kConstraintCheck);
  EXPECT_EQ(defs.Count(), 4);
  // Kind 1 falls in the gap of the kind numbering and yields no class.
  EXPECT_EQ(TQELConstraintDefs::CreateForKind(1), nullptr);
}

}  // namespace
}  // namespace qel
