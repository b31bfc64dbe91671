// The sub-queries of expressions. A sub-query is kept as its tokens and
// parsed anew for each run, because building a tree consumes the parsed
// statement. A reference `name.column` whose qualifier is none of the
// sub-query's own tables or aliases reads the enclosing row: such a
// sub-query is correlated, and each run puts the enclosing row's values in
// place of those references as bound values. Those values are marked as the
// enclosing row's columns: a comparison with one is a comparison of two
// columns, where a NULL side makes it false, never the NULL-matching rules
// of a column against a NULL constant.
//
// A sub-query nested in another is prepared while the enclosing one is
// parsed and tells it which of its names it cannot answer itself; only
// those, when the enclosing one's tables do not answer them either, make
// the enclosing one correlated. The rows of every run are kept by the
// sub-query written in the statement for all the sub-queries inside it, so
// that a run with the same tokens and enclosing values is not made twice.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/column_source.h"
#include "engine/sql/query_runner.h"
#include "engine/sql/sql_select.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

bool IsNameToken(const TToken& token) {
  return token.TokenType == tktString || token.TokenType == tktBracketedString;
}

// The first column of one run's rows (all an expression reads of them) and
// what the run learnt of the result.
struct RunRows {
  int32_t field_count = 0;
  TQELAdvancedFieldType first_type = aftUnknown;
  std::vector<std::unique_ptr<TQELVariant>> rows;
};

// The rows of a run, kept or fresh, read forward.
class RowsResult : public TQELQueryResult {
 public:
  explicit RowsResult(std::shared_ptr<const RunRows> rows) : rows_(std::move(rows)) {}

  int32_t FieldCount() const override { return rows_->field_count; }
  bool Next() override {
    if (next_ >= rows_->rows.size()) return false;
    ++next_;
    return true;
  }
  void GetValue(int32_t field_no, TQELVariant& value) const override {
    if (field_no != 0 || next_ == 0) {
      throw EQELException(10307, "Invalid field number - FieldNo = %d, FieldCount = %d",
                          {field_no, next_ == 0 ? 0 : 1});
    }
    value.Assign(*rows_->rows[next_ - 1], false);
  }

 private:
  std::shared_ptr<const RunRows> rows_;
  size_t next_ = 0;
};

// The runs of the sub-queries of one sub-query written in a statement,
// nested ones included, kept while that sub-query lives: a run whose tokens
// (the enclosing row's values in place) are the same as an earlier one's
// reads the earlier rows. So a sub-query that depends on no enclosing row
// runs once however deep it sits and however often the query around it is
// built again, and a correlated one runs once per set of enclosing values.
// The runs of correlated sub-queries are let go when they hold too many
// rows together; a run that depends on nothing stays.
class RunCache {
 public:
  std::shared_ptr<const RunRows> Find(const std::string& key) const {
    const auto it = runs_.find(key);
    return it == runs_.end() ? nullptr : it->second.rows;
  }
  void Keep(const std::string& key, std::shared_ptr<const RunRows> rows, bool pinned) {
    const size_t count = rows->rows.size() + 1;
    if (!pinned && varying_rows_ + count > kVaryingRowLimit) {
      std::erase_if(runs_, [](const auto& entry) { return !entry.second.pinned; });
      varying_rows_ = 0;
    }
    if (!pinned) varying_rows_ += count;
    runs_[key] = Entry{std::move(rows), pinned};
  }

 private:
  static constexpr size_t kVaryingRowLimit = 200000;
  struct Entry {
    std::shared_ptr<const RunRows> rows;
    bool pinned = false;
  };
  std::unordered_map<std::string, Entry> runs_;
  size_t varying_rows_ = 0;
};

// What a sub-query nested in another one told of itself when it was
// prepared while its enclosing one was parsed: where its tokens sit among
// the enclosing one's, and which of them name something outside it.
struct NestedQuery {
  int32_t first = 0;
  int32_t end = 0;
  std::vector<size_t> qualified_refs;    // positions of `name` in `name.column`
  std::vector<size_t> unqualified_refs;  // positions of a bare column name
};

