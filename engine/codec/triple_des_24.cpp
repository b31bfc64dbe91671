// The 24-byte triple DES of cipher id 3; see triple_des_24.h for the steps.
//
// How the word exchange maps onto bytes. The construction reads each 8-byte
// part as two little-endian 32-bit words: word 0 is bytes [0, 4) of the part,
// word 1 is bytes [4, 8). Exchanging "the second word of A and the first word
// of B" therefore exchanges block bytes [4, 8) with block bytes [8, 12). Since
// a word is written back with the same byte order it was read with, the bytes
// inside each 4-byte group keep their order; the exchange is a plain swap of
// two 4-byte groups and does not depend on the word byte order at all.
//
// The byte order does matter for what DES itself sees, and there nothing is
// reordered: DES is the published standard, which takes its 64-bit block as
// 8 bytes with the first byte most significant (its left half L is bytes
// [0, 4) read big-endian, its right half R bytes [4, 8)). Crypto++'s DES reads
// a block exactly that way, so each part goes to DES as its 8 bytes in buffer
// order. In DES terms the exchange swaps the right half of A with the left
// half of B; part C never takes part in an exchange, so on its own it is
// ordinary triple DES (E_K3 D_K2 E_K1) of its 8 bytes.

#include "engine/codec/triple_des_24.h"

#include <cryptopp/secblock.h>

#include <algorithm>
#include <string>

#include "engine/codec/page_cipher.h"
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

constexpr size_t kPartSize = CryptoPP::DES::BLOCKSIZE;  // 8
static_assert(TripleDes24::kBlockSize == 3 * kPartSize);

void ExchangeWords(uint8_t* block) {
  // Bytes [4, 8) are the second word of A, bytes [8, 12) the first word of B.
  std::swap_ranges(block + 4, block + 8, block + 8);
}

template <typename Des>
void EachPart(const Des& des, uint8_t* block) {
  for (size_t part = 0; part < TripleDes24::kBlockSize; part += kPartSize) {
    des.ProcessBlock(block + part);
  }
}

}  // namespace

TripleDes24::TripleDes24(const uint8_t* key, size_t key_length, bool with_decryption)
    : with_decryption_(with_decryption) {
  if (key_length > kMaxKeyLength) {
    throw EQELException(
        kCipherFailureError, "Cipher error: %s",
        {"DES_Triple: " + std::to_string(key_length) + " is not a valid key length"});
  }
  // Missing key bytes are zero; the padded copy is wiped when it goes.
  CryptoPP::FixedSizeSecBlock<CryptoPP::byte, kMaxKeyLength> full_key;
  std::fill(full_key.begin(), full_key.end(), CryptoPP::byte{0});
  if (key_length > 0) std::copy(key, key + key_length, full_key.begin());
  const CryptoPP::byte* k1 = full_key.data();
  const CryptoPP::byte* k2 = k1 + kPartSize;
  const CryptoPP::byte* k3 = k2 + kPartSize;
  encrypt_k1_.SetKey(k1, kPartSize);
  decrypt_k2_.SetKey(k2, kPartSize);
  encrypt_k3_.SetKey(k3, kPartSize);
  if (with_decryption) {
    decrypt_k1_.SetKey(k1, kPartSize);
    encrypt_k2_.SetKey(k2, kPartSize);
    decrypt_k3_.SetKey(k3, kPartSize);
  }
}

void TripleDes24::EncryptBlock(uint8_t* block) const {
  EachPart(encrypt_k1_, block);
  ExchangeWords(block);
  EachPart(decrypt_k2_, block);
  ExchangeWords(block);
  EachPart(encrypt_k3_, block);
}

void TripleDes24::DecryptBlock(uint8_t* block) const {
  if (!with_decryption_) {
    throw EQELException(kCipherFailureError, "Cipher error: %s",
                        {"DES_Triple: deciphering was not set up"});
  }
  // The exchange is its own inverse, so the inverse runs the same steps with
  // each DES direction turned round, last stage first.
  EachPart(decrypt_k3_, block);
  ExchangeWords(block);
  EachPart(encrypt_k2_, block);
  ExchangeWords(block);
  EachPart(decrypt_k1_, block);
}

}  // namespace qel
