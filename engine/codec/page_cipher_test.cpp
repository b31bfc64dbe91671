// Tests of page encryption: the block ciphers and RIPEMD hashes against their
// published vectors, the key size rule, the 24-byte triple DES against a
// composition built by hand from Crypto++'s DES, and the chaining mode
// against a reference computed here step by step with Crypto++ directly.

#include "engine/codec/page_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/page_block_cipher.h"
#include "engine/codec/qel_exception.h"
#include "engine/codec/triple_des_24.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads the text two digits at a time as one hex byte. The loop needs both digits of a pair, so a
// trailing odd digit is dropped, and an empty string gives an empty vector.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Copies the wiping block into a plain vector, so EXPECT_EQ can compare it with Hex output and
// print it on failure.
Bytes ToBytes(const CryptoPP::SecByteBlock& block) { return Bytes(block.begin(), block.end()); }

// Deterministic bytes: each is the low 8 bits of one mt19937 output. Equal seeds give equal bytes,
// so a failure reproduces, and the engine and the reference always see the same input.
Bytes Pseudorandom(size_t length, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(length);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// What the cipher table must say, written out here rather than derived.
constexpr size_t kBlockSizes[kCipherCount] = {16, 16, 8, 24, 8, 16, 16, 16};
// min(digest length, the cipher's largest key). For example, id 2 (DES) takes the first 8 of the
// 16 RIPEMD-128 bytes. Id 3 gets only 16 bytes, so its third DES key stays zero. Id 4 (Blowfish)
// takes all 32 RIPEMD-256 bytes.
constexpr size_t kKeyLengths[kCipherCount] = {16, 32, 8, 16, 32, 16, 32, 16};
// RIPEMD-256 only for ids 1, 4 and 6. The rest hash with RIPEMD-128, whose 16 bytes cover every
// key length they take.
constexpr bool kHashedWithRipemd256[kCipherCount] = {false, true,  false, false,
                                                     true,  false, true,  false};

// ---- Test-side reference built straight from Crypto++ ----

Bytes ReferenceKey(uint8_t id, std::string_view password) {
  // Derived with Crypto++'s RIPEMD classes directly, not through DeriveCipherKey. It hashes
  // exactly password.size() bytes, so a zero byte inside the password counts.
  Bytes digest;
  const auto* data = reinterpret_cast<const CryptoPP::byte*>(password.data());
  if (kHashedWithRipemd256[id]) {
    digest.resize(CryptoPP::RIPEMD256::DIGESTSIZE);
    CryptoPP::RIPEMD256().CalculateDigest(digest.data(), data, password.size());
  } else {
    digest.resize(CryptoPP::RIPEMD128::DIGESTSIZE);
    CryptoPP::RIPEMD128().CalculateDigest(digest.data(), data, password.size());
  }
  // Only ever shortens. Every entry of kKeyLengths is at most the length of the digest chosen for
  // that id.
  digest.resize(kKeyLengths[id]);
  return digest;
}

// The second 32-bit little-endian word of part A and the first of part B
// change places; written with word loads and stores, unlike the engine code.
void HandExchangeWords(uint8_t* block) {
  // Both words are loaded before either is stored, so neither is overwritten before it is read. A
  // little-endian load followed by a store keeps byte order, so this moves bytes 4..7 and 8..11 as
  // whole groups.
  const uint32_t a1 = LoadLE<uint32_t>(block + 4);
  const uint32_t b0 = LoadLE<uint32_t>(block + 8);
  StoreLE<uint32_t>(block + 4, b0);
  StoreLE<uint32_t>(block + 8, a1);
}

// Splits the key into three 8-byte DES keys in order, for keys of up to 24 bytes. Bytes beyond the
// key stay zero: a 16-byte key leaves k[2] all zero, and an empty key leaves all three zero.
struct HandKeys {
  uint8_t k[3][8] = {};
  explicit HandKeys(const Bytes& key) {
    for (size_t i = 0; i < key.size(); ++i) k[i / 8][i % 8] = key[i];
  }
};

// Each 8-byte part goes through E_K1, then D_K2, then E_K3. The word exchange between the stages
// carries bytes between parts A and B. Part C (bytes 16..23) is never exchanged.
void HandTripleDesEncrypt(const Bytes& key, uint8_t* block) {
  HandKeys keys(key);
  CryptoPP::DES::Encryption e1(keys.k[0], 8);
  CryptoPP::DES::Decryption d2(keys.k[1], 8);
  CryptoPP::DES::Encryption e3(keys.k[2], 8);
  // The exchange comes only after all three parts have passed the stage. Each stage works on the
  // parts independently.
  for (int part = 0; part < 3; ++part) e1.ProcessBlock(block + 8 * part);
  HandExchangeWords(block);
  for (int part = 0; part < 3; ++part) d2.ProcessBlock(block + 8 * part);
  HandExchangeWords(block);
  for (int part = 0; part < 3; ++part) e3.ProcessBlock(block + 8 * part);
}

// Undoes the encryption in reverse order: D_K3, exchange, E_K2, exchange, D_K1. Exchanging the
// same two words twice restores them, so the exchange is its own inverse.
void HandTripleDesDecrypt(const Bytes& key, uint8_t* block) {
  HandKeys keys(key);
  CryptoPP::DES::Decryption d3(keys.k[2], 8);
  CryptoPP::DES::Encryption e2(keys.k[1], 8);
  CryptoPP::DES::Decryption d1(keys.k[0], 8);
  for (int part = 0; part < 3; ++part) d3.ProcessBlock(block + 8 * part);
  HandExchangeWords(block);
  for (int part = 0; part < 3; ++part) e2.ProcessBlock(block + 8 * part);
  HandExchangeWords(block);
  for (int part = 0; part < 3; ++part) d1.ProcessBlock(block + 8 * part);
}

// E_K of one block of the id's cipher.
Bytes ReferenceEncryptBlock(uint8_t id, const Bytes& key, Bytes block) {
  // The block is taken by value, so the caller's vector is unchanged. Each case builds a fresh
  // Crypto++ object from the key. Ids 0/1 and 5/6 share a case, and only the key length tells them
  // apart.
  switch (id) {
    case 0:
    case 1:
      CryptoPP::AES::Encryption(key.data(), key.size()).ProcessBlock(block.data());
      break;
    case 2:
      CryptoPP::DES::Encryption(key.data(), key.size()).ProcessBlock(block.data());
      break;
    case 3:
      HandTripleDesEncrypt(key, block.data());
      break;
    case 4:
      CryptoPP::Blowfish::Encryption(key.data(), key.size()).ProcessBlock(block.data());
      break;
    case 5:
    case 6:
      CryptoPP::Twofish::Encryption(key.data(), key.size()).ProcessBlock(block.data());
      break;
    case 7:
      CryptoPP::Square::Encryption(key.data(), key.size()).ProcessBlock(block.data());
      break;
  }
  return block;
}

// The result has the length of a. Reading b[i] needs b to be at least as long, which Slice of a
// key-stream block provides.
Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= b[i];
  return out;
}