class SubqueryRunner;

// The state a parse leaves on the runner for the sub-queries prepared
// during it: the cache they share and where a nested one reports itself.
struct ParseScope {
  std::shared_ptr<RunCache> cache;
  std::vector<NestedQuery>* nested = nullptr;
};

class PreparedSubquery : public TQELPreparedQuery {
 public:
  PreparedSubquery(SubqueryRunner& runner, const TQELSQLContext& context,
                   std::vector<TToken> tokens, std::shared_ptr<RunCache> cache);

  bool DependsOnOuterRow() const override {
    return !outer_refs_.empty() || !unqualified_refs_.empty();
  }

  TQELAdvancedFieldType FirstColumnType() const override {
    if (first_type_ == aftUnknown) {
      // Learnt from a run; without an enclosing row the outer values are
      // NULL. An uncorrelated sub-query keeps that run for its first use.
      auto* self = const_cast<PreparedSubquery*>(this);
      self->first_type_ = self->RunRowsOf(nullptr)->first_type;
    }
    return first_type_;
  }

  std::unique_ptr<TQELQueryResult> Run(const TQELColumnSource* outer) override {
    std::shared_ptr<const RunRows> rows = RunRowsOf(outer);
    first_type_ = rows->first_type;
    return std::make_unique<RowsResult>(std::move(rows));
  }

  // Where the enclosing sub-query's analysis needs them: the references
  // this one leaves to its enclosing rows.
  const std::vector<size_t>& QualifiedRefs() const { return outer_refs_; }
  const std::vector<size_t>& UnqualifiedRefs() const { return unqualified_refs_; }

 private:
  // Finds, among the tokens outside the nested sub-queries, the references
  // to columns of an enclosing row, and adds those of the nested ones that
  // none of this sub-query's tables answers.
  void FindOuterReferences(const TQELSQLUnion& query, const std::vector<NestedQuery>& nested);
  // The columns of the sub-query's own tables; false when they cannot be
  // known here (a derived table, a table of another database).
  bool OwnColumns(const TQELSQLUnion& query, std::vector<std::string>& columns) const;

  static bool IsWordText(const std::string& text) {
    if (text.empty()) return false;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    return std::isalpha(c) != 0 || c == '_' || c >= 0x80;
  }

  static std::unique_ptr<TQELLexer> LexerOver(const std::vector<TToken>& tokens) {
    auto lexer = std::make_unique<TQELLexer>("", true, nullptr);
    lexer->AddCommand();
    for (const TToken& token : tokens) lexer->AddToken(token);
    return lexer;
  }

  std::unique_ptr<TQELSQLUnion> Parse(TQELLexer& lexer, std::vector<NestedQuery>* nested) const;
  // The tokens of a run: the enclosing row's values in place of the
  // references to it.
  std::vector<TToken> RunTokens(const TQELColumnSource* outer) const;
  // The rows of a run with these tokens, from the cache or from a run.
  std::shared_ptr<const RunRows> RunRowsOf(const TQELColumnSource* outer);

  SubqueryRunner& runner_;
  TQELSQLContext context_;
  std::vector<TToken> tokens_;
  std::vector<size_t> outer_refs_;
  std::vector<size_t> unqualified_refs_;
  TQELAdvancedFieldType first_type_ = aftUnknown;
  std::shared_ptr<RunCache> cache_;
};

class SubqueryRunner : public TQELQueryRunner {
 public:
  SubqueryRunner(const TQELSQLContext& context, std::function<void()> on_run)
      : context_(context), on_run_(std::move(on_run)) {
    context_.runner = this;
  }

