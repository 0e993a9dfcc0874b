// The dBase III table writer for tests and tools.
#include "testing/dbf_builder.h"

#include <algorithm>

#include "common/text_file.h"

namespace testsupport {
namespace {

// Assembles a dBase III table in memory. The chained setters gather fields, record bytes and
// optional overrides, and Build joins header, records and end mark. Overridden lengths and counts
// go into the header without altering the records, so a table can contradict itself on purpose.
// Fields must be declared before Record, which lays out its values at once by the fields known
// then.
constexpr char kTerminator = 0x0D;
constexpr char kEndMark = common::kCtrlZByte;

// Overwrites bytes in place, lowest first, so the string must already reach offset + width. The
// value 300 in two bytes becomes 2C 01.
void PutLittleEndian(std::string& bytes, std::size_t offset, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

bool RightAligned(char type) { return type == 'N' || type == 'F' || type == 'M'; }

}  // namespace

DbfBuilder& DbfBuilder::Version(std::uint8_t version) {
  version_ = version;
  return *this;
}

DbfBuilder& DbfBuilder::Field(char type, std::string_view name, std::uint8_t width,
                              std::uint8_t decimals) {
  // The type byte sits at offset 11 of a descriptor, so a name cut to 10 characters always leaves
  // a zero byte after it.
  fields_.push_back({type, std::string(name.substr(0, 10)), width, decimals});
  return *this;
}

DbfBuilder& DbfBuilder::Record(const std::vector<std::string_view>& values, bool deleted) {
  return RawRecord(RecordBytes(values, deleted));
}

DbfBuilder& DbfBuilder::RawRecord(std::string_view bytes) {
  records_.append(bytes);
  // Counts one record per call, whatever the length of the bytes.
  ++record_total_;
  return *this;
}

DbfBuilder& DbfBuilder::HeaderLength(std::uint16_t length) {
  header_length_ = length;
  return *this;
}

DbfBuilder& DbfBuilder::RecordCount(std::uint32_t count) {
  record_count_ = count;
  return *this;
}

DbfBuilder& DbfBuilder::RecordLength(std::uint16_t length) {
  record_length_ = length;
  return *this;
}

DbfBuilder& DbfBuilder::TruncateTo(std::size_t size) {
  truncate_to_ = size;
  return *this;
}

std::uint16_t DbfBuilder::HeaderLengthValue() const {
  if (header_length_) return *header_length_;
  // Two fields give 32 + 64 + 1 = 97, the last byte being the terminator.
  return static_cast<std::uint16_t>(32 + 32 * fields_.size() + 1);
}

std::uint16_t DbfBuilder::RecordLengthValue() const {
  if (record_length_) return *record_length_;
  // Starts at 1 for the deletion mark; widths 8 and 5 make 14.
  std::size_t length = 1;
  for (const FieldSpec& field : fields_) length += field.width;
  return static_cast<std::uint16_t>(length);
}

std::string DbfBuilder::HeaderBytes() const {
  std::string bytes(32 + 32 * fields_.size() + 1, '\0');
  bytes[0] = static_cast<char>(version_);
  bytes[1] = 90;  // last update 1990-01-01
  bytes[2] = 1;
  bytes[3] = 1;
  PutLittleEndian(bytes, 4, record_count_.value_or(record_total_), 4);
  PutLittleEndian(bytes, 8, HeaderLengthValue(), 2);
  PutLittleEndian(bytes, 10, RecordLengthValue(), 2);
  std::size_t at = 32;
  for (const FieldSpec& field : fields_) {
    std::copy(field.name.begin(), field.name.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(at));
    bytes[at + 11] = field.type;
    bytes[at + 16] = static_cast<char>(field.width);
    bytes[at + 17] = static_cast<char>(field.decimals);
    at += 32;
  }
  bytes[at] = kTerminator;
  // A larger override pads with zeros after the terminator. A smaller one changes only the stated
  // length, and the descriptors stay whole.
  if (bytes.size() < HeaderLengthValue()) bytes.resize(HeaderLengthValue(), '\0');
  return bytes;
}

std::string DbfBuilder::RecordBytes(const std::vector<std::string_view>& values,
                                    bool deleted) const {
  std::string bytes(1, deleted ? '*' : ' ');
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& field = fields_[i];
    // Cutting the value to the width keeps the padding subtraction below from wrapping. A missing
    // value becomes blanks, and surplus values are ignored.
    const std::string_view value =
        i < values.size() ? values[i].substr(0, field.width) : std::string_view();
    const std::string padding(field.width - value.size(), ' ');
    // In a width of 5, "42" becomes three blanks and 42 for type N, but 42 and three blanks for
    // type C.
    if (RightAligned(field.type)) {
      bytes.append(padding).append(value);
    } else {
      bytes.append(value).append(padding);
    }
  }
  return bytes;
}

std::string DbfBuilder::Build() const {
  std::string bytes = HeaderBytes();
  bytes.append(records_);
  bytes.push_back(kEndMark);
  // The cut comes last, so it can take away the end mark, records or part of the header. The
  // minimum keeps a larger size from extending the table.
  if (truncate_to_) bytes.resize(std::min(bytes.size(), *truncate_to_));
  return bytes;
}

}  // namespace testsupport
