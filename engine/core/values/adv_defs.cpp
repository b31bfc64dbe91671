// Building engine definitions from the extended definitions; see adv_defs.h.
#include "engine/core/values/adv_defs.h"

#include <charconv>

#include "engine/core/values/def_stream.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

// Only spaces and tabs are stripped, from both ends; other whitespace stays part of the entry.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool Listed(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& entry : list) {
    // Names are compared with the platform's identifier rule rather than byte equality; the test
    // matches "born" against the Born column.
    if (platform::SameIdentifier(entry, name)) return true;
  }
  return false;
}

// Column flags follow the platform's rule: an option with no field list
// applies to every column, a field list picks the columns.
bool ColumnFlag(bool option, const std::vector<std::string>& list, std::string_view name) {
  // For example, option true with an empty list sets the flag on every column. A list naming only
  // Surname sets it on Surname alone and ignores the option, even when the option is true.
  return list.empty() ? option : Listed(list, name);
}

// Prefix "C_PK" with columns Kind and Age gives "C_PK$Kind$Age"; with no columns the result is
// just the prefix.
std::string KeyConstraintName(std::string_view prefix, const TQELIndexDef& index) {
  std::string name(prefix);
  for (const TQELIndexColumn& column : index.Columns()) name += "$" + column.name;
  return name;
}

}  // namespace

std::vector<std::string> SplitDefList(std::string_view list) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The `<=` lets the text after the last separator be read. For "A;", A is taken, then start = 2
  // yields an empty part that is dropped, then start = 3 ends the loop. An empty list yields one
  // empty part and so an empty result.
  while (start <= list.size()) {
    // Both ';' and ',' separate entries, so mixed lists such as "Surname;Born,Code" split into
    // three names.
    size_t end = list.find_first_of(";,", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view part = Trim(list.substr(start, end - start));
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

void BuildFieldDefs(const TQELAdvFieldDefList& source, TQELFieldDefs& target) {
  // The target is cleared first, so the result replaces earlier contents instead of appending to
  // them.
  target.Clear();
  for (const auto& adv : source) {
    auto def = std::make_unique<TQELFieldDef>();
    def->SetName(adv->name);
    // The test expects EQELException 30007 from this build when the type is unknown.
    def->SetDataType(adv->data_type, adv->size);
    def->SetBlobCompressionAlgorithm(adv->blob_compression_algorithm);
    def->SetBlobCompressionMode(adv->blob_compression_mode);
    // A block size of zero or less, such as -3, falls back to the engine default.
    def->SetBlobBlockSize(adv->blob_block_size > 0 ? adv->blob_block_size
                                                   : TQELFieldDef::kDefaultBlobBlockSize);
    def->SetIncrement(adv->increment);
    def->SetInitialValue(adv->initial_value);
    def->SetMinValue(adv->autoinc_min_value);
    def->SetMaxValue(adv->autoinc_max_value);
    def->SetCycle(adv->cycle);
    def->SetDefaultValue(adv->default_value);
    target.Add(std::move(def));
  }
}

void BuildIndexDefs(const std::vector<TQELAdvIndexDef>& source, const TQELFieldDefs& field_defs,
                    TQELIndexDefs& target) {
  target.Clear();
  for (const TQELAdvIndexDef& adv : source) {
    // A session's temporary index never becomes part of a new table.
    if (adv.temporary) continue;
    std::vector<std::string> names = SplitDefList(adv.fields);
    std::vector<std::string> descending = SplitDefList(adv.descending_fields);
    std::vector<std::string> case_insensitive = SplitDefList(adv.case_insensitive_fields);
    // Key sizes are matched to columns by position, not by name, and are split on ',' as well as
    // ';'.
    std::vector<std::string> sizes = SplitDefList(adv.max_key_sizes);

    auto def = std::make_unique<TQELIndexDef>();
    def->SetName(adv.name);
    def->SetPrimary(adv.options.primary);
    // A primary index is always marked unique, even if its unique option is false.
    def->SetUnique(adv.options.unique || adv.options.primary);
    // The column count equals the number of split names; duplicate names are kept.
    def->SetColumnCount(static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      TQELIndexColumn& column = def->Column(static_cast<int32_t>(i));
      column.name = names[i];
      column.descending = ColumnFlag(adv.options.descending, descending, names[i]);
      column.case_insensitive =
          ColumnFlag(adv.options.case_insensitive, case_insensitive, names[i]);
      column.max_indexed_size = TQELIndexColumn::kDefaultMaxIndexedSize;
      const TQELFieldDef* field = field_defs.FindField(names[i]);
      // The default is overridden only when the field exists, its type is sized, and a size entry
      // sits at the same position.
      if (field != nullptr && IsSizedType(field->AdvancedType()) && i < sizes.size()) {
        int32_t given = 0;
        const std::string& text = sizes[i];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), given);
        // The whole entry must parse as a positive int32. Entries like "x", "12a", "0" or "-4"
        // leave the default, and the splitting has already removed surrounding blanks.
        if (error == std::errc() && end == text.data() + text.size() && given > 0) {
          column.max_indexed_size = given;
        }
      }
    }
    target.Add(std::move(def));
  }
}