  std::unique_ptr<TQELPreparedQuery> Prepare(const TQELLexer& lexer, int32_t first_token,
                                             int32_t end_token) override {
    const TSQLCommand& command = lexer.Commands()[static_cast<size_t>(lexer.CurrentCommandNo())];
    std::vector<TToken> tokens(command.Tokens.begin() + first_token,
                               command.Tokens.begin() + end_token);
    // A sub-query of the statement itself starts a cache of its own; one
    // prepared while an enclosing sub-query is parsed shares that one's.
    std::shared_ptr<RunCache> cache = scope_.cache ? scope_.cache : std::make_shared<RunCache>();
    std::vector<NestedQuery>* report = scope_.nested;
    auto query = std::make_unique<PreparedSubquery>(*this, context_, std::move(tokens), cache);
    if (report != nullptr) {
      const bool seen = std::any_of(report->begin(), report->end(), [&](const NestedQuery& q) {
        return q.first == first_token && q.end == end_token;
      });
      if (!seen) {
        report->push_back(NestedQuery{first_token, end_token, query->QualifiedRefs(),
                                      query->UnqualifiedRefs()});
      }
    }
    return query;
  }

  // Sets the scope of the sub-queries prepared until the returned guard
  // goes.
  class ScopeGuard {
   public:
    ScopeGuard(SubqueryRunner& runner, ParseScope scope)
        : runner_(runner), saved_(std::exchange(runner.scope_, std::move(scope))) {}
    ~ScopeGuard() { runner_.scope_ = std::move(saved_); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

   private:
    SubqueryRunner& runner_;
    ParseScope saved_;
  };

  void CountRun() {
    if (on_run_) on_run_();
  }

 private:
  TQELSQLContext context_;
  std::function<void()> on_run_;
  ParseScope scope_;
};

PreparedSubquery::PreparedSubquery(SubqueryRunner& runner, const TQELSQLContext& context,
                                   std::vector<TToken> tokens, std::shared_ptr<RunCache> cache)
    : runner_(runner), context_(context), tokens_(std::move(tokens)), cache_(std::move(cache)) {
  // Parse once now, so that a malformed sub-query fails where it is
  // written, and learn the names its FROM lists give and the sub-queries
  // nested in it.
  std::vector<NestedQuery> nested;
  std::unique_ptr<TQELLexer> lexer = LexerOver(tokens_);
  std::unique_ptr<TQELSQLUnion> query = Parse(*lexer, &nested);
  FindOuterReferences(*query, nested);
}

std::unique_ptr<TQELSQLUnion> PreparedSubquery::Parse(TQELLexer& lexer,
                                                      std::vector<NestedQuery>* nested) const {
  SubqueryRunner::ScopeGuard scope(runner_, ParseScope{cache_, nested});
  auto query = std::make_unique<TQELSQLUnion>(lexer, context_);
  TToken left;
  if (lexer.GetCurrentToken(left)) {
    throw EQELException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {TokenText(left), left.LineNum, left.ColumnNum});
  }
  return query;
}

bool PreparedSubquery::OwnColumns(const TQELSQLUnion& query,
                                  std::vector<std::string>& columns) const {
  std::vector<const TQELTableReference*> tables;
  bool derived = false;
  query.CollectTables(tables, derived);
  if (derived || tables.empty()) return false;
  for (const TQELTableReference* reference : tables) {
    if (!reference->database.empty()) return false;
    TQELTable table;
    if (reference->in_memory || context_.in_memory) {
      table.SetInMemory(true);
    } else {
      table.SetDatabaseName(context_.database_name);
    }
    if (!context_.session_name.empty()) table.SetSessionName(context_.session_name);
    table.SetTableName(reference->table);
    table.InitFieldDefs();
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      columns.push_back(table.FieldDefs()[i].Name());
    }
  }
  return true;
}

