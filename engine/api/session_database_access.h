// TQELSessionDatabaseAccess: how datasets reach their databases through the
// session components. A dataset's session (by name; "" is the default one)
// finds the database component of its database name, or makes a temporary
// one that opens the name as a file or as the in-memory store; the dataset
// is entered in that component's dataset list while it holds the database,
// so that disconnecting the database closes it.
//
// The engine installs it as every dataset's default access when it starts.
#pragma once

#include <map>
#include <string>

#include "engine/api/database_access.h"
#include "platform/os/thread_annotations.h"

namespace qel {

class TQELDatabase;

class TQELSessionDatabaseAccess : public TQELDatabaseAccess {
 public:
  TQELBaseSession& OpenDatabase(const std::string& database_name, const std::string& session_name,
                                TQELDataSet& dataset) override;
  void CloseDatabase(const std::string& database_name, const std::string& session_name,
                     TQELDataSet& dataset) noexcept override;

  // The access the engine installs.
  static TQELSessionDatabaseAccess& Instance();

 private:
  platform::Mutex lock_;
  // The component each dataset holds.
  std::map<const TQELDataSet*, TQELDatabase*> held_ GUARDED_BY(lock_);
};

}  // namespace qel
