// Page encryption: the cipher ids and the routines that encipher and decipher
// a buffer in place under a password.
//
// A cipher id (0..7) is stored as CryptoAlgorithm in the crypto header and in
// every enciphered page header. The page manager enciphers a page's data area
// on its way to the file and deciphers it on its way back, and the database
// file deciphers the password check block at open; both call EncryptBuffer
// and DecryptBuffer here. The key comes from a RIPEMD hash of the password
// bytes; the block ciphers and hashes are Crypto++'s, the chaining mode is the
// engine's own (page_cipher.cpp). docs/encryption.md describes the format.
//
// Every call derives the key and builds the key schedule afresh and keeps no
// state afterwards, so calls may run in parallel on different buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

inline constexpr uint8_t kCipherCount = 8;
// The cipher a new database gets unless another is asked for ("Rijndael_128").
inline constexpr uint8_t kDefaultCipherId = 0;

// Every byte of the initial vector that starts the chaining of each buffer.
// Files depend on it: it must never change.
inline constexpr uint8_t kInitialVectorByte = 0xFF;

// Raised as "Invalid database format" for a cipher id outside 0..7: such an id
// comes from a damaged or foreign header, and going on without enciphering
// would write plain pages into an encrypted database.
inline constexpr int32_t kInvalidCipherIdError = 20237;
// Raised as "Cipher error: %s" (the cipher library's reason, which never holds
// key material) when a block cipher cannot be set up or fails.
inline constexpr int32_t kCipherFailureError = 30448;

bool IsValidCipherId(uint8_t id);

// The engine's name of the cipher ("Rijndael_128", ..., "Square").
// An invalid id raises EQELException 20237.
std::string_view CipherName(uint8_t id);

// The id whose name matches, ignoring ASCII case; -1 when none does.
int CipherIdFromName(std::string_view name);

// The block size in bytes (8, 16 or 24). An invalid id raises 20237.
size_t CipherBlockSize(uint8_t id);

// Enciphers / deciphers `length` bytes at `buffer` (any alignment; may be null
// when length is 0) in place; the length never changes. `password` is the
// password's bytes in Windows-1252, the caller's conversion, without
// terminator. Returns true; failures are raised, never reported as false:
// an invalid id raises 20237 with the buffer untouched, a failure inside the
// cipher raises 30448.
bool EncryptBuffer(uint8_t cipher_id, uint8_t* buffer, size_t length, std::string_view password);
bool DecryptBuffer(uint8_t cipher_id, uint8_t* buffer, size_t length, std::string_view password);

}  // namespace qel
