// TQELIndexDefs: a table's index definitions, permanent and temporary, and
// the search for an index that serves a requested column list.
//
// Persisted form: i32 count of the permanent definitions, then each of them
// (TQELIndexDef) in list order. Temporary indexes belong to one session's
// use of the table and never reach the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/values/field_defs.h"
#include "engine/core/values/index_def.h"
#include "engine/core/values/meta_object_def.h"

namespace qel {

class TQELIndexDefs : public TQELMetaObjectDefs {
 public:
  int32_t Add(std::unique_ptr<TQELMetaObjectDef> def) override;
  TQELIndexDef& CreateAndAdd() override;
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;
  // The definition at a position.
  virtual TQELIndexDef& GetIndexDef(int32_t index) const;
  // Replaces the definition at a position, freeing the old one.
  virtual void SetIndexDef(int32_t index, std::unique_ptr<TQELIndexDef> def);

  std::string_view ClassName() const override { return "TQELIndexDefs"; }

  TQELIndexDef* FindIndex(std::string_view name) const {
    return static_cast<TQELIndexDef*>(Find(name));
  }
  TQELIndexDef* FindIndexByObjectID(int32_t object_id) const {
    return static_cast<TQELIndexDef*>(FindByObjectID(object_id));
  }

  // The ObjectID of the first index that serves the requested columns, or
  // -1. An index serves them when it has at least as many columns; it is
  // permanent or owned by `session_id`; its leading columns carry the
  // requested field names (case-insensitive) in order; "ASC" / "DESC" require
  // an ascending / descending column; "NO_CASE" requires a case-insensitive
  // column, and "CASE" a case-sensitive one where the field (looked up in
  // `field_defs`) has a text storage type. Other words impose nothing. A
  // missing list fails with 10389 (names), 10390 (directions) or 10391 (case
  // words); lists of different lengths with 10276 (directions) or 10277
  // (case words).
  int32_t FindIndexForColumns(const std::vector<std::string>* names,
                              const std::vector<std::string>* directions,
                              const TQELFieldDefs& field_defs, int32_t session_id,
                              const std::vector<std::string>* case_words) const;
  bool HasIndexForColumns(const std::vector<std::string>* names,
                          const std::vector<std::string>* directions,
                          const TQELFieldDefs& field_defs, int32_t session_id,
                          const std::vector<std::string>* case_words) const;

  // "TEMPORARY_INDEX_" followed by a fresh GUID in braces, drawn again until
  // no definition of the list has that name.
  std::string NewTemporaryIndexName() const;

  // The position of that index, or -1.
  int32_t PositionForColumns(const std::vector<std::string>* names,
                             const std::vector<std::string>* directions,
                             const TQELFieldDefs& field_defs, int32_t session_id,
                             const std::vector<std::string>* case_words) const;

 protected:
  bool Accepts(const TQELMetaObjectDef& def) const override;
};

}  // namespace qel
