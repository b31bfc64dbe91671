// TripleDes24: the engine's triple DES on 24-byte blocks (cipher id 3).
//
// A block is three 8-byte parts A, B and C, each a standard DES block. Every
// stage enciphers or deciphers the three parts on their own; between stages
// the second 32-bit word of A and the first 32-bit word of B change places,
// which is what ties the three parts into one 24-byte block:
//
//   encryption: E_K1 on A, B, C; exchange; D_K2 on A, B, C; exchange; E_K3 on A, B, C
//   decryption: D_K3 on A, B, C; exchange; E_K2 on A, B, C; exchange; D_K1 on A, B, C
//
// The key is up to 24 bytes, split into K1, K2 and K3 of 8 bytes each; bytes
// past the end of a shorter key count as zero. Page encryption derives a
// 16-byte key, so there K3 is all zero. PageBlockCipher builds one of these
// for id 3; the chaining over whole buffers lives in page_cipher.cpp.
#pragma once

#include <cryptopp/des.h>

#include <cstddef>
#include <cstdint>

namespace qel {

class TripleDes24 {
 public:
  static constexpr size_t kBlockSize = 24;
  static constexpr size_t kMaxKeyLength = 24;

  // Builds the key schedules; the three for deciphering only when asked, as
  // most calls never decipher. A key longer than kMaxKeyLength raises
  // EQELException 30448 ("Cipher error: ...").
  TripleDes24(const uint8_t* key, size_t key_length, bool with_decryption);

  // Both work in place on kBlockSize bytes at any address.
  void EncryptBlock(uint8_t* block) const;
  // Must only be called on an object built with_decryption.
  void DecryptBlock(uint8_t* block) const;

 private:
  // Crypto++ objects wipe their key schedules when destroyed.
  CryptoPP::DES::Encryption encrypt_k1_;
  CryptoPP::DES::Decryption decrypt_k2_;
  CryptoPP::DES::Encryption encrypt_k3_;
  CryptoPP::DES::Decryption decrypt_k1_;
  CryptoPP::DES::Encryption encrypt_k2_;
  CryptoPP::DES::Decryption decrypt_k3_;
  bool with_decryption_;
};

}  // namespace qel