// No bounds check: from + length must not exceed b.size().
Bytes Slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + from, b.begin() + from + length);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Mirrors the memset of the register in ProcessBuffer: block-size bytes, each kInitialVectorByte.
Bytes InitialVector(uint8_t id) { return Bytes(kBlockSizes[id], kInitialVectorByte); }

// A whole buffer enciphered by the reference, block by block.
Bytes ReferenceEncryptBuffer(uint8_t id, const Bytes& plain, std::string_view password) {
  // The chaining rule written out with vectors. Example: id 0 (s = 16) on 4056 bytes runs 253
  // whole blocks (4048 bytes) and leaves an 8-byte tail. Id 3 (s = 24) on 4056 bytes runs 169
  // blocks and leaves no tail.
  const Bytes key = ReferenceKey(id, password);
  const size_t s = kBlockSizes[id];
  Bytes f = InitialVector(id);
  Bytes out;
  size_t offset = 0;
  // Runs while a whole block still fits. Afterwards offset is the count of whole-block bytes,
  // where the tail starts.
  for (; offset + s <= plain.size(); offset += s) {
    const Bytes c = ReferenceEncryptBlock(id, key, Xor(Slice(plain, offset, s), f));
    f = Xor(c, f);
    out.insert(out.end(), c.begin(), c.end());
  }
  // Computed even when there is no tail. The loop below then pushes nothing, so the output is the
  // same as the engine's, which skips this block.
  const Bytes stream = ReferenceEncryptBlock(id, key, f);
  for (size_t i = 0; offset + i < plain.size(); ++i) out.push_back(plain[offset + i] ^ stream[i]);
  return out;
}

