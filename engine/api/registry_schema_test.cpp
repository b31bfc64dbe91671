// The registry's thirteen tables, created on fresh files from their stored
// definitions and opened as the application opens them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/api/qel_database.h"
#include "engine/api/qel_table.h"
#include "engine/storage/tables/disk_database_data.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "testing/engine/registry_schema.h"
#include "testing/platform/scratch_directory.h"

namespace qel {
namespace {

// Fixture holding two databases on fresh files in a scratch directory, a data source that links
// Persons to its details, and the table components. Members are destroyed in reverse order of
// declaration, so tables_ goes before the source and databases it refers to.
class RegistrySchemaTest : public testing::Test {
 protected:
  RegistrySchemaTest() {
    // Each database gets a newly created file of its own and a limit of eight connections before
    // it is given its registry name.
    for (auto [database, file] : {std::pair{&patient_, "Ptdata.QEL"},
                                  std::pair{&reference_, "CDMtables.QEL"}}) {
      const std::string path = dir_.File(file);
      TQELDiskDatabaseData::CreateDatabase(path, TQELDiskDatabaseOptions());
      database->SetDatabaseFileName(path);
      database->MaxConnections = 8;
    }
    patient_.SetDatabaseName(registry::kPatientDatabase);
    reference_.SetDatabaseName(registry::kReferenceDatabase);
  }

  // Creates every table, then opens all thirteen components with their
  // ordering and, for the details, the link to Persons.
  void CreateAndOpen() {
    // Creation runs as a separate first pass with throwaway components, so every table exists on
    // disk before any is configured as a master or a detail.
    for (const registry::TableDecl& decl : registry::RegistryTables()) {
      TQELTable table;
      registry::Configure(table, decl);
      table.CreateTable();
    }
    for (const registry::TableDecl& decl : registry::RegistryTables()) {
      auto table = std::make_unique<TQELTable>();
      registry::Configure(*table, decl);
      // Details of Persons take persons_source_ as master, linked on Persnumber. The source is
      // pointed at QELTable1 in this same pass, and opening waits for the next loop, so the order
      // of the declarations does not matter.
      if (decl.detail_of_persons) {
        table->SetMasterSource(&persons_source_);
        table->SetMasterFields("Persnumber");
      }
      if (decl.component == "QELTable1") persons_source_.SetDataSet(table.get());
      tables_.push_back(std::move(table));
    }
    for (auto& table : tables_) table->Open();
  }

  // Linear search by component name. It throws instead of returning, so a misspelt name fails the
  // test rather than yielding an invalid reference.
  TQELTable& Component(const std::string& name) {
    for (auto& table : tables_) {
      if (table->Name() == name) return *table;
    }
    throw std::runtime_error("no component " + name);
  }

  platform::ScratchDirectory dir_;
  TQELDatabase patient_;
  TQELDatabase reference_;
  platform::TDataSource persons_source_;
  std::vector<std::unique_ptr<TQELTable>> tables_;
};

TEST_F(RegistrySchemaTest, TheThirteenTablesAreCreatedAndOpen) {
  CreateAndOpen();
  // There are 13 tables: 8 in the patient database and 5 in the reference database, as checked
  // below.
  ASSERT_EQ(tables_.size(), 13u);
  for (auto& table : tables_) {
    EXPECT_TRUE(table->Active()) << table->Name();
    const registry::TableDecl* decl = nullptr;
    // decl becomes the last declaration with a matching component name. The ASSERT_NE catches a
    // table that has no declaration.
    for (const auto& s : registry::RegistryTables()) {
      if (s.component == table->Name()) decl = &s;
    }
    ASSERT_NE(decl, nullptr);
    ASSERT_EQ(table->FieldCount(), static_cast<int>(decl->fields.size())) << table->Name();
    for (size_t i = 0; i < decl->fields.size(); ++i) {
      EXPECT_EQ(table->Fields()[static_cast<int>(i)]->FieldName(), decl->fields[i].name);
    }
    // Index definitions are refreshed before counting, so the comparison uses what the opened
    // table reports.
    table->UpdateIndexDefs();
    EXPECT_EQ(table->IndexDefs().Count(), static_cast<int>(decl->indexes.size())) << table->Name();
  }
  std::vector<std::string> names;
  patient_.GetTableNames(names);
  EXPECT_EQ(names.size(), 8u);
  names.clear();
  reference_.GetTableNames(names);
  EXPECT_EQ(names.size(), 5u);

  // PersonalPlans orders by PersNum through the index that leads with it.
  EXPECT_EQ(Component("QELTable3").Cursor()->ActiveIndexName(), "PerNumber and Plan");
  // These orderings fix the row order that the second test walks through.
  EXPECT_EQ(Component("QELTable10").Cursor()->ActiveIndexName(), "Person Condition Date");
  EXPECT_EQ(Component("QELTable1").Cursor()->ActiveIndexName(), "Last first DOB");

  // No index leads with Fax.
  TQELTable& persons = Component("QELTable1");
  try {
    // The call must throw EDatabaseError naming the component. ADD_FAILURE records the case where
    // it returns normally.
    persons.SetIndexFieldNames("Fax");
    ADD_FAILURE() << "ordered by Fax";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "QELTable1: No index for fields 'Fax'");
  }
}

TEST_F(RegistrySchemaTest, DetailsFollowThePatientAndTakeItsNumber) {
  CreateAndOpen();
  TQELTable& persons = Component("QELTable1");
  TQELTable& plans = Component("QELTable3");
  TQELTable& measures = Component("QELTable10");
  // Persons are appended out of name order. Adams gets no details, because the loop bound is 0 for
  // a name starting with 'A'. Moore and Young get two plans and two measures each.
  for (const char* last : {"Young", "Adams", "Moore"}) {
    persons.Append();
    persons.FieldByName("Lastname")->SetAsString(last);
    persons.FieldByName("Firstname")->SetAsString("Pat");
    persons.Post();
    // The number is read after Post, once the table has assigned it.
    const int32_t number = persons.FieldByName("Persnumber")->AsInteger();
    for (int i = 0; i < (last[0] == 'A' ? 0 : 2); ++i) {
      plans.Append();
      plans.FieldByName("PersPlan")->SetAsString(std::string("plan ") + last);
      plans.Post();
      // No PersNum was set here, so a match shows the detail took the master's number through the
      // link.
      EXPECT_EQ(plans.FieldByName("PersNum")->AsInteger(), number);
      measures.Append();
      measures.FieldByName("Measure")->SetAsString(std::string("m ") + last);
      measures.FieldByName("Condition")->SetAsString("DM");
      measures.Post();
    }
  }
  // Persons order by name: Adams (none), Moore, Young.
  persons.First();
  EXPECT_EQ(persons.FieldByName("Lastname")->AsString(), "Adams");
  // With Adams current, both detail views are empty even though they hold four rows each, so the
  // details are filtered to the current person.
  EXPECT_TRUE(plans.IsEmpty());
  EXPECT_TRUE(measures.IsEmpty());
  persons.Next();
  EXPECT_EQ(measures.RecordCount(), 2);
  for (measures.First(); !measures.Eof(); measures.Next()) {
    EXPECT_EQ(measures.FieldByName("Measure")->AsString(), "m Moore");
  }
  persons.Next();
  // For Young, only the current record's PersPlan is checked, alongside the count of two.
  EXPECT_EQ(plans.RecordCount(), 2);
  EXPECT_EQ(plans.FieldByName("PersPlan")->AsString(), "plan Young");
}

}  // namespace
}  // namespace qel
