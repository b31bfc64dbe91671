/*
 * Reads and writes BLOB and memo values through a stream the field's dataset creates for the
 * requested mode; each whole-value accessor opens a fresh stream, so a value is read or replaced
 * in one piece. Wide memos turn UTF-16 code units into pairs of little-endian bytes and back, and
 * reach single-byte text through code page 1252. Display text names the kind of value instead of
 * showing it, except that a memo's edit text is its content.
 */
#include "platform/data/blob_fields.h"

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_messages.h"
#include "platform/data/variant_convert.h"
#include "platform/text/code_page.h"

namespace platform {
namespace {

// Only ASCII letters are lowered; it turns a display word such as BLOB into the word shown for a
// null value.
std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type) {}

std::unique_ptr<TStream> TBlobField::OpenStream(TBlobStreamMode mode) const {
  CheckDataSet();
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), mode);
  // A dataset that gives no stream for this field raises an access error instead of returning
  // null, so callers dereference the result directly.
  if (stream == nullptr) AccessError("Blob");
  return stream;
}

int64_t TBlobField::BlobSize() const {
  if (IsNull()) return 0;
  return OpenStream(bmRead)->Size();
}

std::string TBlobField::AsBytes() const {
  if (IsNull()) return {};
  std::unique_ptr<TStream> stream = OpenStream(bmRead);
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  stream->Seek(0, soBeginning);
  const int64_t read = stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Trims the string if the stream delivers fewer bytes than its Size reported.
  bytes.resize(static_cast<size_t>(read));
  return bytes;
}

void TBlobField::SetAsBytes(const std::string& bytes) {
  std::unique_ptr<TStream> stream = OpenStream(bmWrite);
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return VarNull{};
  return AsBytes();
}

void TBlobField::SetVariantValue(const Variant& value) { SetAsBytes(VarToStr(value)); }

const char* TBlobField::DisplayWord() const { return "BLOB"; }

std::string TBlobField::GetText(bool /*display_text*/) const {
  const std::string word = DisplayWord();
  // A null BLOB shows as (blob) and one with a value as (BLOB); memos and graphics reach the same
  // path with their own word.
  return "(" + (IsNull() ? ToLower(word) : word) + ")";
}

std::string TMemoField::GetText(bool display_text) const {
  if (display_text) return TBlobField::GetText(true);
  return AsString();
}

std::u16string TWideMemoField::GetAsWideString() const {
  const std::string bytes = AsBytes();
  // An odd byte count leaves the last byte out: bytes 41 00 42 give the single unit 0x0041 and the
  // trailing 42 is dropped.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

void TWideMemoField::SetAsWideStringValue(const std::u16string& text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  SetAsBytes(bytes);
}

std::string TWideMemoField::GetAsString() const { return Utf16ToCp1252(GetAsWideString()); }

void TWideMemoField::SetAsStringValue(const std::string& value) {
  SetAsWideString(Cp1252ToUtf16(value));
}

Variant TWideMemoField::GetAsVariant() const {
  if (IsNull()) return VarNull{};
  return GetAsWideString();
}

void TWideMemoField::SetVariantValue(const Variant& value) {
  // Wide text keeps every code unit; any other variant goes through single-byte text and code page
  // 1252.
  if (const auto* wide = std::get_if<std::u16string>(&value)) {
    SetAsWideString(*wide);
  } else {
    SetAsString(VarToStr(value));
  }
}

std::string TWideMemoField::GetText(bool display_text) const {
  if (display_text) return TBlobField::GetText(true);
  return AsString();
}

}  // namespace platform