void BuildConstraintDefs(const TQELAdvFieldDefList& fields, const TQELFieldDefs& field_defs,
                         const TQELIndexDefs& index_defs, bool only_fields,
                         TQELConstraintDefs& target) {
  target.Clear();
  // With only_fields set, the NOT NULL and CHECK constraints are skipped; the key constraints
  // below are added either way.
  if (!only_fields) {
    for (const auto& adv : fields) {
      // All NOT NULL constraints come first in field order, and all CHECK constraints follow in a
      // second pass. The test relies on this order.
      if (!adv->required) continue;
      TQELConstraintDefNotNull& not_null = target.CreateAndAddNotNull();
      not_null.Target().name = LimitDefName(adv->name);
    }
    for (const auto& adv : fields) {
      // A CHECK is added when either bound is set; the missing bound stays NULL in the constraint.
      if (adv->min_value.IsNull() && adv->max_value.IsNull()) continue;
      TQELConstraintDefCheck& check = target.CreateAndAddCheck();
      check.Target().name = LimitDefName(adv->name);
      check.SetMinValue(adv->min_value);
      check.SetMaxValue(adv->max_value);
    }
  }
  for (int32_t i = 0; i < index_defs.Count(); ++i) {
    const TQELIndexDef& index = index_defs.GetIndexDef(i);
    if (!index.Primary() && !index.Unique()) continue;
    // The primary branch is cast to the shared base so both arms of the conditional have one type.
    // Primary is tested first because primary indexes are also unique.
    TQELConstraintDefUnique& key =
        index.Primary() ? static_cast<TQELConstraintDefUnique&>(target.CreateAndAddPrimary())
                        : target.CreateAndAddUnique();
    key.SetName(KeyConstraintName(index.Primary() ? "C_PK" : "C_Unique", index));
    key.Target().name = index.Name();
    // The index's object ID is read as it stands now, so IDs assigned later need another build, as
    // the test does.
    key.Target().id = index.ObjectID();
    for (const TQELIndexColumn& column : index.Columns()) {
      const TQELFieldDef* field = field_defs.FindField(column.name);
      // A column whose name has no matching field gets id -1.
      key.Columns().push_back({column.name, field != nullptr ? field->ObjectID() : -1});
    }
  }
}

void BuildTableDefs(const TQELAdvFieldDefList& fields, const std::vector<TQELAdvIndexDef>& indexes,
                    bool only_fields, TQELFieldDefs& field_defs, TQELIndexDefs& index_defs,
                    TQELConstraintDefs& constraint_defs) {
  // The order matters: index building reads field types, and constraints read both lists.
  BuildFieldDefs(fields, field_defs);
  BuildIndexDefs(indexes, field_defs, index_defs);
  BuildConstraintDefs(fields, field_defs, index_defs, only_fields, constraint_defs);
}

}  // namespace qel