void PreparedSubquery::FindOuterReferences(const TQELSQLUnion& query,
                                           const std::vector<NestedQuery>& nested) {
  std::vector<std::string> names;
  query.CollectNames(names);
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
      return platform::SameIdentifier(entry, name);
    });
  };
  // The tokens of a nested sub-query are its business: it told what it
  // leaves to the rows around it.
  std::vector<bool> inside(tokens_.size(), false);
  for (const NestedQuery& q : nested) {
    for (int32_t i = q.first; i < q.end && i < static_cast<int32_t>(tokens_.size()); ++i) {
      inside[static_cast<size_t>(i)] = true;
    }
  }

  // `name.column` whose qualifier is none of this sub-query's tables or
  // aliases.
  for (size_t i = 0; i + 2 < tokens_.size(); ++i) {
    if (inside[i]) continue;
    const bool after_dot = i > 0 && tokens_[i - 1].TokenType == tktDot;
    if (after_dot || !IsNameToken(tokens_[i]) || tokens_[i + 1].TokenType != tktDot ||
        !IsNameToken(tokens_[i + 2])) {
      continue;
    }
    if (!known(names, tokens_[i].Text)) outer_refs_.push_back(i);
  }
  for (const NestedQuery& q : nested) {
    for (size_t at : q.qualified_refs) {
      const size_t i = static_cast<size_t>(q.first) + at;
      if (!known(names, tokens_[i].Text)) outer_refs_.push_back(i);
    }
  }
  std::sort(outer_refs_.begin(), outer_refs_.end());

  // An unqualified name that no table of the sub-query has as a column may
  // be a column of the enclosing row. With a derived table among the
  // sources its columns are not known here, and no name is taken.
  std::vector<std::string> columns;
  if (!OwnColumns(query, columns)) return;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    if (inside[i]) continue;
    const TToken& token = tokens_[i];
    if (token.TokenType != tktString && token.TokenType != tktBracketedString) continue;
    if (token.TokenType == tktString && !IsWordText(token.Text)) continue;
    const TToken* before = i > 0 ? &tokens_[i - 1] : nullptr;
    const TToken* after = i + 1 < tokens_.size() ? &tokens_[i + 1] : nullptr;
    if (before != nullptr &&
        (before->TokenType == tktDot || TQELLexer::IsReservedWord(*before, rwAS) ||
         TQELLexer::IsReservedWord(*before, rwFROM) ||
         TQELLexer::IsReservedWord(*before, rwJOIN))) {
      continue;
    }
    if (after != nullptr &&
        (after->TokenType == tktDot || after->TokenType == tktLeftParenthesis)) {
      continue;
    }
    if (known(columns, token.Text) || known(names, token.Text)) continue;
    unqualified_refs_.push_back(i);
  }
  for (const NestedQuery& q : nested) {
    for (size_t at : q.unqualified_refs) {
      const size_t i = static_cast<size_t>(q.first) + at;
      if (!known(columns, tokens_[i].Text) && !known(names, tokens_[i].Text)) {
        unqualified_refs_.push_back(i);
      }
    }
  }
  std::sort(unqualified_refs_.begin(), unqualified_refs_.end());
}

