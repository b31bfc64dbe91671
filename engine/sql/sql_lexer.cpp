// The lexer's single pass over the SQL text and its token cursor.
//
// The scan looks at one character at a time, in this order: ';' ends the
// token and the command; '--' and '/*' start comments; blanks end the token;
// any other character either continues the token in progress or ends it and
// starts a new one (TokenBreaksAt). Quoted strings and names are read to their
// closing character as soon as they start, so ';', blanks and comment marks
// inside them are content. A token is typed when it ends (FinishToken): a
// number with '.' or an exponent is a float, a word starting with ':' or '?'
// is a parameter marker and is bound, any other word may be a reserved word.
//
// Each command checks its own parentheses and unterminated string when it
// ends, at ';' or at the end of the text.
#include "engine/sql/sql_lexer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/codec/qel_exception.h"

namespace qel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsExponentMark(char c) { return c == 'E' || c == 'e'; }

// Characters that always end the token in progress and start one of their own.
bool IsDelimiter(char c) {
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}

// What may follow the digits of a number; anything else appended to a number
// is an error (so a word cannot start with a digit).
bool IsNumberCharacter(char c) {
  return IsDigit(c) || c == '.' || IsExponentMark(c) || c == '+' || c == '-';
}

}  // namespace

class TQELLexer::Scanner {
 public:
  Scanner(std::string_view text, bool skip_params, const TQELSQLParams* params,
          std::vector<TSQLCommand>& commands)
      : text_(text), skip_params_(skip_params), params_(params), commands_(commands) {}

