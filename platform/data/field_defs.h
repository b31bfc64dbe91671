// TFieldDef and TFieldDefs: the physical description of a dataset's columns
// (name, type, size, required, number) that the storage subclass fills when a
// dataset opens and from which default field objects are created.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/field_type.h"

namespace platform {

class TComponent;
class TField;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType data_type, int size, bool required, int field_no)
      : name_(std::move(name)),
        data_type_(data_type),
        size_(size),
        required_(required),
        field_no_(field_no) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type) { data_type_ = type; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  // 1-based position in the definitions.
  int FieldNo() const { return field_no_; }
  bool InternalCalcField() const { return internal_calc_; }
  void SetInternalCalcField(bool on) { internal_calc_ = on; }

  // A field object of the class for DataType, named and sized like the
  // definition, owned by `owner`. The caller attaches it to a dataset.
  TField* CreateField(TComponent* owner) const;

 private:
  friend class TFieldDefs;
  std::string name_;
  TFieldType data_type_;
  int size_;
  bool required_;
  int field_no_;
  bool internal_calc_ = false;
};

class TFieldDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index) { return *items_.at(index); }
  const TFieldDef& operator[](int index) const { return *items_.at(index); }

  // Appends a definition numbered after the last one.
  TFieldDef& Add(const std::string& name, TFieldType data_type, int size = 0,
                 bool required = false);
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Compared without regard to ASCII case; -1 / nullptr when missing.
  int IndexOf(const std::string& name) const;
  const TFieldDef* FindDef(const std::string& name) const;
  // Raises "Field '<name>' not found".
  const TFieldDef& Find(const std::string& name) const;

 private:
  void Renumber();
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

}  // namespace platform
