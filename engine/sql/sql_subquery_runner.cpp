// The sub-queries of expressions. A sub-query is kept as its tokens and
// parsed anew for each run, because building a tree consumes the parsed
// statement. A reference `name.column` whose qualifier is none of the
// sub-query's own tables or aliases reads the enclosing row: such a
// sub-query is correlated, and each run puts the enclosing row's values in
// place of those references as bound values. Those values are marked as the
// enclosing row's columns: a comparison with one is a comparison of two
// columns, where a NULL side makes it false, never the NULL-matching rules
// of a column against a NULL constant.
#include <algorithm>
#include <cctype>

#include "engine/api/qel_table.h"
#include "engine/codec/qel_exception.h"
#include "engine/sql/column_source.h"
#include "engine/sql/query_runner.h"
#include "engine/sql/sql_select.h"

namespace qel {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

bool IsNameToken(const TToken& token) {
  return token.TokenType == tktString || token.TokenType == tktBracketedString;
}

// A run's rows, read from the opened tree's result dataset.
class TreeResult : public TQELQueryResult {
 public:
  TreeResult(std::unique_ptr<TQELLexer> lexer, std::unique_ptr<TQELSQLUnion> query)
      : lexer_(std::move(lexer)), query_(std::move(query)) {}

  int32_t FieldCount() const override {
    TQELTable* table = query_->GetResultDataSet();
    return table != nullptr ? table->FieldCount() : 0;
  }
  bool Next() override {
    TQELTable* table = query_->GetResultDataSet();
    if (table == nullptr) return false;
    if (started_) {
      table->Next();
    } else {
      table->First();
      started_ = true;
    }
    return !table->Eof();
  }
  void GetValue(int32_t field_no, TQELVariant& value) const override {
    query_->GetResultDataSet()->ReadFieldValue(field_no, value);
  }
  TQELAdvancedFieldType FirstType() const {
    TQELAO* root = query_->Root();
    if (root == nullptr || root->VisibleFields().empty()) return aftUnknown;
    return root->Field(root->VisibleFields().front()).DataType;
  }

 private:
  std::unique_ptr<TQELLexer> lexer_;
  std::unique_ptr<TQELSQLUnion> query_;
  bool started_ = false;
};

class PreparedSubquery : public TQELPreparedQuery {
 public:
  PreparedSubquery(const TQELSQLContext& context, std::vector<TToken> tokens)
      : context_(context), tokens_(std::move(tokens)) {
    // Parse once now, so that a malformed sub-query fails where it is
    // written, and learn the names its FROM lists give.
    std::unique_ptr<TQELLexer> lexer = LexerOver(tokens_);
    std::unique_ptr<TQELSQLUnion> query = Parse(*lexer);
    std::vector<std::string> names;
    query->CollectNames(names);
    for (size_t i = 0; i + 2 < tokens_.size(); ++i) {
      const bool after_dot = i > 0 && tokens_[i - 1].TokenType == tktDot;
      if (after_dot || !IsNameToken(tokens_[i]) || tokens_[i + 1].TokenType != tktDot ||
          !IsNameToken(tokens_[i + 2])) {
        continue;
      }
      const bool own = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return SameName(name, tokens_[i].Text);
      });
      if (!own) outer_refs_.push_back(i);
    }
    FindUnqualifiedOuterColumns(*query, names);
  }

  bool DependsOnOuterRow() const override {
    return !outer_refs_.empty() || !unqualified_refs_.empty();
  }

  TQELAdvancedFieldType FirstColumnType() const override {
    if (first_type_ == aftUnknown) {
      // Learnt from a run; without an enclosing row the outer values are
      // NULL. An uncorrelated sub-query keeps that run for its first use.
      auto* self = const_cast<PreparedSubquery*>(this);
      std::unique_ptr<TreeResult> result = self->RunTree(nullptr);
      self->first_type_ = result->FirstType();
      if (!DependsOnOuterRow()) self->kept_ = std::move(result);
    }
    return first_type_;
  }

  std::unique_ptr<TQELQueryResult> Run(const TQELColumnSource* outer) override {
    if (kept_) return std::move(kept_);
    std::unique_ptr<TreeResult> result = RunTree(outer);
    first_type_ = result->FirstType();
    return result;
  }

 private:
  // An unqualified name that no table of the sub-query has as a column may
  // be a column of the enclosing row. With a derived table among the
  // sources its columns are not known here, and no name is taken.
  void FindUnqualifiedOuterColumns(const TQELSQLUnion& query,
                                   const std::vector<std::string>& names) {
    std::vector<const TQELTableReference*> tables;
    bool derived = false;
    query.CollectTables(tables, derived);
    if (derived || tables.empty()) return;
    std::vector<std::string> columns;
    for (const TQELTableReference* reference : tables) {
      if (!reference->database.empty()) return;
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
    auto known = [](const std::vector<std::string>& list, const std::string& name) {
      return std::any_of(list.begin(), list.end(),
                         [&](const std::string& entry) { return SameName(entry, name); });
    };
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const TToken& token = tokens_[i];
      if (token.TokenType != tktString && token.TokenType != tktBracketedString) continue;
      if (token.TokenType == tktString && !IsWordText(token.Text)) continue;
      const TToken* before = i > 0 ? &tokens_[i - 1] : nullptr;
      const TToken* after = i + 1 < tokens_.size() ? &tokens_[i + 1] : nullptr;
      if (before != nullptr && (before->TokenType == tktDot ||
                                TQELLexer::IsReservedWord(*before, rwAS) ||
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
  }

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

  std::unique_ptr<TQELSQLUnion> Parse(TQELLexer& lexer) const {
    auto query = std::make_unique<TQELSQLUnion>(lexer, context_);
    TToken left;
    if (lexer.GetCurrentToken(left)) {
      throw EQELException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                          {TokenText(left), left.LineNum, left.ColumnNum});
    }
    return query;
  }

  std::unique_ptr<TreeResult> RunTree(const TQELColumnSource* outer) {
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
      if (std::find(unqualified_refs_.begin(), unqualified_refs_.end(), i) !=
          unqualified_refs_.end()) {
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
    std::unique_ptr<TQELLexer> lexer = LexerOver(tokens);
    std::unique_ptr<TQELSQLUnion> query = Parse(*lexer);
    query->Execute(false);
    return std::make_unique<TreeResult>(std::move(lexer), std::move(query));
  }

  TQELSQLContext context_;
  std::vector<TToken> tokens_;
  std::vector<size_t> outer_refs_;
  std::vector<size_t> unqualified_refs_;
  TQELAdvancedFieldType first_type_ = aftUnknown;
  std::unique_ptr<TreeResult> kept_;
};

class SubqueryRunner : public TQELQueryRunner {
 public:
  explicit SubqueryRunner(const TQELSQLContext& context) : context_(context) {
    context_.runner = this;
  }

  std::unique_ptr<TQELPreparedQuery> Prepare(const TQELLexer& lexer, int32_t first_token,
                                             int32_t end_token) override {
    const TSQLCommand& command = lexer.Commands()[static_cast<size_t>(lexer.CurrentCommandNo())];
    std::vector<TToken> tokens(command.Tokens.begin() + first_token,
                               command.Tokens.begin() + end_token);
    return std::make_unique<PreparedSubquery>(context_, std::move(tokens));
  }

 private:
  TQELSQLContext context_;
};

}  // namespace

std::unique_ptr<TQELQueryRunner> MakeSubqueryRunner(const TQELSQLContext& context) {
  return std::make_unique<SubqueryRunner>(context);
}

}  // namespace qel
