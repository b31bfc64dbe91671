// PageBlockCipher: one block of one cipher id, and the key derivation that
// feeds it. Internal to page encryption: page_cipher.cpp chains these blocks
// over a buffer; the tests check the ciphers and hashes here against their
// published vectors.
//
// Ids 0 and 1 are both AES and ids 5 and 6 both Twofish: they differ only in
// how many key bytes DeriveCipherKey produces (16 or 32), so a PageBlockCipher
// takes whatever key length its algorithm accepts and the id's key size rule
// lives in DeriveCipherKey alone.
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/codec/triple_des_24.h"

namespace qel {

enum class CipherKeyHash : uint8_t { kRipemd128, kRipemd256 };

// One row of the cipher table.
struct CipherDescriptor {
  std::string_view name;
  size_t block_size;
  CipherKeyHash key_hash;
  // The largest key the block cipher takes; the key is the first
  // min(digest length, max_key_size) digest bytes.
  size_t max_key_size;
};

// The row of a valid id; an invalid id raises EQELException 20237.
const CipherDescriptor& DescribeCipher(uint8_t id);

// The key of the id for a password: the RIPEMD-128 or RIPEMD-256 digest of the
// password bytes (no terminator, no salt), cut to the id's key size. The
// block wipes itself when destroyed.
CryptoPP::SecByteBlock DeriveCipherKey(uint8_t id, std::string_view password);

class PageBlockCipher {
 public:
  // Builds the key schedule for `key`; the deciphering one only when asked.
  // A key length the algorithm does not take raises EQELException 30448.
  PageBlockCipher(uint8_t id, const uint8_t* key, size_t key_length, bool with_decryption);
  ~PageBlockCipher();
  PageBlockCipher(const PageBlockCipher&) = delete;
  PageBlockCipher& operator=(const PageBlockCipher&) = delete;

  size_t block_size() const { return block_size_; }

  // In place on block_size() bytes at any address.
  void EncryptBlock(uint8_t* block) const;
  // Must only be called on an object built with_decryption.
  void DecryptBlock(uint8_t* block) const;

 private:
  size_t block_size_;
  // Either the two Crypto++ block ciphers or, for id 3, the 24-byte triple DES.
  std::unique_ptr<CryptoPP::BlockTransformation> encryption_;
  std::unique_ptr<CryptoPP::BlockTransformation> decryption_;
  std::unique_ptr<TripleDes24> triple_des_;
};

}  // namespace qel
