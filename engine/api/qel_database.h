// TQELDatabase: the component that binds a database name, which table and
// query components use, to one database file, and holds the open
// connection: one core session of the engine.
//
// Connecting checks the file, opens it through a core session, asks about a
// file that was not closed properly or has an old format (and repairs or
// converts it by copying its tables into a new file), asks for the password
// of an encrypted file when the one given is wrong, and copies the file's
// settings back. Disconnecting closes the attached datasets, queries first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/database_client.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "platform/data/component.h"

namespace qel {

class TQELLocalSession;
class TQELSession;

// A repair could not write into its new file: the repair stops and the old
// file stays as it was (problems reading the old file are collected instead).
class TQELRepairTargetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a repair copies one table into the new file: the table component's
// copy when it exists, else a record-by-record copy through cursors. It
// answers false when the user aborted through `progress`.
using TQELTableCopier = std::function<bool(TQELLocalSession& source, TQELLocalSession& target,
                                           const std::string& table,
                                           const std::function<bool(int32_t percent)>& progress,
                                           std::string& problems)>;

class TQELDatabase : public platform::TComponent {
 public:
  static constexpr int32_t kDefaultMaxConnections = 500;
  static constexpr const char* kSupportContact = "support@qelvorne.org";

  explicit TQELDatabase(platform::TComponent* owner = nullptr);
  ~TQELDatabase() override;

  bool Connected() const { return core_ != nullptr; }
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // "6.04 "
  static std::string CurrentVersion();

  const std::string& DatabaseFileName() const { return database_file_name_; }
  void SetDatabaseFileName(const std::string& name);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name);
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool on);

  bool Exclusive = false;
  std::string Password;
  bool ReadOnly = false;
  bool HandleShared = false;
  int32_t MaxConnections = kDefaultMaxConnections;
  bool MultiUser = false;
  bool SilentMode = false;
  bool DisableTempFiles = false;
  uint8_t EncryptionAlgorithm = 0;
  uint16_t PageSize = kDefaultPageSize;
  uint16_t PagesPerExtent = kDefaultPagesPerExtent;

  // Asked when the password is wrong; `retry` starts false.
  std::function<void(TQELDatabase&, bool& retry)> OnPassword;
  // Replaces the question about a file that was not closed properly.
  std::function<void(TQELDatabase&, bool& repair)> OnNeedRepair;
  std::function<void(TQELDatabase&)> BeforeRepair;
  std::function<void(TQELDatabase&, int32_t percent, bool& go_on)> OnRepairProgress;
  std::function<void(TQELDatabase&)> AfterRepair;

  TQELSession& Session();
  // The connection, or nullptr while disconnected.
  TQELLocalSession* CoreSession() const { return core_; }
  bool Temporary() const { return temporary_; }
  int32_t OpenCount() const { return open_count_; }
  int32_t DatasetCount() const { return static_cast<int32_t>(datasets_.size()); }
  void AttachDataset(TQELDatabaseClient* dataset);
  void DetachDataset(TQELDatabaseClient* dataset);

  void StartTransaction();
  bool InTransaction() const;
  void Commit(bool flush = true);
  void Rollback();
  // Connects for the moment when needed; a failure leaves `names` as it was.
  void GetTableNames(std::vector<std::string>& names);
  bool TableExists(const std::string& name);
  // A new, empty file for a disconnected component.
  void CreateDatabase();
  void DeleteDatabase();

  // Rebuilds the file from its tables (the component must be disconnected).
  // Returns the problems met, empty when every table and row was copied.
  std::string RepairByCopy();
  // How tables are copied; the table component's copy unless set.
  static void SetTableCopier(TQELTableCopier copier);
  // Where a repair that met problems keeps the original file.
  static std::string KeptOriginalName(const std::string& file_name);

 protected:
  void Loaded() override;

 private:
  friend class TQELSession;
  void Connect();
  void Disconnect();
  void OpenCore();
  void FreeCore();
  bool AskForPassword();
  bool CopyIntoNewFile(const std::string& target, std::string& message);
  bool ReportProgress(int32_t percent);
  TQELSession* session_ = nullptr;
  std::string database_file_name_;
  std::string database_name_;
  std::string session_name_;
  bool keep_connection_ = true;
  bool stored_connected_ = false;
  bool temporary_ = false;
  bool in_repair_ = false;
  bool borrowed_ = false;
  // Set while Disconnect closes the attached datasets, whose release of the
  // database must not disconnect or free it a second time.
  bool disconnecting_ = false;
  TQELLocalSession* core_ = nullptr;
  std::unique_ptr<TQELLocalSession> own_core_;
  int32_t open_count_ = 0;
  std::vector<TQELDatabaseClient*> datasets_;
};

}  // namespace qel
