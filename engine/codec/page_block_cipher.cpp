// The cipher table, the key derivation and the single-block ciphers of page
// encryption, built on Crypto++'s block ciphers used one block at a time (the
// chaining is the engine's, in page_cipher.cpp).

#include "engine/codec/page_block_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <array>

#include "engine/codec/page_cipher.h"
#include "engine/codec/qel_exception.h"

namespace qel {
namespace {

using enum CipherKeyHash;

// Indexed by cipher id. Largest key sizes: AES 32, DES 8, the 24-byte triple
// DES 24, Blowfish 56, Twofish 32, Square 16; so with a 16-byte RIPEMD-128 or
// 32-byte RIPEMD-256 digest the keys are 16, 32, 8, 16, 32, 16, 32 and 16
// bytes long.
constexpr std::array<CipherDescriptor, kCipherCount> kCiphers = {{
    {"Rijndael_128", 16, kRipemd128, 32},
    {"Rijndael_256", 16, kRipemd256, 32},
    {"DES_Single", 8, kRipemd128, 8},
    {"DES_Triple", TripleDes24::kBlockSize, kRipemd128, TripleDes24::kMaxKeyLength},
    {"Blowfish", 8, kRipemd256, 56},
    {"Twofish_128", 16, kRipemd128, 32},
    {"Twofish_256", 16, kRipemd256, 32},
    {"Square", 16, kRipemd128, 16},
}};

template <typename Cipher>
void MakeCiphers(const uint8_t* key, size_t key_length, bool with_decryption,
                 std::unique_ptr<CryptoPP::BlockTransformation>& encryption,
                 std::unique_ptr<CryptoPP::BlockTransformation>& decryption) {
  encryption = std::make_unique<typename Cipher::Encryption>(key, key_length);
  if (with_decryption) decryption = std::make_unique<typename Cipher::Decryption>(key, key_length);
}

template <typename Hash>
CryptoPP::SecByteBlock Digest(std::string_view password) {
  Hash hash;
  CryptoPP::SecByteBlock digest(Hash::DIGESTSIZE);
  hash.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(password.data()),
                       password.size());
  return digest;
}

}  // namespace

const CipherDescriptor& DescribeCipher(uint8_t id) {
  if (id >= kCiphers.size()) throw EQELException(kInvalidCipherIdError, "Invalid database format");
  return kCiphers[id];
}

CryptoPP::SecByteBlock DeriveCipherKey(uint8_t id, std::string_view password) {
  const CipherDescriptor& cipher = DescribeCipher(id);
  CryptoPP::SecByteBlock digest = cipher.key_hash == kRipemd128
                                      ? Digest<CryptoPP::RIPEMD128>(password)
                                      : Digest<CryptoPP::RIPEMD256>(password);
  // The whole digest is wiped when `digest` goes.
  return CryptoPP::SecByteBlock(digest.data(), std::min(digest.size(), cipher.max_key_size));
}

PageBlockCipher::PageBlockCipher(uint8_t id, const uint8_t* key, size_t key_length,
                                 bool with_decryption)
    : block_size_(DescribeCipher(id).block_size) {
  try {
    switch (id) {
      case 0:
      case 1:
        MakeCiphers<CryptoPP::AES>(key, key_length, with_decryption, encryption_, decryption_);
        break;
      case 2:
        MakeCiphers<CryptoPP::DES>(key, key_length, with_decryption, encryption_, decryption_);
        break;
      case 3:
        triple_des_ = std::make_unique<TripleDes24>(key, key_length, with_decryption);
        break;
      case 4:
        MakeCiphers<CryptoPP::Blowfish>(key, key_length, with_decryption, encryption_, decryption_);
        break;
      case 5:
      case 6:
        MakeCiphers<CryptoPP::Twofish>(key, key_length, with_decryption, encryption_, decryption_);
        break;
      case 7:
        MakeCiphers<CryptoPP::Square>(key, key_length, with_decryption, encryption_, decryption_);
        break;
    }
  } catch (const CryptoPP::Exception& e) {
    // Crypto++'s reasons name the algorithm and lengths, never key bytes.
    throw EQELException(kCipherFailureError, "Cipher error: %s", {e.what()});
  }
}

PageBlockCipher::~PageBlockCipher() = default;

void PageBlockCipher::EncryptBlock(uint8_t* block) const {
  if (triple_des_) {
    triple_des_->EncryptBlock(block);
  } else {
    encryption_->ProcessBlock(block);
  }
}

void PageBlockCipher::DecryptBlock(uint8_t* block) const {
  if (triple_des_) {
    triple_des_->DecryptBlock(block);
  } else if (decryption_) {
    decryption_->ProcessBlock(block);
  } else {
    throw EQELException(kCipherFailureError, "Cipher error: %s", {"deciphering was not set up"});
  }
}

}  // namespace qel
