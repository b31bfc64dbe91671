// The header blocks at the start of a database file, relative to the base
// offset B where the signature begins (0 for every file the engine creates):
//
//   B + 0     76 bytes   signature header
//   B + 76   280 bytes   crypto header
//   B + 356   20 bytes   lock area (i16 LockAreaSize = 20, then 18 bytes that
//                        are only ever byte-range lock targets)
//   B + 376    4 bytes   NextObjectID (i32)
//   B + 380              page area: page N at B + 380 + N * PageSize
//
// Signature header (76 bytes):
//    0  16 B  Signature "QELV0RNEDATABASE"     30  i32  TotalPageCount
//   16  i16   HeaderSize = 76                  34  i32  LastUsedPageNo (-1 none)
//   18  f64   Version (6.04 at creation)       38  i32  ChangeCount
//   26  u16   PageSize                         42  u8   State (2 consistent, 1 committing)
//   28  u16   PagesPerExtent                   43  u8   Encrypted (0 or 0xFF)
//                                              44  16 B CreationID (random at creation;
//                                                       zero in files made before it)
//                                              60  16 B reserved, zero
// Crypto header (280 bytes):
//    0  i16   CryptoHeaderSize = 280          260  u32  PasswordCheckCRC
//    2  u8    CryptoAlgorithm                 264  16 B reserved, zero
//    3  u8    reserved
//    4  256 B PasswordCheckData (enciphered)
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qel {

inline constexpr std::string_view kDatabaseSignature = "QELV0RNEDATABASE";
inline constexpr double kDatabaseVersion = 6.04;
// Files older than this format version are opened but reported as needing repair.
inline constexpr double kOldestSoundVersion = 2.99;

inline constexpr int kSignatureHeaderSize = 76;
inline constexpr int kCryptoHeaderSize = 280;
inline constexpr int kLockAreaSize = 20;
inline constexpr int kNextObjectIDSize = 4;
inline constexpr int kPasswordCheckSize = 256;
// Offsets inside the lock area of the tables and the database lock bytes.
inline constexpr int kTablesLockByte = 3;
inline constexpr int kDatabaseLockByte = 4;

inline constexpr uint8_t kStateConsistent = 2;
inline constexpr uint8_t kStateCommitting = 1;
inline constexpr uint8_t kEncryptedMark = 0xFF;

struct TQELSignatureHeader {
  std::array<char, 16> Signature{};
  int16_t HeaderSize = kSignatureHeaderSize;
  double Version = kDatabaseVersion;
  uint16_t PageSize = 4096;
  uint16_t PagesPerExtent = 8;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t ChangeCount = 0;
  uint8_t State = kStateConsistent;
  uint8_t Encrypted = 0;
  // Tells this file from another one of the same name: a copy keeps it, a
  // new database gets a new one. A commit journal names the file it belongs
  // to by it.
  std::array<uint8_t, 16> CreationID{};

  bool SignatureMatches() const {
    return std::string_view(Signature.data(), Signature.size()) == kDatabaseSignature;
  }
  void Serialize(uint8_t* out) const;  // 76 bytes
  static TQELSignatureHeader Parse(const uint8_t* in);
};

struct TQELCryptoHeader {
  int16_t CryptoHeaderSize = kCryptoHeaderSize;
  uint8_t CryptoAlgorithm = 0;
  std::array<uint8_t, kPasswordCheckSize> PasswordCheckData{};
  uint32_t PasswordCheckCRC = 0;

  void Serialize(uint8_t* out) const;  // 280 bytes
  static TQELCryptoHeader Parse(const uint8_t* in);
};

}  // namespace qel
