// The sub-queries of expressions. A sub-query is kept as its tokens and
// parsed anew for each run, because building a tree consumes the parsed
// statement. A reference `name.column` whose qualifier is none of the
// sub-query's own tables or aliases reads the enclosing row: such a
// sub-query is correlated, and each run puts the enclosing row's values in
// place of those references as bound values.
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
  }

  bool DependsOnOuterRow() const override { return !outer_refs_.empty(); }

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
        tokens.push_back(token);
        i += 2;
        continue;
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
