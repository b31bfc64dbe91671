// BLOB and memo fields. Their values do not pass through record buffers:
// they are read and written through a stream the dataset creates for the
// field of its current record (TDataSet::CreateBlobStream). A BLOB field is
// null when the dataset reports no value for it.
//
// TBlobField holds bytes (ftBlob, ftGraphic, ftTypedBinary and the other
// binary BLOB types); TMemoField single-byte text (ftMemo, ftFmtMemo);
// TWideMemoField UTF-16 text stored as little-endian code units. While
// browsing, a control shows "(BLOB)", "(MEMO)", "(WIDEMEMO)" or "(GRAPHIC)"
// for a value and the lower-case word for none; the edit text of a memo is
// its content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/data/field.h"
#include "platform/data/stream.h"

namespace platform {

class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr, TFieldType type = ftBlob);
  int DataSize() const override { return 0; }
  // Bytes of the value (0 when null).
  int64_t BlobSize() const;
  // The whole value as bytes.
  std::string AsBytes() const;
  // Replaces the whole value; empty bytes leave the field empty.
  void SetAsBytes(const std::string& bytes);
  bool IsBlob() const { return true; }

 protected:
  std::string GetAsString() const override { return AsBytes(); }
  void SetAsStringValue(const std::string& value) override { SetAsBytes(value); }
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  std::string GetText(bool display_text) const override;
  int DefaultDisplayWidth() const override { return 10; }
  // The word shown for a value while browsing.
  virtual const char* DisplayWord() const;
  std::unique_ptr<TStream> OpenStream(TBlobStreamMode mode) const;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr, TFieldType type = ftMemo)
      : TBlobField(owner, type) {}

 protected:
  std::string GetText(bool display_text) const override;
  const char* DisplayWord() const override { return "MEMO"; }
};

class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftWideMemo) {}

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  std::u16string GetAsWideString() const override;
  void SetAsWideStringValue(const std::u16string& value) override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  std::string GetText(bool display_text) const override;
  const char* DisplayWord() const override { return "WIDEMEMO"; }
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr) : TBlobField(owner, ftGraphic) {}

 protected:
  const char* DisplayWord() const override { return "GRAPHIC"; }
};

}  // namespace platform
