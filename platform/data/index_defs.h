// TIndexDef and TIndexDefs: the indexes a table offers (name, key fields,
// options), and the lookup that finds the index for a field list, as a table
// component does for IndexFieldNames and master fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum TIndexOption : uint16_t {
  ixPrimary = 1 << 0,
  ixUnique = 1 << 1,
  ixDescending = 1 << 2,
  ixCaseInsensitive = 1 << 3,
  ixExpression = 1 << 4,
  ixNonMaintained = 1 << 5,
};
using TIndexOptions = uint16_t;

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  // Key fields separated by ";".
  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& fields) { fields_ = fields; }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options) { options_ = options; }
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(const std::string& fields) { desc_fields_ = fields; }
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(const std::string& fields) { case_ins_fields_ = fields; }

 private:
  std::string name_;
  std::string fields_;
  TIndexOptions options_;
  std::string desc_fields_;
  std::string case_ins_fields_;
};

class TIndexDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& operator[](int index) { return *items_.at(index); }
  const TIndexDef& operator[](int index) const { return *items_.at(index); }

  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options = 0);
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }
  // By name, without regard to ASCII case; -1 / nullptr when missing.
  int IndexOf(const std::string& name) const;
  const TIndexDef* FindIndex(const std::string& name) const;
  // Raises "Index '<name>' not found".
  const TIndexDef& Find(const std::string& name) const;

  // The index for a field list: first an index whose key fields are exactly
  // the list, else the first index whose leading key fields are the list
  // ("PersNum" finds an index on "PersNum;PersPlan"). Field names compare
  // without regard to case. With case_insensitive the index must carry
  // ixCaseInsensitive, without it it must not. nullptr when none fits.
  const TIndexDef* GetIndexForFields(const std::string& fields, bool case_insensitive) const;
  // Like GetIndexForFields, but raises "No index for fields '<fields>'".
  const TIndexDef& FindIndexForFields(const std::string& fields) const;

 private:
  std::vector<std::unique_ptr<TIndexDef>> items_;
};

}  // namespace platform
