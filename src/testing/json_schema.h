// JSON as the tests read the programs' reports: a parser, and a check of a value against a JSON
// Schema, of the parts of JSON Schema that the project's report schema uses.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  bool integral = false;  // written without a fraction or an exponent
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;
};

// Parses `text`, one value with blanks around it allowed; nullopt, and `*error` set, when it is
// no JSON.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error);

// The ways `value` breaks `schema`, each with the place in the value ("/runs/0/forms/1/line");
// empty when it keeps to it. Understood: type, enum, properties, required, additionalProperties
// (false), items, minimum, oneOf and $ref into the schema's own "$defs"; anything else in the
// schema is a violation of its own, so that a schema never checks less than it says.
std::vector<std::string> SchemaViolations(const JsonValue& schema, const JsonValue& value);

// The violations of `report` against the project's schema of the programs' JSON reports
// (schema/report.schema.json), or why the report or the schema could not be read.
std::vector<std::string> ReportSchemaViolations(std::string_view report);

}  // namespace testsupport
