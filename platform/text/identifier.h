// How names are compared and spelled: tables, fields, indexes, databases,
// sessions, parameters, components and SQL keywords.
//
// A name must find the same object on every machine, so nothing here reads
// the user's locale: letter case is folded by Unicode's default (simple) case
// folding of the Windows-1252 characters, so "ID" equals "id" under a Turkish
// locale too, where the C library's toupper leaves "i" alone. User data is
// compared by the collation (collation.h) instead, which orders text the way
// the user reads it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Windows-1252 names, equal when they differ in letter case alone, whatever
// the locale.
bool SameIdentifier(std::string_view left, std::string_view right);

// The text with the ASCII letters a-z upper-cased and every other byte
// kept: the spelling keywords and fixed words are looked up in.
std::string AsciiUpperCase(std::string_view text);

}  // namespace platform
