// Writing a text as a string literal of the SQL dialect, so that code which
// composes SQL (filters, generated statements) can put any value into it
// safely: the text between quotes, each quote character inside doubled.
// Nothing else needs escaping: line breaks, ';', comment marks and control
// characters are all plain content inside a literal.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// `quote` is '\'' or '"' (both kinds delimit string literals); any other
// character is a programming error (std::invalid_argument). The literal must
// start a token where it is used: put it after a blank, an operator, '(' or
// ',' rather than directly after a word.
std::string QuoteSQLString(std::string_view text, char quote = '\'');

}  // namespace qel
