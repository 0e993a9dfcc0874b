// DbfBuilder: writes dBase III data tables for tests, benchmarks and sample data: a header, field
// descriptors, records with their deletion flags, and knobs that make the header lie about the
// file (header length, record count, record length) or cut the file short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class DbfBuilder {
 public:
  static constexpr std::uint8_t kWithoutMemo = 0x03;
  static constexpr std::uint8_t kWithMemo = 0x83;

  explicit DbfBuilder(std::uint8_t version = kWithoutMemo) : version_(version) {}

  DbfBuilder& Version(std::uint8_t version);
  // Adds a field descriptor: type letter ("C", "N", "D", "L", "M"), name (cut to 10 characters)
  // and width in bytes.
  DbfBuilder& Field(char type, std::string_view name, std::uint8_t width,
                    std::uint8_t decimals = 0);
  // Adds a record: one value per field, in field order (missing values are blank). A value is cut
  // to its field's width and padded with blanks: numbers ("N", "F") and memo block numbers ("M")
  // to the right, as dBase stores them, the others to the left.
  DbfBuilder& Record(const std::vector<std::string_view>& values, bool deleted = false);
  // Adds a record of exactly these bytes, deletion flag included.
  DbfBuilder& RawRecord(std::string_view bytes);

  // Knobs that make the header say something other than what the file holds. A header length
  // above the one the fields give pads the header with zeros, so the records start there.
  DbfBuilder& HeaderLength(std::uint16_t length);
  DbfBuilder& RecordCount(std::uint32_t count);
  DbfBuilder& RecordLength(std::uint16_t length);
  // Cuts the built file to its first `size` bytes (a truncated descriptor area, records past
  // the end of the file).
  DbfBuilder& TruncateTo(std::size_t size);

  // The header length and record length the header will hold.
  std::uint16_t HeaderLengthValue() const;
  std::uint16_t RecordLengthValue() const;

  // The bytes before the first record: the header, the descriptors, the terminator and the
  // padding up to a larger announced header length.
  std::string HeaderBytes() const;
  // The bytes of one record as Record would add it.
  std::string RecordBytes(const std::vector<std::string_view>& values, bool deleted = false) const;
  // The whole file: header, records and the end mark (code 26), cut as TruncateTo says.
  std::string Build() const;

 private:
  struct FieldSpec {
    char type;
    std::string name;
    std::uint8_t width;
    std::uint8_t decimals;
  };

  std::uint8_t version_;
  std::vector<FieldSpec> fields_;
  std::string records_;
  std::uint32_t record_total_ = 0;
  std::optional<std::uint16_t> header_length_;
  std::optional<std::uint32_t> record_count_;
  std::optional<std::uint16_t> record_length_;
  std::optional<std::size_t> truncate_to_;
};

}  // namespace testsupport
