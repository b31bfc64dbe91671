// Which engine errors say that a page of the file cannot be trusted: its
// CRC fails, it holds another page's image, it is not of the type or the
// owner its reader expects, or it is not the part of a BLOB value its
// reference names. Readers that turn other failures into a result or into
// a more general error pass these on as they are, so that damage is never
// taken for "not found" or hidden behind another message.
#pragma once

#include <cstdint>

namespace qel {

inline bool IsPageDamageError(int32_t code) {
  switch (code) {
    case 30446:  // enciphered page: CRC of the deciphered data
    case 20151:  // plain page: CRC of the data
    case 20178:  // another page's image
    case 20299:  // a page that cannot be read
    case 20153:  // wrong page type
    case 20154:  // record page of another table, or freed
    case 20163:  // BLOB page of another value or out of its place
      return true;
    default:
      return false;
  }
}

}  // namespace qel
