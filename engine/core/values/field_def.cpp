// TQELFieldDef; see field_def.h.
#include "engine/core/values/field_def.h"

#include <string>

#include "engine/codec/qel_exception.h"
#include "engine/core/values/def_stream.h"

namespace qel {

TQELFieldDef::TQELFieldDef() = default;
TQELFieldDef::~TQELFieldDef() = default;

void TQELFieldDef::SetDataType(TQELAdvancedFieldType declared_type, int32_t size) {
  TQELBaseFieldType base = AdvancedToBaseType(declared_type);
  if (base == bftUnknown) {
    throw EQELException(30007, "Unsupported data type '%s'", {AdvancedTypeName(declared_type)});
  }
  // A size the record cannot hold (a negative one, or one whose bytes would
  // pass 32 bits) is refused with the size, as the loader refuses it: a
  // definition that saves must load again.
  if (size < 0 || size > kMaxFieldSize) {
    throw EQELException(
        30007, "Unsupported data type '%s'",
        {std::string(AdvancedTypeName(declared_type)) + "(" + std::to_string(size) + ")"});
  }
  // ValueSize may still refuse; take nothing over until it has answered.
  int32_t buffer_size = ValueSize(base, size);
  advanced_type_ = declared_type;
  base_type_ = base;
  size_ = size;
  buffer_size_ = buffer_size;
  stored_size_ = IsBlobBaseType(base) ? kStoredBlobSize : buffer_size;
}

void TQELFieldDef::RecalculateSizes() {
  buffer_size_ = ValueSize(base_type_, size_);
  stored_size_ = IsBlobBaseType(base_type_) ? kStoredBlobSize : buffer_size_;
}

void TQELFieldDef::SetDefaultValue(const TQELVariant& value) {
  default_value_.Assign(value, true);
  RebuildDefaultExpression();
}

void TQELFieldDef::ClearDefaultValue() {
  default_value_.Clear(base_type_);
  default_expression_.reset();
}

void TQELFieldDef::RebuildDefaultExpression() {
  default_expression_.reset();
  // Only text can spell an expression; an empty text is no default at all.
  if (default_value_.IsNull() || !default_value_.IsString() || default_value_.CharLength() <= 0) {
    return;
  }
  default_expression_ = DefaultValueKind().CompileIfExpression(default_value_);
}

void TQELFieldDef::Assign(const TQELMetaObjectDef& source) {
  if (&source == this) return;
  TQELMetaObjectDef::Assign(source);
  const auto* field = dynamic_cast<const TQELFieldDef*>(&source);
  if (field == nullptr) return;
  base_type_ = field->base_type_;
  advanced_type_ = field->advanced_type_;
  size_ = field->size_;
  stored_size_ = field->stored_size_;
  buffer_size_ = field->buffer_size_;
  stored_offset_ = field->stored_offset_;
  buffer_offset_ = field->buffer_offset_;
  blob_compression_algorithm_ = field->blob_compression_algorithm_;
  blob_compression_mode_ = field->blob_compression_mode_;
  blob_block_size_ = field->blob_block_size_;
  increment_ = field->increment_;
  initial_value_ = field->initial_value_;
  min_value_ = field->min_value_;
  max_value_ = field->max_value_;
  cycle_ = field->cycle_;
  // A compiled expression belongs to one definition; the copy compiles its own.
  SetDefaultValue(field->default_value_);
}

void TQELFieldDef::LoadFromStream(TQELValueStream& stream) {
  TQELMetaObjectDef::LoadFromStream(stream);
  base_type_ = static_cast<TQELBaseFieldType>(ReadDefU8(stream, 10187));
  advanced_type_ = static_cast<TQELAdvancedFieldType>(ReadDefU8(stream, 10188));
  int64_t size_position = stream.Position();
  size_ = ReadDefI32(stream, 10189);
  // A damaged size would make the record sizes overflow or go negative.
  if (size_ < 0 || size_ > kMaxFieldSize) RaiseDefReadError(stream, size_position, 4, 4, 10189);
  if (IsBlobBaseType(base_type_)) {
    blob_compression_algorithm_ = ReadDefU8(stream, 10192);
    blob_compression_mode_ = ReadDefU8(stream, 10193);
    blob_block_size_ = ReadDefI32(stream, 10194);
  }
  increment_ = ReadDefI64(stream, 30407);
  initial_value_ = ReadDefI64(stream, 30408);
  min_value_ = ReadDefI64(stream, 30409);
  max_value_ = ReadDefI64(stream, 30410);
  cycle_ = ReadDefU8(stream, 30411);
  default_value_.Clear(base_type_);
  default_expression_.reset();
  default_value_.LoadFromStream(stream);
  RebuildDefaultExpression();
  RecalculateSizes();
}

void TQELFieldDef::SaveToStream(TQELValueStream& stream) const {
  TQELMetaObjectDef::SaveToStream(stream);
  WriteDefU8(stream, base_type_, 10170);
  WriteDefU8(stream, advanced_type_, 10171);
  WriteDefI32(stream, size_, 10172);
  if (IsBlobBaseType(base_type_)) {
    WriteDefU8(stream, blob_compression_algorithm_, 10175);
    WriteDefU8(stream, blob_compression_mode_, 10176);
    WriteDefI32(stream, blob_block_size_, 10177);
  }
  WriteDefI64(stream, increment_, 30412);
  WriteDefI64(stream, initial_value_, 30413);
  WriteDefI64(stream, min_value_, 30414);
  WriteDefI64(stream, max_value_, 30415);
  WriteDefU8(stream, cycle_, 30416);
  default_value_.SaveToStream(stream);
}

}  // namespace qel