std::vector<TToken> PreparedSubquery::RunTokens(const TQELColumnSource* outer) const {
  std::vector<TToken> tokens;
  size_t next_ref = 0;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    if (next_ref < outer_refs_.size() && outer_refs_[next_ref] == i) {
      ++next_ref;
      // The enclosing row's value as a bound value in place of name.column.
      auto value = std::make_shared<TQELVariant>();
      TQELColumnInfo info;
      if (outer != nullptr && outer->FindColumn(tokens_[i].Text, tokens_[i + 2].Text, info)) {
        TQELVariant read;
        outer->ReadColumn(info.column_no, read);
        if (read.IsNull()) {
          value->Clear(AdvancedToBaseType(info.type));
        } else {
          value->Assign(read, true);
        }
      } else if (outer != nullptr) {
        // Not a column of the enclosing row either: the tokens stay and the
        // reference fails as an unknown column.
        tokens.push_back(tokens_[i]);
        continue;
      }
      TToken token = tokens_[i];
      token.TokenType = tktParameter;
      token.ReservedWordNo = NoReservedWord;
      token.Text = tokens_[i].Text + "." + tokens_[i + 2].Text;
      token.ParamValue = value;
      token.OuterRow = true;
      tokens.push_back(token);
      i += 2;
      continue;
    }
    if (std::binary_search(unqualified_refs_.begin(), unqualified_refs_.end(), i)) {
      // Without an enclosing row (the run that learns the result's type)
      // the value is NULL, as for a qualified reference.
      TQELColumnInfo info;
      if (outer == nullptr || outer->FindColumn("", tokens_[i].Text, info)) {
        auto value = std::make_shared<TQELVariant>();
        TQELVariant read;
        if (outer != nullptr) outer->ReadColumn(info.column_no, read);
        if (outer == nullptr) {
          // Stays NULL of no type.
        } else if (read.IsNull()) {
          value->Clear(AdvancedToBaseType(info.type));
        } else {
          value->Assign(read, true);
        }
        TToken token = tokens_[i];
        token.TokenType = tktParameter;
        token.ReservedWordNo = NoReservedWord;
        token.ParamValue = value;
        token.OuterRow = true;
        tokens.push_back(token);
        continue;
      }
    }
    tokens.push_back(tokens_[i]);
  }
  return tokens;
}

// The tokens as a key: kind, text and, for a bound value, its type, NULL
// flag and bytes, each with its length so that no two lists meet.
std::string RunKey(const std::vector<TToken>& tokens) {
  std::string key;
  auto add = [&](const void* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);
    key.append(reinterpret_cast<const char*>(&length), sizeof(length));
    key.append(static_cast<const char*>(data), size);
  };
  for (const TToken& token : tokens) {
    key.push_back(static_cast<char>(token.TokenType));
    add(token.Text.data(), token.Text.size());
    if (token.TokenType != tktParameter) continue;
    key.push_back(token.OuterRow ? '\1' : '\0');
    if (!token.ParamValue) {
      key.push_back('\0');
      continue;
    }
    const TQELVariant& value = *token.ParamValue;
    key.push_back(static_cast<char>(value.DataType()));
    if (value.IsNull()) {
      key.push_back('\1');
      continue;
    }
    key.push_back('\2');
    add(value.Data(), static_cast<size_t>(value.DataSize()));
  }
  return key;
}

std::shared_ptr<const RunRows> PreparedSubquery::RunRowsOf(const TQELColumnSource* outer) {
  std::vector<TToken> tokens = RunTokens(outer);
  const std::string key = RunKey(tokens);
  if (std::shared_ptr<const RunRows> kept = cache_->Find(key)) return kept;
  runner_.CountRun();
  std::unique_ptr<TQELLexer> lexer = LexerOver(tokens);
  std::unique_ptr<TQELSQLUnion> query = Parse(*lexer, nullptr);
  query->Execute(false);
  auto rows = std::make_shared<RunRows>();
  TQELAO* root = query->Root();
  if (root != nullptr && !root->VisibleFields().empty()) {
    rows->first_type = root->Field(root->VisibleFields().front()).DataType;
  }
  if (TQELTable* table = query->GetResultDataSet()) {
    rows->field_count = table->FieldCount();
    if (rows->field_count > 0) {
      for (table->First(); !table->Eof(); table->Next()) {
        TQELVariant read;
        table->ReadFieldValue(0, read);
        auto row = std::make_unique<TQELVariant>();
        row->Assign(read, true);
        rows->rows.push_back(std::move(row));
      }
    }
  }
  cache_->Keep(key, rows, !DependsOnOuterRow());
  return rows;
}

}  // namespace

std::unique_ptr<TQELQueryRunner> MakeSubqueryRunner(const TQELSQLContext& context,
                                                    std::function<void()> on_run) {
  return std::make_unique<SubqueryRunner>(context, std::move(on_run));
}

}  // namespace qel
