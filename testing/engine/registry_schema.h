// The registry application's thirteen table components as data: their
// databases, tables, declared fields, indexes, ordering and master links, so
// that tests can create the registry's tables on fresh files and open them
// the way the application does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/api/qel_table.h"
#include "platform/data/field_type.h"
#include "platform/data/index_defs.h"

namespace qel::registry {

// Alias of the patient database: Persons and the other per-person tables, Conditions, CDM MEASURES
// and Collective Measures of the list below use it, eight of the thirteen.
inline constexpr char kPatientDatabase[] = "PtData";
// Alias of the reference database, used by the other five tables: Complex Care Plans, Conditions,
// Billing Items, LINKS and CDM MEASURES.
inline constexpr char kReferenceDatabase[] = "VYRTables";

// One declared field, passed unchanged to the field definitions by Configure.
struct FieldDecl {
  // Size and required default to 0 and false, so entries such as {"Remarks", ftMemo} give only a
  // name and a type.
  FieldDecl(std::string n, platform::TFieldType t, int s = 0, bool r = false)
      : name(std::move(n)), type(t), size(s), required(r) {}
  std::string name;
  platform::TFieldType type;
  // Only string fields set a size in the list below, e.g. 30 for Lastname.
  int size = 0;
  // Only Condition of Personal conditions sets it.
  bool required = false;
};

// One declared index, added to the index definitions by Configure.
struct IndexDecl {
  IndexDecl(std::string n, std::string f, platform::TIndexOptions o = 0, std::string ci = {})
      : name(std::move(n)), fields(std::move(f)), options(o), case_insensitive_fields(std::move(ci)) {}
  std::string name;
  // Field names joined by ';', as in "Lastname;Firstname;DOB".
  std::string fields;
  // Zero when the index has no options; QELTable4 combines ixPrimary and ixCaseInsensitive.
  platform::TIndexOptions options = 0;
  // Case-insensitive fields when only some are.
  std::string case_insensitive_fields;
};

// One table component, built by aggregate initialisation in member order.
struct TableDecl {
  // The component name, QELTable1 to QELTable13.
  std::string component;
  std::string database;
  std::string table;
  std::vector<FieldDecl> fields;
  std::vector<IndexDecl> indexes;
  // The ordering by field names; empty when not set.
  std::string index_field_names;
  // The ordering by a declared index; no entry sets both this and index_field_names, and
  // QELTable12 and QELTable13 set neither.
  std::string index_name;
  // A detail of Persons through its data source, by Persnumber.
  bool detail_of_persons = false;
};

// The static vectors below are built once, on the first call; every later call returns the same
// objects.
inline const std::vector<TableDecl>& RegistryTables() {
  using platform::ftAutoInc;
  using platform::ftCurrency;
  using platform::ftDate;
  using platform::ftFloat;
  using platform::ftInteger;
  using platform::ftMemo;
  using platform::ftString;
  using platform::ftTimeStamp;
  using platform::ixCaseInsensitive;
  using platform::ixPrimary;
  // Shared by QELTable6 (reference) and QELTable11 (patient). The two differ only in ordering:
  // QELTable6 orders by the field names "Condition", QELTable11 by the index named "Condition".
  static const std::vector<FieldDecl> conditions = {
      {"Condition", ftString, 30},     {"Interval", ftString, 20},
      {"Fee Code (ICD9)", ftString, 20}, {"Has Flowsheet", ftString, 100},
      {"Measured", ftString, 10},      {"Remarks", ftMemo},
  };
  // Shared with the fields above by both Conditions tables.
  static const std::vector<IndexDecl> condition_index = {
      {"Condition", "Condition", ixCaseInsensitive}};
  // Shared by the two CDM MEASURES tables, whose fields come in a different order: UPDATED is
  // fourth in QELTable9 and last in QELTable12.
  static const std::vector<IndexDecl> measure_index = {
      {"ConditionMeasureIndex", "CONDITION;MEASURE", ixCaseInsensitive}};
  // Entries are in component order. detail_of_persons is true for QELTable2, 3, 5 and 10, whose
  // person-number fields link them to Persons. QELTable13 declares no index and no ordering.
  static const std::vector<TableDecl> tables = {
      {"QELTable1",
       kPatientDatabase,
       "Persons",
       {{"Persnumber", ftAutoInc},     {"Lastname", ftString, 30},   {"Firstname", ftString, 20},
        {"DOB", ftDate},               {"MI", ftString, 1},          {"Province", ftString, 6},
        {"PHN", ftString, 15},         {"Sex", ftString, 1},         {"Address", ftString, 25},
        {"City", ftString, 30},        {"PCode", ftString, 10},      {"Tel - home", ftString, 15},
        {"Tel - work", ftString, 15},  {"Mobile", ftString, 20},     {"Fax", ftString, 20},
        {"Last visit", ftDate},        {"Best interval", ftInteger}, {"Needs", ftString, 10},
        {"Remarks", ftMemo},           {"Updated", ftTimeStamp},     {"GP", ftString, 20}},
       {{"Last first DOB", "Lastname;Firstname;DOB", 0, "Lastname;Firstname"},
        {"NumberPersIndex", "Persnumber"}},
       "Lastname;Firstname;DOB",
       "",
       false},
      {"QELTable2",
       kPatientDatabase,
       "Personal conditions",
       {{"PerCondiitionsNumber", ftInteger},
        {"Condition", ftString, 30, true},
        {"Approx year of onset", ftString, 10},
        {"Updated", ftTimeStamp},
        {"Remarks", ftMemo}},
       {{"PerCondnumberIndex", "PerCondiitionsNumber", ixCaseInsensitive},
        {"condition", "Condition", ixCaseInsensitive},
        {"numcodition", "PerCondiitionsNumber;Condition", ixCaseInsensitive}},
       "PerCondiitionsNumber;Condition",
       "",
       true},
      {"QELTable3",
       kPatientDatabase,
       "PersonalPlans",
       {{"PersNum", ftInteger},
        {"PersPlan", ftString, 30},
        {"Year", ftString, 20},
        {"Updated", ftTimeStamp},
        {"Remarks", ftMemo},
        {"PlanInc", ftAutoInc}},
       {{"PerNumber and Plan", "PersNum;PersPlan"}, {"PlanIncIndx", "PlanInc"}},
       "PersNum",
       "",
       true},
      {"QELTable4",
       kReferenceDatabase,
       "Complex Care Plans",
       {{"Name", ftString, 20},
        {"Category", ftString, 20},
        {"Description", ftMemo},
        {"Flow Sheet", ftString, 6},
        {"LINK", ftString, 60},
        {"Fee Code", ftString, 10},
        {"Amount", ftString, 10},
        {"Remarks", ftMemo},
        {"Updated", ftTimeStamp}},
       {{"NameIndex", "Name", static_cast<platform::TIndexOptions>(ixPrimary | ixCaseInsensitive)}},
       "",
       "NameIndex",
       false},
      {"QELTable5",
       kPatientDatabase,
       "BillingsPersonal",
       {{"BillingInc", ftAutoInc},
        {"BillingPersNum", ftInteger},
        {"Billing Item Name", ftString, 20},
        {"Billing Item Amount", ftString, 20},
        {"Updated", ftTimeStamp},
        {"Remarks", ftMemo},
        {"Eventnum", ftInteger},
        {"BillingDate", ftDate}},
       {{"BillingPersonIndex", "BillingPersNum"},
        {"BillingEventnumDateIndex", "BillingDate;Eventnum"},
        {"PersDateBillingIndx", "BillingPersNum;BillingDate;BillingInc"}},
       "BillingPersNum",
       "",
       true},
      {"QELTable6", kReferenceDatabase, "Conditions", conditions, condition_index, "Condition", "",
       false},
      {"QELTable7",
       kReferenceDatabase,
       "Billing Items",
       {{"Type", ftString, 40},
        {"Condition(s)", ftString, 20},
        {"Fee Code", ftString, 20},
        {"Diagnostic Code", ftString, 20},
        {"Amount", ftCurrency},
        {"Remarks", ftMemo},
        {"Updated", ftTimeStamp}},
       {{"Type", "Type"}},
       "",
       "Type",
       false},
      {"QELTable8",
       kReferenceDatabase,
       "LINKS",
       {{"Name", ftString, 40},
        {"URL", ftString, 100},
        {"Category", ftString, 20},
        {"User ID", ftString, 20},
        {"Password", ftString, 20},
        {"Remarks", ftMemo}},
       {{"Name", "Name"}},
       "",
       "Name",
       false},
      {"QELTable9",
       kReferenceDatabase,
       "CDM MEASURES",
       {{"CONDITION", ftString, 30},
        {"MEASURE", ftString, 30},
        {"REMARKS", ftMemo},
        {"UPDATED", ftTimeStamp},
        {"TARGET", ftFloat},
        {"INTERVAL", ftInteger}},
       measure_index,
       "",
       "ConditionMeasureIndex",
       false},
      {"QELTable10",
       kPatientDatabase,
       "Personal measures",
       {{"Persnum", ftInteger},
        {"Date", ftDate},
        {"PersMeasureInc", ftAutoInc},
        {"Measure", ftString, 30},
        {"Condition", ftString, 30},
        {"Data", ftFloat},
        {"Target", ftFloat},
        {"Meets Target", ftString, 20},
        {"Interval", ftInteger},
        {"Meets Interval", ftString, 20},
        {"One year mean", ftFloat},
        {"Remarks", ftMemo},
        {"Updated", ftTimeStamp}},
       {{"PersmeasureDateIndex", "Persnum;Date"},
        {"Person Condition Date", "Persnum;Condition;Measure;Date"}},
       "",
       "Person Condition Date",
       true},
      {"QELTable11", kPatientDatabase, "Conditions", conditions, condition_index, "", "Condition",
       false},
      {"QELTable12",
       kPatientDatabase,
       "CDM MEASURES",
       {{"CONDITION", ftString, 30},
        {"MEASURE", ftString, 30},
        {"REMARKS", ftMemo},
        {"TARGET", ftFloat},
        {"INTERVAL", ftInteger},
        {"UPDATED", ftTimeStamp}},
       measure_index,
       "",
       "",
       false},
      {"QELTable13",
       kPatientDatabase,
       "Collective Measures",
       {{"Condition", ftString, 30},
        {"Measure", ftString, 30},
        {"Total with condition", ftInteger},
        {"Target value", ftFloat},
        {"Number assessed", ftInteger},
        {"Number of readings", ftInteger},
        {"Average reading", ftFloat},
        {"Readings per pt", ftFloat},
        {"Number meeting target", ftFloat},
        {"Best frequency", ftInteger},
        {"Overall frequency", ftInteger},
        {"Updated", ftTimeStamp}},
       {},
       "",
       "",
       false},
  };
  // A reference to the function-local static, valid for the rest of the program.
  return tables;
}

// Gives `table` the component's name, database, table, stored definitions
// and ordering (not the master link: that needs the Persons data source).
inline void Configure(TQELTable& table, const TableDecl& decl) {
  table.SetName(decl.component);
  table.SetDatabaseName(decl.database);
  table.SetTableName(decl.table);
  table.StoreDefs = true;
  // Cleared first, so the table ends up with exactly the declared fields even when it had
  // definitions before or is configured twice.
  table.FieldDefs().Clear();
  for (const FieldDecl& field : decl.fields) {
    // Non-string fields pass size 0.
    table.FieldDefs().Add(field.name, field.type, field.size, field.required);
  }
  // Cleared for the same reason as the field definitions.
  table.IndexDefs().Clear();
  for (const IndexDecl& index : decl.indexes) {
    // Add returns the new definition, so it can be changed in place.
    platform::TIndexDef& def = table.IndexDefs().Add(index.name, index.fields, index.options);
    // Set only where some of the index fields are case-insensitive. "Last first DOB" has options 0
    // and makes only Lastname and Firstname case-insensitive, not DOB.
    if (!index.case_insensitive_fields.empty()) def.SetCaseInsFields(index.case_insensitive_fields);
  }
  // Empty values are skipped, so a table with neither value keeps whatever ordering it already
  // had.
  if (!decl.index_field_names.empty()) table.SetIndexFieldNames(decl.index_field_names);
  if (!decl.index_name.empty()) table.SetIndexName(decl.index_name);
}

}  // namespace qel::registry
