// TMasterDataLink: the link of a detail dataset to its master. It resolves
// the master fields named in FieldNames when the master opens and calls
// OnMasterChange whenever the master moves to another record or one of
// those fields changes, and OnMasterDisable when the master closes or the
// field list is empty. The detail dataset restricts itself in those hooks
// (a table sets its key range, a query reopens).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_link.h"

namespace platform {

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  TDataSet* DetailDataSet() const override { return detail_; }
  const std::string& FieldNames() const { return field_names_; }
  // Re-resolves the fields when the master is open.
  void SetFieldNames(const std::string& names);
  // The master's fields, in the order of FieldNames.
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

}  // namespace platform
