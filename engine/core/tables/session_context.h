// TQELSessionContext: what the table data needs to know of the session a
// cursor works in — its ID, whether it is inside a transaction or a batch or
// shares the database with other processes — and the last auto-increment
// value it generated or inserted per field, which LastAutoincValue answers.
//
// The session component keeps one of these; the table data never reaches
// further into a session.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qel {

class TQELSessionContext {
 public:
  explicit TQELSessionContext(int32_t session_id = -1) : session_id_(session_id) {}

  int32_t SessionID() const { return session_id_; }
  void SetSessionID(int32_t id) { session_id_ = id; }
  bool InTransaction() const { return in_transaction_; }
  void SetInTransaction(bool on) { in_transaction_ = on; }
  bool MultiUser() const { return multi_user_; }
  void SetMultiUser(bool on) { multi_user_ = on; }
  // The batches of the session's cursors that are open, by the database
  // they write to. While one is, every cursor of the session leaves its
  // changes to that database pending, as in a transaction: a statement's
  // batch is undone whole even when a sub-query it ran wrote through cursors
  // of its own (a temporary index for ORDER BY commits the session's pages
  // otherwise).
  bool BatchOpenIn(const void* database) const {
    return std::find(batch_databases_.begin(), batch_databases_.end(), database) !=
           batch_databases_.end();
  }
  void BatchOpened(const void* database) { batch_databases_.push_back(database); }
  void BatchClosed(const void* database) {
    const auto it = std::find(batch_databases_.begin(), batch_databases_.end(), database);
    if (it != batch_databases_.end()) batch_databases_.erase(it);
  }

  // The sequence value named by a field's ObjectID.
  std::optional<int64_t> SequenceValue(int32_t object_id) const {
    auto it = sequence_values_.find(object_id);
    if (it == sequence_values_.end()) return std::nullopt;
    return it->second;
  }
  void SetSequenceValue(int32_t object_id, int64_t value) { sequence_values_[object_id] = value; }
  void RemoveSequenceValue(int32_t object_id) { sequence_values_.erase(object_id); }

 private:
  int32_t session_id_;
  bool in_transaction_ = false;
  bool multi_user_ = false;
  std::vector<const void*> batch_databases_;
  std::map<int32_t, int64_t> sequence_values_;
};

}  // namespace qel
