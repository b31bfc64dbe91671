// TQELDatabaseAccess: how a dataset reaches the database it names.
//
// A dataset holds its database open while any of its database-use flags is
// set: setting the first flag asks the access for a connected session of the
// database (by database name and session name), clearing the last one gives
// it back. The access decides what a name means (an alias, a file, the
// in-memory database) and keeps its own list of the datasets using each
// database. An access can be installed for one dataset or for the whole
// process; a dataset's own access wins.
#pragma once

#include <string>

namespace qel {

class TQELBaseSession;
class TQELDataSet;

class TQELDatabaseAccess {
 public:
  virtual ~TQELDatabaseAccess() = default;

  // A connected session on the database for `dataset`; raises when the
  // database cannot be opened. Called once per hold, paired with
  // CloseDatabase.
  virtual TQELBaseSession& OpenDatabase(const std::string& database_name,
                                        const std::string& session_name, TQELDataSet& dataset) = 0;
  // The dataset no longer holds the database; must not raise.
  virtual void CloseDatabase(const std::string& database_name, const std::string& session_name,
                             TQELDataSet& dataset) noexcept = 0;
};

// The access of datasets that have none of their own (nullptr: none).
void SetDefaultDatabaseAccess(TQELDatabaseAccess* access);
TQELDatabaseAccess* DefaultDatabaseAccess();

}  // namespace qel