  void Run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ';') {
        EndToken();
        EndCommand();
        Advance();
      } else if (c == '-' && Peek(1) == '-') {
        EndToken();
        SkipLineComment();
      } else if (c == '/' && Peek(1) == '*') {
        EndToken();
        SkipBlockComment();
      } else if (IsBlank(c)) {
        EndToken();
        Advance();
      } else if (in_token_ && !TokenBreaksAt(c)) {
        AppendToToken(c);
      } else {
        EndToken();
        StartToken(c);
      }
    }
    EndToken();
    EndCommand();
  }

 private:
  // The kinds of quoted token, each read to its closing character at once.
  enum class Quoted { kNone, kString, kBracketed, kBackQuoted, kParameter };

  char Peek(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // Moves past the character at the position, keeping line and column: a line
  // feed starts a new line, a carriage return takes no column.
  void Advance() {
    const char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (c != '\r') {
      ++column_;
    }
    previous_ = c;
    ++pos_;
  }

  // The line is counted when the comment starts, so the line feed that ends it
  // is skipped without counting again.
  void SkipLineComment() {
    ++line_;
    column_ = 1;
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    if (pos_ < text_.size()) ++pos_;
    previous_ = '\n';
  }

  // An unterminated block comment runs to the end of the text.
  void SkipBlockComment() {
    Advance();  // '/'
    Advance();  // '*'
    while (pos_ < text_.size()) {
      if (text_[pos_] == '*' && Peek(1) == '/') {
        Advance();
        Advance();
        return;
      }
      Advance();
    }
  }

  bool TokenBreaksAt(char c) const {
    if (IsDelimiter(c)) return true;
    const TTokenType type = token_.TokenType;
    if (c == '.' && type != tktInt) return true;
    if (type == tktDot && !IsDigit(c)) return true;
    if ((c == '+' || c == '-') &&
        ((type == tktInt && !IsExponentMark(previous_)) || type == tktString)) {
      return true;
    }
    return false;
  }

  void AppendToToken(char c) {
    if (token_.TokenType == tktDot) {
      token_.TokenType = tktInt;  // a digit after a lone '.': ".5"
    } else if (token_.TokenType == tktInt && !IsNumberCharacter(c)) {
      throw EQELException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                          {std::string(1, c), line_, column_});
    }
    token_.Text += c;
    Advance();
  }

  void StartToken(char c) {
    if (!command_open_) {
      commands_.emplace_back();
      // About one token per four characters of what is left: growing the
      // list token by token moved every token several times.
      commands_.back().Tokens.reserve(std::min<size_t>((text_.size() - pos_) / 4 + 4, 1024));
      command_open_ = true;
    }
    token_ = TToken{};
    token_.LineNum = line_;
    token_.ColumnNum = column_;
    token_.Offset = static_cast<int64_t>(pos_);
    quoted_ = Quoted::kNone;
    in_token_ = true;

    switch (c) {
      case '\'':
      case '"':
        token_.TokenType = tktQuotedString;
        ReadQuoted(Quoted::kString, c);
        return;
      case '[':
        token_.TokenType = tktBracketedString;
        ReadQuoted(Quoted::kBracketed, ']');
        return;
      case '`':
        token_.TokenType = tktString;
        ReadQuoted(Quoted::kBackQuoted, '`');
        return;
      case ':': {
        const char next = Peek(1);
        if (next == '\'' || next == '"' || next == '[') {
          token_.TokenType = tktString;
          token_.Text = ":";
          Advance();  // the colon; ReadQuoted passes over the quote
          ReadQuoted(Quoted::kParameter, next == '[' ? ']' : next);
          return;
        }
        break;
      }
      case '(':
        ++depth_;
        last_open_line_ = line_;
        last_open_column_ = column_;
        CompleteToken(tktLeftParenthesis, 1);
        return;
      case ')':
        --depth_;
        last_close_line_ = line_;
        last_close_column_ = column_;
        CompleteToken(tktRightParenthesis, 1);
        return;
      case ',':
        CompleteToken(tktComma, 1);
        return;
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
        CompleteToken(tktString, 1);
        return;
      case '|':
        CompleteToken(tktString, Peek(1) == '|' ? 2 : 1);
        return;
      case '<':
        CompleteToken(tktString, Peek(1) == '=' || Peek(1) == '>' ? 2 : 1);
        return;
      case '>':
        CompleteToken(tktString, Peek(1) == '=' ? 2 : 1);
        return;
      default:
        break;
    }
    if (c == '.') {
      token_.TokenType = tktDot;
    } else if (IsDigit(c)) {
      token_.TokenType = tktInt;
    } else {
      token_.TokenType = tktString;
    }
    token_.Text += c;
    Advance();
  }

  // A token made of the next `length` characters, finished at once.
  void CompleteToken(TTokenType type, int length) {
    token_.TokenType = type;
    for (int i = 0; i < length; ++i) {
      token_.Text += text_[pos_];
      Advance();
    }
    EndToken();
  }

  // Reads from the opening character to the closing one. When the text ends
  // first the token is left open, for the end-of-command check to report.
  void ReadQuoted(Quoted kind, char closing) {
    quoted_ = kind;
    string_open_ = true;
    string_line_ = token_.LineNum;
    string_column_ = token_.ColumnNum;
    Advance();  // the opening character
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (kind == Quoted::kBackQuoted && c == '\\') {
        Advance();
        if (pos_ >= text_.size()) return;
        c = text_[pos_];
        if (c != closing) {
          token_.Text += c;
          Advance();
          continue;
        }
        // An escaped closing character is still compared as a closing one.
      }
      if (c == closing) {
        if (Peek(1) == closing) {
          token_.Text += closing;
          Advance();
          Advance();
          continue;
        }
        Advance();
        string_open_ = false;
        EndToken();
        return;
      }
      token_.Text += c;
      Advance();
    }
  }

  void EndToken() {
    if (!in_token_) return;
    in_token_ = false;
    FinishToken();
    commands_.back().Tokens.push_back(std::move(token_));
    token_ = TToken{};
  }

  void FinishToken() {
    if (token_.TokenType == tktInt) {
      CheckNumber();
      for (char c : token_.Text) {
        if (c == '.' || IsExponentMark(c)) {
          token_.TokenType = tktFloat;
          break;
        }
      }
      return;
    }
    // Strings in quotes and bracketed names are never markers or reserved
    // words; a back-quoted name is a word in everything but its index.
    if (token_.TokenType != tktString || quoted_ == Quoted::kString ||
        quoted_ == Quoted::kBracketed) {
      return;
    }
    // A marker is a word that starts with ':' or '?' in the source; a back-quoted
    // name starts with its quote, so `:x` and `?x` stay names.
    const std::string& text = token_.Text;
    if (!skip_params_ && quoted_ != Quoted::kBackQuoted && !text.empty() &&
        (text[0] == ':' || text[0] == '?')) {
      BindParameter();
      return;
    }
    const int16_t word = FindReservedWord(text);
    if (word != NoReservedWord) {
      token_.TokenType = tktReservedWord;
      token_.ReservedWordNo = quoted_ == Quoted::kBackQuoted ? int16_t{NoReservedWord} : word;
    }
  }

  // A number is digits with at most one '.', then at most one exponent: 'E'
  // or 'e', an optional sign and at least one digit. The character that
  // breaks that form is the one reported; a number that stops short (`1e`,
  // `1e+`) reports its last character. A number never spans lines, so each
  // character's column follows from the token's.
  void CheckNumber() const {
    const std::string& text = token_.Text;
    bool point = false;
    bool exponent = false;
    bool exponent_digits = false;
    size_t bad = text.size();
    for (size_t i = 0; i < text.size() && bad == text.size(); ++i) {
      const char c = text[i];
      if (IsDigit(c)) {
        if (exponent) exponent_digits = true;
      } else if (c == '.') {
        if (point || exponent) bad = i;
        point = true;
      } else if (IsExponentMark(c)) {
        if (exponent || i == 0 || (i == 1 && text[0] == '.')) bad = i;
        exponent = true;
      } else if (c == '+' || c == '-') {
        if (i == 0 || !IsExponentMark(text[i - 1])) bad = i;
      } else {
        bad = i;
      }
    }
    if (bad == text.size() && exponent && !exponent_digits) bad = text.size() - 1;
    if (bad == text.size()) return;
    throw EQELException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                        {std::string(1, text[bad]), token_.LineNum,
                         token_.ColumnNum + static_cast<int32_t>(bad)});
  }

  void BindParameter() {
    const TQELSQLParam* param = nullptr;
    std::string name;
    if (token_.Text[0] == ':') {
      name = token_.Text.substr(1);
      if (params_ != nullptr) param = params_->ParamByName(name);
    } else {
      ++question_marks_;
      name = "Param" + std::to_string(question_marks_);
      // A marker beyond the last parameter has no value, like an unknown name.
      if (params_ != nullptr && question_marks_ <= params_->Count()) {
        param = &params_->Items(question_marks_ - 1);
      }
    }
    if (param == nullptr) {
      throw EQELException(30358, "Value for parameter '%s' not found", {name});
    }
    auto value = std::make_shared<TQELVariant>();
    value->Assign(*param, true);
    token_.TokenType = tktParameter;
    token_.Text = std::move(name);
    token_.ParamValue = std::move(value);
  }

  void EndCommand() {
    if (depth_ > 0) {
      throw EQELException(30059, "Missing symbol ')' at line %d, column %d",
                          {last_open_line_, last_open_column_});
    }
    if (depth_ < 0) {
      throw EQELException(30060, "Unexpected symbol ')' found at line %d, column %d",
                          {last_close_line_, last_close_column_});
    }
    if (string_open_) {
      throw EQELException(30061, "Unterminated string at line %d, column %d",
                          {string_line_, string_column_});
    }
    command_open_ = false;
    depth_ = 0;
  }

  const std::string_view text_;
  const bool skip_params_;
  const TQELSQLParams* const params_;
  std::vector<TSQLCommand>& commands_;

  size_t pos_ = 0;
  int32_t line_ = 1;
  int32_t column_ = 1;
  char previous_ = '\0';

  bool command_open_ = false;
  bool in_token_ = false;
  TToken token_;
  Quoted quoted_ = Quoted::kNone;

  int32_t depth_ = 0;
  int32_t last_open_line_ = 0;
  int32_t last_open_column_ = 0;
  int32_t last_close_line_ = 0;
  int32_t last_close_column_ = 0;

  bool string_open_ = false;
  int32_t string_line_ = 0;
  int32_t string_column_ = 0;

  int32_t question_marks_ = 0;
};

