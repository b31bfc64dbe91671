// TQELLocalSession: a session on database datas of this process. It connects
// through the process-wide TQELDatabaseRegistry (which gives it its session
// ID and shares one database data among every session of a file), and runs
// its transactions on that database data: Commit makes the session's page
// changes permanent, Rollback throws them away and lets the table datas
// refresh what they cached.
//
// A session that disconnects inside a transaction rolls it back first: its
// session ID goes to the next session that connects, which must not inherit
// its page images.
#pragma once

#include "engine/core/sessions/base_session.h"
#include "engine/core/sessions/database_registry.h"

namespace qel {

class TQELLocalSession : public TQELBaseSession {
 public:
  explicit TQELLocalSession(TQELDatabaseRegistry& registry = TQELDatabaseRegistry::Instance())
      : registry_(registry) {}
  // Disconnects; failures on the way are not reported.
  ~TQELLocalSession() override;

  bool IsConnected() const override { return database_ != nullptr; }
  void SetConnected(bool connected) override;
  // Fails with 20092 when a database data for the file is open in the process.
  void CreateDatabase() override;
  void GetTableNames(std::vector<std::string>& names) override;
  bool TableExists(const std::string& table_name) override;
  // Commit and Rollback outside a transaction fail with 20229.
  void StartTransaction() override;
  void Commit(bool flush) override;
  void Rollback() override;

 private:
  TQELDatabaseRegistry& registry_;
};

}  // namespace qel
