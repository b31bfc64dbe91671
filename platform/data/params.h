// TParams: the ordered parameter list of a query. Names need not be unique:
// a statement that uses one name several times has one parameter per use,
// and ParamByName gives the first of them. Names compare without regard to
// ASCII case.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/param.h"

namespace platform {

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int index) { return *items_.at(index); }
  const TParam& operator[](int index) const { return *items_.at(index); }
  TParam& Items(int index) { return *items_.at(index); }

  TParam& CreateParam(TFieldType data_type, const std::string& name,
                      TParamType param_type = ptUnknown);
  void RemoveParam(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }
  // The first parameter of that name, or nullptr.
  TParam* FindParam(const std::string& name);
  const TParam* FindParam(const std::string& name) const;
  // Raises EDatabaseError "Parameter '<name>' not found".
  TParam& ParamByName(const std::string& name);
  const TParam& ParamByName(const std::string& name) const;

  // Replaces the list by a copy of `source`.
  void Assign(const TParams& source);
  // For every parameter here, takes type, value and bound flag from the first
  // parameter of the same name in `source`, when there is one.
  void AssignValues(const TParams& source);

  // The parameter markers of an SQL text, in order: a colon followed by a
  // name (letters, digits, "_", and bytes beyond ASCII) or by a quoted name
  // (":\"a b\"", ":'a b'", ":[a b]"). Colons inside string literals ('...'
  // and "...") and back-quoted names are not markers, nor is "::". With
  // do_create, a parameter (ftUnknown, ptInput) is appended per marker.
  std::vector<std::string> ParseSQL(const std::string& sql, bool do_create);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace platform
