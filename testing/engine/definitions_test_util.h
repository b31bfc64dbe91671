// Helpers of the definition tests: expected persisted layouts built element
// by element with each element's read and write code, streams that refuse to
// write past a limit, and checks that cutting a persisted form short (or
// refusing its writes) at every element raises that element's own code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/byte_io.h"
#include "engine/codec/qel_exception.h"
#include "engine/core/values/value_stream.h"

namespace qel::test {

using Bytes = std::vector<uint8_t>;

// The expected bytes of a persisted form and where each element lies.
class Layout {
 public:
  struct Element {
    std::string what;
    size_t offset;
    size_t width;
    int32_t read_code;
    int32_t write_code;
  };

  Layout& U8(uint8_t v, int32_t read, int32_t write, std::string what = "u8") {
    return Add(Bytes{v}, read, write, std::move(what));
  }
  Layout& I32(int32_t v, int32_t read, int32_t write, std::string what = "i32") {
    Bytes b(4);
    StoreLE(b.data(), v);
    return Add(b, read, write, std::move(what));
  }
  Layout& I64(int64_t v, int32_t read, int32_t write, std::string what = "i64") {
    Bytes b(8);
    StoreLE(b.data(), v);
    return Add(b, read, write, std::move(what));
  }
  Layout& Raw(const Bytes& b, int32_t read, int32_t write, std::string what = "bytes") {
    return Add(b, read, write, std::move(what));
  }
  Layout& Text(std::string_view s, int32_t read, int32_t write, std::string what = "text") {
    return Add(Bytes(s.begin(), s.end()), read, write, std::move(what));
  }
  // The common header of every definition: length byte, name, ObjectID.
  Layout& Header(std::string_view name, int32_t object_id) {
    U8(static_cast<uint8_t>(name.size()), 10166, 10164, "name length");
    Text(name, 10167, 10165, "name");
    return I32(object_id, 10169, 10168, "ObjectID");
  }
  // A NULL persisted variant of a storage type.
  Layout& NullVariant(uint8_t type) {
    U8(type, 10183, 10179, "variant type");
    return U8(255, 10184, 10180, "variant null flag");
  }
  Layout& Variant(uint8_t type, const Bytes& data) {
    U8(type, 10183, 10179, "variant type");
    U8(0, 10184, 10180, "variant null flag");
    I32(static_cast<int32_t>(data.size()), 10185, 10181, "variant size");
    return Raw(data, 10186, 10182, "variant data");
  }
  // The one-byte and four-byte prefixed names of the constraint forms:
  // N = length + 1, then the length byte and the characters.
  Layout& ShortName(std::string_view s, int32_t length_read, int32_t bytes_read,
                    int32_t length_write, int32_t bytes_write) {
    U8(static_cast<uint8_t>(s.size() + 1), length_read, length_write, "N (1 byte)");
    return LengthAndText(s, bytes_read, bytes_write);
  }
  Layout& LongName(std::string_view s, int32_t length_read, int32_t bytes_read,
                   int32_t length_write, int32_t bytes_write) {
    I32(static_cast<int32_t>(s.size() + 1), length_read, length_write, "N (4 bytes)");
    return LengthAndText(s, bytes_read, bytes_write);
  }
  // Appends another layout (a definition inside a list).
  Layout& Append(const Layout& other) {
    for (const Element& e : other.elements_) {
      elements_.push_back(e);
      elements_.back().offset += bytes_.size();
    }
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }
  const std::vector<Element>& elements() const { return elements_; }

 private:
  Layout& LengthAndText(std::string_view s, int32_t read, int32_t write) {
    Bytes b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return Add(b, read, write, "prefixed name bytes");
  }
  Layout& Add(const Bytes& b, int32_t read, int32_t write, std::string what) {
    elements_.push_back({std::move(what), bytes_.size(), b.size(), read, write});
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }

  Bytes bytes_;
  std::vector<Element> elements_;
};

// A stream that accepts `limit` bytes in all and then transfers nothing.
class LimitedWriteStream : public TQELValueStream {
 public:
  explicit LimitedWriteStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t n = std::min<int64_t>(count, limit_ - inner_.Position());
    if (n <= 0) return 0;
    return inner_.Write(buffer, n);
  }
  int64_t Position() const override { return inner_.Position(); }
  int64_t Size() const override { return inner_.Size(); }

 private:
  int64_t limit_;
  TQELMemoryValueStream inner_;
};

// Runs `action` and returns the native code it raised, or 0 when it did not
// raise.
inline int32_t RaisedCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQELException& e) {
    return e.NativeError();
  }
  return 0;
}

// Everything written to a memory stream by `save`.
inline Bytes Saved(const std::function<void(TQELValueStream&)>& save) {
  TQELMemoryValueStream stream;
  save(stream);
  return stream.Bytes();
}

// For every element of `layout` with bytes: loading the bytes cut inside (or
// just before) that element raises its read code, and a stream that refuses
// the element's last byte makes saving raise its write code.
inline void ExpectEveryElementCode(const Layout& layout,
                                   const std::function<void(TQELValueStream&)>& load,
                                   const std::function<void(TQELValueStream&)>& save) {
  for (const Layout::Element& e : layout.elements()) {
    if (e.width == 0) continue;
    SCOPED_TRACE(e.what + " at offset " + std::to_string(e.offset));
    size_t cut = e.offset + e.width - 1;
    Bytes prefix(layout.bytes().begin(), layout.bytes().begin() + cut);
    TQELMemoryValueStream input(prefix);
    EXPECT_EQ(RaisedCode([&] { load(input); }), e.read_code);
    LimitedWriteStream output(static_cast<int64_t>(cut));
    EXPECT_EQ(RaisedCode([&] { save(output); }), e.write_code);
  }
}

}  // namespace qel::test