TQELLexer::TQELLexer(std::string_view sql, bool skip_params, const TQELSQLParams* params)
    : sql_(sql), skip_params_(skip_params) {
  Scanner(sql_, skip_params_, params, commands_).Run();
  for (TSQLCommand& command : commands_) command.CurrentTokenNo = 0;
  current_command_ = -1;
}

bool TQELLexer::GetNextCommand() {
  if (current_command_ < CommandCount()) ++current_command_;
  return current_command_ < CommandCount();
}

const TToken* TQELLexer::TokenAt(int32_t token_no) const {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return nullptr;
  const TSQLCommand& command = commands_[static_cast<size_t>(current_command_)];
  if (token_no < 0 || token_no >= command.TokenCount()) return nullptr;
  return &command.Tokens[static_cast<size_t>(token_no)];
}

bool TQELLexer::GetCurrentToken(TToken& token) const {
  const TToken* found = TokenAt(GetCurrentTokenNo());
  token = found != nullptr ? *found : TToken{};
  return found != nullptr;
}

bool TQELLexer::LookAheadToken(TToken& token) const {
  const TToken* found = TokenAt(GetCurrentTokenNo() + 1);
  token = found != nullptr ? *found : TToken{};
  return found != nullptr;
}

bool TQELLexer::GetNextToken(TToken& token) {
  const bool found = LookAheadToken(token);
  if (current_command_ >= 0 && current_command_ < CommandCount()) {
    TSQLCommand& command = commands_[static_cast<size_t>(current_command_)];
    if (command.CurrentTokenNo < command.TokenCount()) ++command.CurrentTokenNo;
  }
  return found;
}

int32_t TQELLexer::GetCurrentTokenNo() const {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return 0;
  return commands_[static_cast<size_t>(current_command_)].CurrentTokenNo;
}

void TQELLexer::SetCurrentTokenNo(int32_t token_no) {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return;
  commands_[static_cast<size_t>(current_command_)].CurrentTokenNo = token_no;
}

bool TQELLexer::SetCurrentTokenNo(int32_t token_no, TToken& token) {
  SetCurrentTokenNo(token_no);
  return GetCurrentToken(token);
}

void TQELLexer::AddCommand() {
  commands_.emplace_back();
  current_command_ = CommandCount() - 1;
}

void TQELLexer::AddToken(const TToken& token) {
  if (current_command_ < 0 || current_command_ >= CommandCount()) {
    throw std::logic_error("TQELLexer::AddToken: no current command");
  }
  commands_[static_cast<size_t>(current_command_)].Tokens.push_back(token);
}

bool TQELLexer::IsReservedWord(const TToken& token, int32_t word) {
  return token.TokenType == tktReservedWord &&
         (word == NoReservedWord || token.ReservedWordNo == word);
}

}  // namespace qel