// An engine buffer: 9 bytes into its storage, so unaligned, with guard bytes
// on both sides to show that nothing outside `length` is touched.
class GuardedBuffer {
 public:
  // The lead of 9 sets the misalignment. The trail of 16 gives an overrun something to hit. Both
  // are filled with kGuard, which GuardsIntact checks.
  static constexpr size_t kLead = 9;
  static constexpr size_t kTrail = 16;
  static constexpr uint8_t kGuard = 0xA5;

  // Storage starts all guard bytes, and the content is copied over the middle, so only the kLead
  // and kTrail regions keep kGuard.
  explicit GuardedBuffer(const Bytes& content)
      : storage_(kLead + content.size() + kTrail, kGuard), length_(content.size()) {
    std::memcpy(data(), content.data(), length_);
  }
  uint8_t* data() { return storage_.data() + kLead; }
  size_t length() const { return length_; }
  // Only the middle length_ bytes, without either guard region.
  Bytes content() const { return Bytes(storage_.begin() + kLead, storage_.end() - kTrail); }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kLead; ++i) {
      if (storage_[i] != kGuard) return false;
    }
    // Starts at the end of the content, so it checks exactly the kTrail bytes after the buffer.
    for (size_t i = kLead + length_; i < storage_.size(); ++i) {
      if (storage_[i] != kGuard) return false;
    }
    return true;
  }

 private:
  Bytes storage_;
  size_t length_;
};

// Runs the engine on a guarded copy, checks the true result and the untouched guards, and returns
// the enciphered bytes. EXPECT rather than ASSERT lets the calling test go on and report more.
Bytes Encrypted(uint8_t id, const Bytes& plain, std::string_view password) {
  GuardedBuffer buffer(plain);
  EXPECT_TRUE(EncryptBuffer(id, buffer.data(), buffer.length(), password));
  EXPECT_TRUE(buffer.GuardsIntact());
  return buffer.content();
}

Bytes Decrypted(uint8_t id, const Bytes& cipher, std::string_view password) {
  GuardedBuffer buffer(cipher);
  EXPECT_TRUE(DecryptBuffer(id, buffer.data(), buffer.length(), password));
  EXPECT_TRUE(buffer.GuardsIntact());
  return buffer.content();
}

// A password with a Windows-1252 letter (e acute) in it.
constexpr std::string_view kPassword = "Caf\xE9-2024";

// ---- Cipher table ----

TEST(CipherTableTest, NamesBlockSizesAndIds) {
  // The expected name of each id, in id order. The loop checks both directions: id to name and
  // name to id.
  const std::string_view names[kCipherCount] = {"Rijndael_128", "Rijndael_256", "DES_Single",
                                                "DES_Triple",   "Blowfish",     "Twofish_128",
                                                "Twofish_256",  "Square"};
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    SCOPED_TRACE(int{id});
    EXPECT_TRUE(IsValidCipherId(id));
    EXPECT_EQ(CipherName(id), names[id]);
    EXPECT_EQ(CipherBlockSize(id), kBlockSizes[id]);
    EXPECT_EQ(CipherIdFromName(names[id]), id);
  }
  EXPECT_EQ(kDefaultCipherId, 0);
}

