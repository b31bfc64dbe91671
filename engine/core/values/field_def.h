// TQELFieldDef: the definition of one column of a table — its types and
// sizes, where it lives in the two record forms, its default value, the
// compression of its BLOB data and its auto-increment settings.
//
// Persisted form, after the common header of TQELMetaObjectDef:
//
//   u8   storage type (TQELBaseFieldType)
//   u8   declared type (TQELAdvancedFieldType)
//   i32  size (declared length of sized types, else 0)
//   u8   BLOB compression algorithm   (these three only for BLOB, MEMO
//   u8   BLOB compression mode         and WIDEMEMO storage types)
//   i32  BLOB block size
//   i64  increment
//   i64  initial value
//   i64  minimum value
//   i64  maximum value
//   u8   cycle
//   ...  default value, a persisted TQELVariant
//
// Offsets are not persisted: the owning TQELFieldDefs computes them.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "engine/core/values/default_value_kind.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/core/values/qel_variant.h"

namespace qel {

class TQELFieldDef : public TQELMetaObjectDef {
 public:
  static constexpr int32_t kDefaultBlobBlockSize = 102400;
  static constexpr int32_t kStoredBlobSize = 6;
  // The largest declared size whose record bytes (two per character plus a
  // terminator for wide text) still fit a signed 32-bit size.
  static constexpr int32_t kMaxFieldSize = (std::numeric_limits<int32_t>::max() - 2) / 2;

  TQELFieldDef();
  ~TQELFieldDef() override;

  // Sets the declared type and size, derives the storage type and
  // recomputes the sizes. A declared type without a storage type, or a size
  // below 0 or above kMaxFieldSize, fails with 30007 (the type name, with the
  // size for a refused size: "STRING(-5)") and leaves the definition
  // unchanged.
  void SetDataType(TQELAdvancedFieldType declared_type, int32_t size);

  TQELBaseFieldType BaseType() const { return base_type_; }
  TQELAdvancedFieldType AdvancedType() const { return advanced_type_; }
  int32_t Size() const { return size_; }
  // Bytes in the stored record: 6 (the BLOB reference) for BLOB, MEMO and
  // WIDEMEMO storage types, else the buffer size.
  int32_t StoredSize() const { return stored_size_; }
  // Bytes in the record buffer: ValueSize(storage type, size).
  int32_t BufferSize() const { return buffer_size_; }
  int32_t StoredOffset() const { return stored_offset_; }
  int32_t BufferOffset() const { return buffer_offset_; }
  // Set by TQELFieldDefs::RecalculateOffsets.
  void SetOffsets(int32_t buffer_offset, int32_t stored_offset) {
    buffer_offset_ = buffer_offset;
    stored_offset_ = stored_offset;
  }
  bool IsBlob() const { return IsBlobBaseType(base_type_); }

  // NULL when the field has no default.
  const TQELVariant& DefaultValue() const { return default_value_; }
  // Copies the value and decides again whether it is an expression.
  void SetDefaultValue(const TQELVariant& value);
  void ClearDefaultValue();
  // The compiled default expression, or nullptr when the default is literal.
  const TQELDefaultExpression* DefaultExpression() const { return default_expression_.get(); }

  uint8_t BlobCompressionAlgorithm() const { return blob_compression_algorithm_; }
  void SetBlobCompressionAlgorithm(uint8_t algorithm) { blob_compression_algorithm_ = algorithm; }
  uint8_t BlobCompressionMode() const { return blob_compression_mode_; }
  void SetBlobCompressionMode(uint8_t mode) { blob_compression_mode_ = mode; }
  int32_t BlobBlockSize() const { return blob_block_size_; }
  void SetBlobBlockSize(int32_t size) { blob_block_size_ = size; }

  int64_t Increment() const { return increment_; }
  void SetIncrement(int64_t v) { increment_ = v; }
  int64_t InitialValue() const { return initial_value_; }
  void SetInitialValue(int64_t v) { initial_value_ = v; }
  int64_t MinValue() const { return min_value_; }
  void SetMinValue(int64_t v) { min_value_ = v; }
  int64_t MaxValue() const { return max_value_; }
  void SetMaxValue(int64_t v) { max_value_ = v; }
  bool Cycle() const { return cycle_ != 0; }
  void SetCycle(bool cycle) { cycle_ = cycle ? 1 : 0; }

  void Assign(const TQELMetaObjectDef& source) override;
  void LoadFromStream(TQELValueStream& stream) override;
  void SaveToStream(TQELValueStream& stream) const override;
  std::string_view ClassName() const override { return "TQELFieldDef"; }

 private:
  void RecalculateSizes();
  void RebuildDefaultExpression();

  TQELBaseFieldType base_type_ = bftUnknown;
  TQELAdvancedFieldType advanced_type_ = aftUnknown;
  int32_t size_ = 0;
  int32_t stored_size_ = 0;
  int32_t buffer_size_ = 0;
  int32_t stored_offset_ = 0;
  int32_t buffer_offset_ = 0;
  TQELVariant default_value_;
  std::unique_ptr<TQELDefaultExpression> default_expression_;
  uint8_t blob_compression_algorithm_ = 0;
  uint8_t blob_compression_mode_ = 0;
  int32_t blob_block_size_ = kDefaultBlobBlockSize;
  int64_t increment_ = 1;
  int64_t initial_value_ = 0;
  int64_t min_value_ = 0;
  int64_t max_value_ = std::numeric_limits<int64_t>::max();
  uint8_t cycle_ = 0;
};

}  // namespace qel
