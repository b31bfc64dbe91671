// Byte form of the signature and crypto headers; layout in database_header.h.
#include "engine/storage/pages/database_header.h"

#include <cstring>

#include "engine/codec/byte_io.h"

namespace qel {

// Writes the 76 bytes little-endian at the offsets of database_header.h; zeroing first leaves
// bytes 60 to 75 and any gap zero.
void TQELSignatureHeader::Serialize(uint8_t* out) const {
  std::memset(out, 0, kSignatureHeaderSize);
  std::memcpy(out, Signature.data(), 16);
  StoreLE<int16_t>(out + 16, HeaderSize);
  // The double takes 8 bytes, 18 to 25; CreationID later fills 44 to 59.
  StoreLE<double>(out + 18, Version);
  StoreLE<uint16_t>(out + 26, PageSize);
  StoreLE<uint16_t>(out + 28, PagesPerExtent);
  StoreLE<int32_t>(out + 30, TotalPageCount);
  StoreLE<int32_t>(out + 34, LastUsedPageNo);
  StoreLE<int32_t>(out + 38, ChangeCount);
  out[42] = State;
  out[43] = Encrypted;
  std::memcpy(out + 44, CreationID.data(), CreationID.size());
}

// Reads back the same offsets without validating anything; SignatureMatches is the check on the
// result.
TQELSignatureHeader TQELSignatureHeader::Parse(const uint8_t* in) {
  TQELSignatureHeader h;
  std::memcpy(h.Signature.data(), in, 16);
  h.HeaderSize = LoadLE<int16_t>(in + 16);
  h.Version = LoadLE<double>(in + 18);
  h.PageSize = LoadLE<uint16_t>(in + 26);
  h.PagesPerExtent = LoadLE<uint16_t>(in + 28);
  h.TotalPageCount = LoadLE<int32_t>(in + 30);
  h.LastUsedPageNo = LoadLE<int32_t>(in + 34);
  h.ChangeCount = LoadLE<int32_t>(in + 38);
  h.State = in[42];
  h.Encrypted = in[43];
  std::memcpy(h.CreationID.data(), in + 44, h.CreationID.size());
  return h;
}

void TQELCryptoHeader::Serialize(uint8_t* out) const {
  // Zeroing covers reserved byte 3 and bytes 264 to 279.
  std::memset(out, 0, kCryptoHeaderSize);
  StoreLE<int16_t>(out, CryptoHeaderSize);
  out[2] = CryptoAlgorithm;
  std::memcpy(out + 4, PasswordCheckData.data(), kPasswordCheckSize);
  // The CRC follows the 256 check bytes that start at 4, so it sits at 4 + 256 = 260.
  StoreLE<uint32_t>(out + 260, PasswordCheckCRC);
}

TQELCryptoHeader TQELCryptoHeader::Parse(const uint8_t* in) {
  TQELCryptoHeader h;
  h.CryptoHeaderSize = LoadLE<int16_t>(in);
  h.CryptoAlgorithm = in[2];
  std::memcpy(h.PasswordCheckData.data(), in + 4, kPasswordCheckSize);
  h.PasswordCheckCRC = LoadLE<uint32_t>(in + 260);
  return h;
}

}  // namespace qel
