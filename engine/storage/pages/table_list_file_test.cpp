// The table catalogue: entries that survive a commit and a reopen, names
// matched without regard to case, and the codes of missing or duplicate
// tables.
#include "engine/storage/pages/table_list_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/engine/page_store_backend.h"
#include "testing/engine/storage_test_util.h"

namespace qel {
namespace {

using testing_util::CaughtFrom;
using testing_util::PageStoreBackend;
using testing_util::PageStoreKind;

TEST(TableListFileTest, EntriesSurviveAReopenAndNamesMatchWithoutCase) {
  PageStoreBackend store(PageStoreKind::Disk);
  int32_t start = -1;
  {
    TQELTableListFile list(store.Manager());
    list.Create();
    start = list.StartPageNo();
    list.AddTable({"Patients", 11, 20, 21, 22});
    list.AddTable({"Conditions", 12, 30, 31, 32});
    list.AddTable({std::string(300, 'x'), 13, 40, 41, 42});
    list.RenameTable("CONDITIONS", "Diagnoses");
    list.DeleteTable("patients");
  }
  store.Reopen(kSystemSessionID);
  TQELTableListFile list(store.Manager());
  list.Open(start);
  list.Load();
  ASSERT_EQ(list.Entries().size(), 2u);
  const TQELTableListEntry diagnoses = list.GetTableInfo("diagnoses");
  EXPECT_EQ(diagnoses.Name, "Diagnoses");
  EXPECT_EQ(diagnoses.TableID, 12);
  EXPECT_EQ(diagnoses.MetadataStart, 30);
  EXPECT_EQ(diagnoses.MostUpdatedStart, 31);
  EXPECT_EQ(diagnoses.LocksStart, 32);
  // A name is kept to 255 characters and found by its first 255.
  EXPECT_EQ(list.Entries()[1].Name, std::string(255, 'x'));
  EXPECT_EQ(list.GetTableInfo(std::string(260, 'X')).TableID, 13);
}

TEST(TableListFileTest, MissingAndDuplicateTablesRaiseTheirCodes) {
  PageStoreBackend store(PageStoreKind::Memory);
  TQELTableListFile list(store.Manager());
  list.Create();
  list.AddTable({"Patients", 1, 2, 3, 4});
  list.AddTable({"Billings", 5, 6, 7, 8});
  struct Case {
    const char* what;
    int32_t code;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"add a name in another case", 30395,
       [&] {
         list.AddTable({"PATIENTS", 9, 9, 9, 9});
       }},
      {"info of a missing table", 30396, [&] { list.GetTableInfo("Measures"); }},
      {"delete a missing table", 30405, [&] { list.DeleteTable("Measures"); }},
      {"rename a missing table", 30397, [&] { list.RenameTable("Measures", "M"); }},
      {"rename onto another table", 30395, [&] { list.RenameTable("Billings", "patients"); }},
  };
  for (const Case& c : cases) EXPECT_EQ(CaughtFrom(c.run).NativeError(), c.code) << c.what;
  EXPECT_EQ(list.Entries().size(), 2u);
  // Renaming a table to another case of its own name is allowed.
  list.RenameTable("billings", "BILLINGS");
  EXPECT_EQ(list.GetTableInfo("Billings").Name, "BILLINGS");
}

}  // namespace
}  // namespace qel
