// TFields: the ordered list of a dataset's field objects. It does not own
// them: default fields are owned by the dataset, persistent fields by
// whoever created them (a form), and a field leaves the list when destroyed.
#pragma once

#include <string>
#include <vector>

namespace platform {

class TDataSet;
class TField;

class TFields {
 public:
  explicit TFields(TDataSet* dataset) : dataset_(dataset) {}

  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int index) const { return list_.at(index); }
  TField* Field(int index) const { return list_.at(index); }
  // Compared without regard to ASCII case; nullptr when missing.
  TField* FindField(const std::string& name) const;
  // Raises "Field '<name>' not found", prefixed by the dataset's name.
  TField* FieldByName(const std::string& name) const;
  // The field bound to that 1-based definition number, or nullptr.
  TField* FieldByNumber(int field_no) const;
  int IndexOf(const TField* field) const;

  void Add(TField* field);
  void Remove(TField* field);
  void Clear() { list_.clear(); }

  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  TDataSet* dataset_;
  std::vector<TField*> list_;
};

// Splits "A;B;C" into names, trimming blanks and dropping empty parts.
std::vector<std::string> SplitFieldNames(const std::string& names);

}  // namespace platform
