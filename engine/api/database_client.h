// TQELDatabaseClient: a dataset as the database component it opened
// through sees it, so that disconnecting the database can close it.
#pragma once

namespace qel {

// A dataset as the database it opened through sees it.
class TQELDatabaseClient {
 public:
  virtual ~TQELDatabaseClient() = default;
  // Queries are closed before every other dataset.
  virtual bool IsQueryClient() const = 0;
  // Closes the dataset because its database disconnects.
  virtual void CloseForDatabase() = 0;
};

}  // namespace qel
