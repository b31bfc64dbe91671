// The engine's chaining mode over the single-block ciphers of
// page_block_cipher.h, and the cipher table look-ups of page_cipher.h.
//
// With block size s, feedback register F (first the initial vector) and key K,
// a buffer of n bytes is enciphered as:
//
//   each whole block P, in order:   C := E_K(P xor F);  F := C xor F
//   the last r = n mod s bytes P':  B := E_K(F);        C' := P' xor B[0, r)
//
// and deciphered as P := D_K(C) xor F; F := C xor F, with the same key-stream
// tail. No padding is needed, so a page data area of PageSize - 40 bytes keeps
// its size although it is rarely a multiple of the block size. Every call
// starts from the same initial vector, so equal plain buffers give equal
// cipher text; the CRC in the page header, not the mode, detects damage.

#include "engine/codec/page_cipher.h"

#include <cryptopp/secblock.h>

#include <cstring>

#include "engine/codec/page_block_cipher.h"
#include "engine/codec/qel_exception.h"
#include "platform/text/identifier.h"

namespace qel {
namespace {

void XorInto(uint8_t* target, const uint8_t* mask, size_t length) {
  for (size_t i = 0; i < length; ++i) target[i] ^= mask[i];
}

bool ProcessBuffer(bool encrypt, uint8_t cipher_id, uint8_t* buffer, size_t length,
                   std::string_view password) {
  // Checked before anything else, so a bad id leaves the buffer untouched
  // even when it is empty.
  const size_t block_size = DescribeCipher(cipher_id).block_size;
  if (length == 0) return true;
  const size_t whole_bytes = length - length % block_size;

  try {
    // The key, the register and the scratch block all hold key or plain text
    // material: SecByteBlocks wipe themselves on every way out.
    const CryptoPP::SecByteBlock key = DeriveCipherKey(cipher_id, password);
    const PageBlockCipher cipher(cipher_id, key.data(), key.size(),
                                 /*with_decryption=*/!encrypt && whole_bytes > 0);
    CryptoPP::SecByteBlock feedback(block_size);
    CryptoPP::SecByteBlock scratch(block_size);
    std::memset(feedback.data(), kInitialVectorByte, block_size);

    // Blocks are worked on in the scratch block and copied back: the buffer
    // is an unaligned engine buffer, and deciphering still needs C after P
    // has been computed.
    for (size_t offset = 0; offset < whole_bytes; offset += block_size) {
      uint8_t* block = buffer + offset;
      std::memcpy(scratch.data(), block, block_size);
      if (encrypt) {
        XorInto(scratch.data(), feedback.data(), block_size);  // P xor F
        cipher.EncryptBlock(scratch.data());                   // C
        XorInto(feedback.data(), scratch.data(), block_size);  // F := C xor F
      } else {
        cipher.DecryptBlock(scratch.data());                   // D_K(C)
        XorInto(scratch.data(), feedback.data(), block_size);  // P
        XorInto(feedback.data(), block, block_size);           // F := C xor F
      }
      std::memcpy(block, scratch.data(), block_size);
    }

    // The tail is the same in both directions: a key stream from the
    // enciphered register. The register would then become F xor B, but it is
    // discarded with the call, so that step is left out.
    if (const size_t tail = length - whole_bytes; tail > 0) {
      std::memcpy(scratch.data(), feedback.data(), block_size);
      cipher.EncryptBlock(scratch.data());  // B
      XorInto(buffer + whole_bytes, scratch.data(), tail);
    }
  } catch (const CryptoPP::Exception& e) {
    // A failure here may have left the buffer half processed; the caller
    // must not write or use it, hence an exception rather than a result.
    throw EQELException(kCipherFailureError, "Cipher error: %s", {e.what()});
  }
  return true;
}

}  // namespace

bool IsValidCipherId(uint8_t id) { return id < kCipherCount; }

std::string_view CipherName(uint8_t id) { return DescribeCipher(id).name; }

int CipherIdFromName(std::string_view name) {
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    if (platform::SameIdentifier(name, DescribeCipher(id).name)) return id;
  }
  return -1;
}

size_t CipherBlockSize(uint8_t id) { return DescribeCipher(id).block_size; }

bool EncryptBuffer(uint8_t cipher_id, uint8_t* buffer, size_t length, std::string_view password) {
  return ProcessBuffer(/*encrypt=*/true, cipher_id, buffer, length, password);
}

bool DecryptBuffer(uint8_t cipher_id, uint8_t* buffer, size_t length, std::string_view password) {
  return ProcessBuffer(/*encrypt=*/false, cipher_id, buffer, length, password);
}

}  // namespace qel