TEST(CipherTableTest, NameLookupIgnoresCaseAndRejectsOthers) {
  // The near misses check that the whole name must match, ignoring only ASCII case. A prefix
  // ("DES", "Rijndael_12"), a longer name ("Rijndael_1280"), a space for the underscore, and a
  // trailing space all give -1, as do the empty name and the algorithm name "AES".
  const struct {
    std::string_view name;
    int id;
  } cases[] = {
      {"rijndael_128", 0},  {"RIJNDAEL_256", 1}, {"des_single", 2},
      {"Des_Triple", 3},    {"BLOWFISH", 4},     {"twofish_128", 5},
      {"TwoFish_256", 6},   {"sQuArE", 7},       {"", -1},
      {"AES", -1},          {"Rijndael_12", -1}, {"Rijndael_1280", -1},
      {"Rijndael 128", -1}, {"Square ", -1},     {"DES", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CipherIdFromName(c.name), c.id) << c.name;
}

TEST(CipherTableTest, IdsOutsideTheTableAreInvalidDatabaseFormat) {
  // Every value from 8 to 255 lies outside the table. DeriveCipherKey is included so key
  // derivation also rejects such ids.
  for (int id : {8, 9, 100, 255}) {
    SCOPED_TRACE(id);
    const auto u = static_cast<uint8_t>(id);
    EXPECT_FALSE(IsValidCipherId(u));
    // The unary + turns each capture-less lambda into a plain function pointer. That gives the
    // braced list one element type, so it can be an initializer_list.
    for (auto call :
         {+[](uint8_t i) { (void)CipherName(i); }, +[](uint8_t i) { (void)CipherBlockSize(i); },
          +[](uint8_t i) { (void)DeriveCipherKey(i, "x"); }}) {
      try {
        call(u);
        // Reached only when the call returned normally. An exception of another type escapes the
        // catch and fails the test by itself.
        ADD_FAILURE() << "no exception";
      } catch (const EQELException& e) {
        EXPECT_EQ(e.NativeError(), 20237);
        EXPECT_EQ(e.Text(), "Invalid database format");
      }
    }
  }
}

// ---- RIPEMD and the key size rule ----

// Published RIPEMD-128 and RIPEMD-256 test vectors of the RIPEMD authors.
struct DigestVector {
  std::string message;
  std::string_view digest;
};

// Eight copies of the ten digits: the 80-character message of the published vector set.
const std::string kDigits80 = [] {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "1234567890";
  return s;
}();

TEST(CipherKeyTest, Ripemd128KnownAnswers) {
  const DigestVector vectors[] = {
      {"", "cdf26213a150dc3ecb610f18f6b38b46"},
      {"a", "86be7afa339d0fc7cfc785e72f578d33"},
      {"abc", "c14a12199c66e4ba84636b0f69144c77"},
      {"message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "a1aa0689d0fafa2ddc22e88b49133a06"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d1e959eb179c911faea4624c60c5c702"},
      {kDigits80, "3f45ef194732c2dbb2c4a2c769795fa3"},
      {std::string(1000000, 'a'), "4a7f5723f954eba1216c9d8f6320431f"},
  };
  // Id 0 uses the whole 16-byte RIPEMD-128 digest as its key.
  for (const auto& v : vectors) {
    // The message is cut to 60 characters in the failure text, so the million-byte vector prints
    // briefly.
    EXPECT_EQ(ToBytes(DeriveCipherKey(0, v.message)), Hex(v.digest)) << v.message.substr(0, 60);
  }
}

TEST(CipherKeyTest, Ripemd256KnownAnswers) {
  const DigestVector vectors[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {"abcdefghijklmnopqrstuvwxyz",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
  };
  // Id 1 uses the whole 32-byte RIPEMD-256 digest as its key.
  for (const auto& v : vectors) {
    EXPECT_EQ(ToBytes(DeriveCipherKey(1, v.message)), Hex(v.digest)) << v.message;
  }
}

TEST(CipherKeyTest, KeyIsTheDigestCutToTheCipherKeySize) {
  const Bytes ripemd128_abc = Hex("c14a12199c66e4ba84636b0f69144c77");
  const Bytes ripemd256_abc =
      Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    SCOPED_TRACE(int{id});
    const Bytes& digest = kHashedWithRipemd256[id] ? ripemd256_abc : ripemd128_abc;
    // For example, id 2's key is the first 8 bytes of the RIPEMD-128 digest of "abc", and id 4's
    // is the whole 32-byte RIPEMD-256 digest.
    EXPECT_EQ(ToBytes(DeriveCipherKey(id, "abc")), Slice(digest, 0, kKeyLengths[id]));
  }
}

TEST(CipherKeyTest, PasswordBytesAreHashedAsGiven) {
  // Bytes above 0x7F and a zero byte are key material like any other: no
  // terminator, no conversion.
  const std::string with_zero("ab\0c", 4);
  for (std::string_view password : {kPassword, std::string_view(with_zero)}) {
    for (uint8_t id = 0; id < kCipherCount; ++id) {
      EXPECT_EQ(ToBytes(DeriveCipherKey(id, password)), ReferenceKey(id, password));
    }
  }
  // The zero byte and the character after it change the key, so the password is not cut at a
  // terminator.
  EXPECT_NE(ToBytes(DeriveCipherKey(0, with_zero)), ToBytes(DeriveCipherKey(0, "ab")));
  // The two passwords differ only in the 0x20 bit of one byte above 0x7F. Different keys show that
  // such bytes are not case-folded before hashing.
  EXPECT_NE(ToBytes(DeriveCipherKey(0, "Caf\xE9")), ToBytes(DeriveCipherKey(0, "Caf\xC9")));
}

// ---- Block ciphers ----

struct BlockVector {
  uint8_t id;
  std::string_view key, plain, cipher;
};

// Published known-answer vectors, run through the block cipher of the id.
const BlockVector kBlockVectors[] = {
    // AES: FIPS-197 appendix C.1 (AES-128) and C.3 (AES-256).
    {0, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {1, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // DES: the FIPS 81 example ("Now is t"), the classic worked example, and
    // an NBS variable-plaintext vector.
    {2, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {2, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {2, "0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
    // Blowfish: Eric Young's vectors, the last with a 24-byte key.
    {4, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {4, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {4, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {4, "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {4, "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080"},
    // Twofish: the authors' 128-bit table (first three steps) and 256-bit vectors.
    {5, "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {5, "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a",
     "d491db16e7b1c39e86cb086b789f5419"},
    {5, "9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419",
     "019f9809de1711858faac3a3ba20fbc3"},
    {6, "0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
    {6, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
    // Square: the vector of Crypto++'s Square validation data as recalled;
    // its origin in the Square authors' own material is not confirmed, so
    // SquareTest below also checks the cipher without it.
    {7, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
     "7c3491d94994e70f0ec2e7a5ccb5a14f"},
};

// The block size is asserted before processing because EncryptBlock works in place on block_size()
// bytes. A vector shorter than that would be written past its end. Building with_decryption also
// lets the same object check that DecryptBlock returns the plain text.
TEST(PageBlockCipherTest, PublishedVectors) {
  for (const auto& v : kBlockVectors) {
    SCOPED_TRACE(testing::Message() << CipherName(v.id) << " key " << v.key);
    const Bytes key = Hex(v.key);
    PageBlockCipher cipher(v.id, key.data(), key.size(), /*with_decryption=*/true);
    ASSERT_EQ(cipher.block_size(), Hex(v.plain).size());
    Bytes block = Hex(v.plain);
    cipher.EncryptBlock(block.data());
    EXPECT_EQ(block, Hex(v.cipher));
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(block, Hex(v.plain));
  }
}

TEST(PageBlockCipherTest, SquareRoundTripsAndIsNotIdentity) {
  // Key and plain texts come from fixed seeds, so this known-answer-free check repeats exactly.
  const Bytes key = Pseudorandom(16, 7);
  PageBlockCipher cipher(7, key.data(), key.size(), /*with_decryption=*/true);
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const Bytes plain = Pseudorandom(16, seed);
    Bytes block = plain;
    cipher.EncryptBlock(block.data());
    EXPECT_NE(block, plain);
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(block, plain);
  }
  // A one-bit change of key or plain text changes the cipher text.
  Bytes a(16, 0), b(16, 0), c(16, 0);
  c[15] = 1;
  Bytes other_key = key;
  other_key[0] ^= 0x80;
  // Temporaries built without the deciphering schedule, since only EncryptBlock is called on them.
  PageBlockCipher(7, key.data(), key.size(), false).EncryptBlock(a.data());
  PageBlockCipher(7, other_key.data(), other_key.size(), false).EncryptBlock(b.data());
  PageBlockCipher(7, key.data(), key.size(), false).EncryptBlock(c.data());
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
}

// Each length lies outside what the id's cipher accepts. For example, AES takes 16, 24 or 32
// bytes, so 20 is refused, and single DES takes 8, so both 5 and 16 are refused.
TEST(PageBlockCipherTest, KeyLengthTheCipherRejectsIsACipherError) {
  const struct {
    uint8_t id;
    size_t key_length;
  } cases[] = {{0, 20}, {1, 0}, {2, 5}, {2, 16}, {3, 25}, {4, 57}, {5, 33}, {7, 32}};
  // 64 bytes, so the key pointer is readable for every length tried here, up to 57.
  const Bytes key(64, 0x11);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.id} << " / " << c.key_length);
    try {
      PageBlockCipher cipher(c.id, key.data(), c.key_length, true);
      ADD_FAILURE() << "no exception";
    } catch (const EQELException& e) {
      EXPECT_EQ(e.NativeError(), 30448);
      // rfind with position 0 can only match at the start, so a result of 0 means the text begins
      // with the prefix.
      EXPECT_EQ(e.Text().rfind("Cipher error: ", 0), 0u) << e.Text();
    }
  }
}

// ---- The 24-byte triple DES ----

TEST(TripleDes24Test, MatchesHandComposition) {
  const Bytes keys[] = {
      Pseudorandom(16, 31),                     // the page-encryption case: K3 all zero
      Pseudorandom(24, 32),                     // three independent keys
      Hex("0123456789abcdef23456789abcdef01"),  // short fixed key
      Bytes(),                                  // all three keys zero
  };
  for (const Bytes& key : keys) {
    TripleDes24 cipher(key.data(), key.size(), /*with_decryption=*/true);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const Bytes plain = Pseudorandom(24, seed);
      Bytes ours = plain;
      Bytes hand = plain;
      cipher.EncryptBlock(ours.data());
      HandTripleDesEncrypt(key, hand.data());
      EXPECT_EQ(ours, hand);
      // Guards against a cipher and its hand composition both doing nothing.
      EXPECT_NE(ours, plain);
      Bytes back = ours;
      cipher.DecryptBlock(back.data());
      EXPECT_EQ(back, plain);
      // Also shows that the hand decryption inverts the hand encryption, so the two hand routines
      // check each other.
      HandTripleDesDecrypt(key, hand.data());
      EXPECT_EQ(hand, plain);
    }
  }
}

TEST(TripleDes24Test, ThirdPartIsPlainTripleDesAndTheOthersAreLinked) {
  // Part C takes no part in the exchanges, so it is ordinary three-key
  // E_K3 D_K2 E_K1; parts A and B are not, because their halves were mixed.
  const Bytes key = Pseudorandom(24, 41);
  const Bytes plain = Pseudorandom(24, 42);
  Bytes ours = plain;
  TripleDes24(key.data(), key.size(), false).EncryptBlock(ours.data());
  // Crypto++'s EDE3 with the same 24 bytes as K1, K2, K3 is the plain three-key triple DES that
  // part C must equal.
  CryptoPP::DES_EDE3::Encryption ede3(key.data(), key.size());
  for (int part = 0; part < 3; ++part) {
    Bytes alone = Slice(plain, 8 * part, 8);
    ede3.ProcessBlock(alone.data());
    if (part == 2) {
      EXPECT_EQ(Slice(ours, 16, 8), alone);
    } else {
      EXPECT_NE(Slice(ours, 8 * part, 8), alone) << "part " << part;
    }
  }
  // A change confined to B reaches the cipher text of A, and one confined to
  // A reaches B; C stays as it was.
  for (size_t changed : {size_t{1}, size_t{14}}) {
    Bytes other = plain;
    other[changed] ^= 0x01;
    TripleDes24(key.data(), key.size(), false).EncryptBlock(other.data());
    EXPECT_NE(Slice(other, 0, 8), Slice(ours, 0, 8));
    EXPECT_NE(Slice(other, 8, 8), Slice(ours, 8, 8));
    EXPECT_EQ(Slice(other, 16, 8), Slice(ours, 16, 8));
  }
}

// ---- The chaining mode ----

TEST(PageCipherTest, RoundTripEveryIdAndLength) {
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    const size_t s = kBlockSizes[id];
    // 1 and s-1 give no whole block, s gives one block and no tail, and 2s+3 gives two blocks and
    // a 3-byte tail. 4056 and 8152 are the data areas of 4096- and 8192-byte pages (PageSize -
    // 40).
    for (size_t length : {size_t{1}, s - 1, s, 2 * s + 3, size_t{4056}, size_t{8152}}) {
      SCOPED_TRACE(testing::Message() << CipherName(id) << " length " << length);
      // The seed differs for each length and id, so each case enciphers different plain text.
      const Bytes plain = Pseudorandom(length, static_cast<uint32_t>(length * 8 + id));
      const Bytes cipher = Encrypted(id, plain, kPassword);
      ASSERT_EQ(cipher.size(), plain.size());
      // A very short buffer could by chance come out unchanged (1 in 256 for one byte), so
      // inequality is checked only from 8 bytes.
      if (length >= 8) {
        EXPECT_NE(cipher, plain);
      }
      EXPECT_EQ(Decrypted(id, cipher, kPassword), plain);
    }
  }
}

TEST(PageCipherTest, ShortBufferIsEncipheredByKeyStreamAlone) {
  // C' = P' xor E_K(IV) when there is no whole block.
  for (std::string_view password : {kPassword, std::string_view()}) {
    for (uint8_t id = 0; id < kCipherCount; ++id) {
      // With no whole block the register is still the initial vector, so one block of key stream
      // covers every length below s.
      const Bytes stream = ReferenceEncryptBlock(id, ReferenceKey(id, password), InitialVector(id));
      for (size_t length : {size_t{1}, kBlockSizes[id] - 1}) {
        SCOPED_TRACE(testing::Message() << CipherName(id) << " length " << length);
        const Bytes plain = Pseudorandom(length, 5);
        const Bytes expected = Xor(plain, Slice(stream, 0, length));
        EXPECT_EQ(Encrypted(id, plain, password), expected);
        EXPECT_EQ(Decrypted(id, expected, password), plain);
      }
    }
  }
}

TEST(PageCipherTest, TwoWholeBlocksAndATailMatchHandChaining) {
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    SCOPED_TRACE(CipherName(id));
    const size_t s = kBlockSizes[id];
    const Bytes key = ReferenceKey(id, kPassword);
    // The 5-byte tail is shorter than every block size (the smallest is 8), so it is always a real
    // tail.
    const Bytes p1 = Pseudorandom(s, 101), p2 = Pseudorandom(s, 102), tail = Pseudorandom(5, 103);
    const Bytes f0 = InitialVector(id);
    const Bytes c1 = ReferenceEncryptBlock(id, key, Xor(p1, f0));
    const Bytes f1 = Xor(c1, f0);
    const Bytes c2 = ReferenceEncryptBlock(id, key, Xor(p2, f1));
    const Bytes f2 = Xor(c2, f1);
    const Bytes stream = ReferenceEncryptBlock(id, key, f2);
    const Bytes expected = Concat({c1, c2, Xor(tail, Slice(stream, 0, tail.size()))});
    const Bytes plain = Concat({p1, p2, tail});
    EXPECT_EQ(Encrypted(id, plain, kPassword), expected);
    EXPECT_EQ(Decrypted(id, expected, kPassword), plain);
    // Without the tail the two blocks are the same.
    EXPECT_EQ(Encrypted(id, Concat({p1, p2}), kPassword), Concat({c1, c2}));
  }
}

TEST(PageCipherTest, PageDataAreasMatchTheReferenceChaining) {
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    // With tails of 8 bytes for the 16-byte ciphers at both lengths, and 16 bytes for id 3 at 8152
    // (339 blocks of 24 make 8136 bytes).
    for (size_t length : {size_t{4056}, size_t{8152}}) {
      SCOPED_TRACE(testing::Message() << CipherName(id) << " length " << length);
      const Bytes plain = Pseudorandom(length, 77);
      EXPECT_EQ(Encrypted(id, plain, kPassword), ReferenceEncryptBuffer(id, plain, kPassword));
    }
  }
}

TEST(PageCipherTest, IdenticalPlainBuffersGiveIdenticalCipherText) {
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    SCOPED_TRACE(CipherName(id));
    const Bytes page = Pseudorandom(4056, 11);
    const Bytes first = Encrypted(id, page, kPassword);
    // Another buffer in between: no state carries over from call to call.
    (void)Encrypted(id, Pseudorandom(4056, 12), "other");
    EXPECT_EQ(Encrypted(id, page, kPassword), first);
    // Equal leading blocks encipher alike inside a longer buffer too.
    const size_t s = kBlockSizes[id];
    Bytes longer = page;
    longer.resize(8152, 0x3C);
    // Only whole blocks are compared. For example, with s = 16 that is 4048 bytes. First's last 8
    // bytes were key-stream tail, while in the longer buffer they lie inside a whole block, so
    // they differ.
    EXPECT_EQ(Slice(Encrypted(id, longer, kPassword), 0, 4056 / s * s),
              Slice(first, 0, 4056 / s * s));
  }
}

TEST(PageCipherTest, PasswordsAndCiphersGiveDifferentCipherText) {
  const Bytes page = Pseudorandom(4056, 21);
  std::vector<Bytes> all;
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    SCOPED_TRACE(CipherName(id));
    const Bytes right = Encrypted(id, page, kPassword);
    const Bytes one_letter_off = Encrypted(id, page, "Caf\xE9-2025");
    EXPECT_NE(right, one_letter_off);
    EXPECT_NE(right, Encrypted(id, page, ""));
    // Deciphering with a wrong password does not give the plain text back.
    EXPECT_NE(Decrypted(id, right, "Caf\xE9-2025"), page);
    all.push_back(right);
  }
  // Ids sharing a block cipher (0/1, 5/6) differ through their keys, the
  // others through their ciphers.
  for (size_t i = 0; i < all.size(); ++i) {
    // Pairwise over the 8 results: 28 comparisons.
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
  }
}

TEST(PageCipherTest, InvalidIdRaisesAndLeavesTheBufferUntouched) {
  const Bytes plain = Pseudorandom(64, 3);
  for (int id : {8, 42, 255}) {
    for (bool encrypt : {true, false}) {
      // Length 0 is included: the id is checked before the early return for an empty buffer, so it
      // still raises.
      for (size_t length : {size_t{0}, size_t{64}}) {
        SCOPED_TRACE(testing::Message() << id << (encrypt ? " encrypt " : " decrypt ") << length);
        GuardedBuffer buffer(plain);
        try {
          const auto u = static_cast<uint8_t>(id);
          if (encrypt) {
            EncryptBuffer(u, buffer.data(), length, kPassword);
          } else {
            DecryptBuffer(u, buffer.data(), length, kPassword);
          }
          ADD_FAILURE() << "no exception";
        } catch (const EQELException& e) {
          EXPECT_EQ(e.NativeError(), 20237);
          // what() is the text followed by " - Native error: " and the number, unlike Text()
          // above.
          EXPECT_STREQ(e.what(), "Invalid database format - Native error: 20237");
        }
        EXPECT_EQ(buffer.content(), plain);
        EXPECT_TRUE(buffer.GuardsIntact());
      }
    }
  }
}

TEST(PageCipherTest, EmptyBufferIsAcceptedForEveryId) {
  for (uint8_t id = 0; id < kCipherCount; ++id) {
    // A null buffer is accepted when the length is 0, for every id, in both directions.
    EXPECT_TRUE(EncryptBuffer(id, nullptr, 0, kPassword));
    EXPECT_TRUE(DecryptBuffer(id, nullptr, 0, kPassword));
  }
}

TEST(PageCipherTest, InitialVectorByteIsTheDocumentedOne) {
  // Every existing encrypted file depends on this value (docs/encryption.md).
  EXPECT_EQ(kInitialVectorByte, 0xFF);
}

TEST(PageCipherTest, ParallelCallsAgreeWithSerialCalls) {
  const Bytes page = Pseudorandom(4056, 55);
  std::vector<Bytes> expected;
  // The expected results are computed serially before any thread starts, so the threads only read
  // them.
  for (uint8_t id = 0; id < kCipherCount; ++id) expected.push_back(Encrypted(id, page, kPassword));

  constexpr int kThreads = 4;
  // Each thread counts into its own slot, so no counter is shared. The slots are read only after
  // every join.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Capturing by reference holds because every thread is joined before page, expected and
    // mismatches leave scope.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        for (uint8_t id = 0; id < kCipherCount; ++id) {
          Bytes buffer = page;
          // Each thread works on its own copy of the page. Only the password and the expected
          // results are shared, and both are only read.
          EncryptBuffer(id, buffer.data(), buffer.size(), kPassword);
          if (buffer != expected[id]) ++mismatches[t];
          DecryptBuffer(id, buffer.data(), buffer.size(), kPassword);
          if (buffer != page) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace qel
