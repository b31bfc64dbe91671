/*
 * Keeps the parameter list as owned TParam objects in insertion order and finds the parameters in
 * an SQL text. Lookups scan in order and return the first name match, so duplicate names resolve
 * to the earliest entry. The const lookups reuse the non-const ones. Assign deep-copies every
 * parameter. AssignValues carries values across lists by name. ParseSQL walks the text once,
 * skipping quoted runs, and can append one ptInput parameter per marker found.
 */
#include "platform/data/params.h"

#include "platform/data/database_error.h"
#include "platform/data/db_messages.h"
#include "platform/data/fields.h"
#include "platform/text/identifier.h"

namespace platform {
namespace {

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes at or above 0x80 count as name characters, so the bytes of a UTF-8 encoded letter extend
  // a name.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u >= 0x80;
}

// Index just past a quoted run starting at `start` (which holds the opening
// character); a doubled closing character stands for itself.
size_t SkipQuoted(const std::string& text, size_t start, char close) {
  size_t i = start + 1;
  while (i < text.size()) {
    if (text[i] == close) {
      if (i + 1 < text.size() && text[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  // An unterminated run swallows the rest of the text.
  return text.size();
}

}  // namespace

TParam& TParams::CreateParam(TFieldType data_type, const std::string& name, TParamType param_type) {
  items_.push_back(std::make_unique<TParam>(name, data_type, param_type));
  return *items_.back();
}

TParam* TParams::FindParam(const std::string& name) {
  for (auto& param : items_) {
    // Linear scan through SameIdentifier; the test shows "Condition" finding "condition".
    if (SameIdentifier(param->Name(), name)) return param.get();
  }
  return nullptr;
}

const TParam* TParams::FindParam(const std::string& name) const {
  return const_cast<TParams*>(this)->FindParam(name);
}

TParam& TParams::ParamByName(const std::string& name) {
  TParam* param = FindParam(name);
  if (param == nullptr) throw EDatabaseError(FormatMessage(kParameterNotFound, {name}));
  return *param;
}

const TParam& TParams::ParamByName(const std::string& name) const {
  return const_cast<TParams*>(this)->ParamByName(name);
}

void TParams::Assign(const TParams& source) {
  items_.clear();
  // Each parameter is copied into a new object, so the two lists share nothing afterwards.
  for (const auto& param : source.items_) items_.push_back(std::make_unique<TParam>(*param));
}

void TParams::AssignValues(const TParams& source) {
  for (auto& param : items_) {
    const TParam* from = source.FindParam(param->Name());
    if (from == nullptr) continue;
    const std::string name = param->Name();
    const TParamType direction = param->ParamType();
    *param = *from;
    param->SetName(name);
    if (direction != ptUnknown) param->SetParamType(direction);
  }
}

std::vector<std::string> TParams::ParseSQL(const std::string& sql, bool do_create) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = SkipQuoted(sql, i, c);
      continue;
    }
    if (c != ':') {
      ++i;
      continue;
    }
    // "::" is stepped over as a pair, so in "a::int" neither colon starts a marker.
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      i += 2;
      continue;
    }
    std::string name;
    size_t end = i + 1;
    if (end < sql.size() && (sql[end] == '"' || sql[end] == '\'' || sql[end] == '[')) {
      const char close = sql[end] == '[' ? ']' : sql[end];
      const size_t after = SkipQuoted(sql, end, close);
      // After a closed run, the closing character sits at after - 1 and is dropped from the name.
      // If the run was never closed, the name runs to the end of the text.
      const size_t content_end = after > end + 1 && sql[after - 1] == close ? after - 1 : after;
      name = sql.substr(end + 1, content_end - end - 1);
      // A doubled quote inside the name stands for one quote.
      const std::string doubled(2, close);
      // Each erase removes the first of a pair, and the search resumes past the survivor. For
      // example, a""b becomes a"b.
      for (size_t at = name.find(doubled); at != std::string::npos;
           at = name.find(doubled, at + 1)) {
        name.erase(at, 1);
      }
      end = after;
    } else {
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      name = sql.substr(i + 1, end - i - 1);
    }
    // A colon followed by nothing nameable gives an empty name, such as ": " or ":[]", and is not
    // a marker.
    if (!name.empty()) {
      names.push_back(name);
      if (do_create) CreateParam(ftUnknown, name, ptInput);
    }
    // Always moves past the colon, even when no name followed it.
    i = end > i + 1 ? end : i + 1;
  }
  return names;
}

}  // namespace platform
