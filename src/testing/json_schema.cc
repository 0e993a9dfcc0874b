/*
 * Turns JSON text into a tree of JsonValue and lists where such a tree breaks a schema, which is
 * itself a JsonValue. Text goes through a recursive-descent parser that stops at the first error
 * and gives its byte offset. The check instead walks schema and value together and goes on after
 * most violations, adding each to one list with its path in the value. ReportSchemaViolations
 * joins the two: it reads the schema file, parses it and the report, and puts a failure of either
 * step in the same list.
 */
#include "testing/json_schema.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace testsupport {
namespace {

// Works in one pass over text_ with a single position, at_, which never goes beyond the end.
// Object, Array, String and Number are entered with at_ on the first character of their value and
// leave it just after the last. The text is only viewed, so it has to outlive the parser; the
// values hold copies.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The message is joined with at_ only here, which works because a failure leaves at_ where
  // parsing stopped. *error is not touched on success.
  std::optional<JsonValue> Document(std::string* error) {
    JsonValue value;
    if (!Value(&value)) {
      *error = error_ + " at byte " + std::to_string(at_);
      return std::nullopt;
    }
    // Value skips only the blanks in front of it, so those at the end are skipped here, before the
    // test that nothing follows.
    Blanks();
    if (at_ != text_.size()) {
      *error = "text after the value at byte " + std::to_string(at_);
      return std::nullopt;
    }
    return value;
  }

 private:
  // Gives false so that a caller can record the reason and leave in one statement.
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // Looks only at the word's own length: in "truex" it accepts "true", and the caller then fails
  // on the "x". On a mismatch at_ stays at the word's start.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("unknown word");
    at_ += word.size();
    return true;
  }

  // Expects a freshly made JsonValue: "null" and "false" rely on the defaults of its fields and do
  // not set them.
  bool Value(JsonValue* value) {
    Blanks();
    if (at_ == text_.size()) return Fail("end of text");
    switch (text_[at_]) {
      case '{':
        return Object(value);
      case '[':
        return Array(value);
      case '"':
        value->type = JsonValue::Type::kString;
        return String(&value->text);
      case 't':
        value->type = JsonValue::Type::kBool;
        value->boolean = true;
        return Word("true");
      case 'f':
        value->type = JsonValue::Type::kBool;
        return Word("false");
      case 'n':
        return Word("null");
      // Any other character lands here, so Number is also what rejects stray ones, with "a value
      // expected".
      default:
        return Number(value);
    }
  }

  bool Object(JsonValue* value) {
    value->type = JsonValue::Type::kObject;
    ++at_;
    Blanks();
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    while (true) {
      Blanks();
      std::string name;
      // Also refuses a comma before the closing brace: after {"a":1, the loop comes back here and
      // finds no quote.
      if (at_ == text_.size() || text_[at_] != '"') return Fail("a member name expected");
      if (!String(&name)) return false;
      Blanks();
      if (at_ == text_.size() || text_[at_] != ':') return Fail("':' expected");
      ++at_;
      JsonValue member;
      if (!Value(&member)) return false;
      // emplace leaves an existing member alone and gives false, which is how a repeated name is
      // noticed. The member's value has been parsed by then, so the reported byte lies after it.
      if (!value->members.emplace(std::move(name), std::move(member)).second) {
        return Fail("a member name given twice");
      }
      Blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
      return Fail("',' or '}' expected");
    }
  }

  bool Array(JsonValue* value) {
    value->type = JsonValue::Type::kArray;
    ++at_;
    Blanks();
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    while (true) {
      JsonValue item;
      // In [1,] the bracket after the comma reaches Number through Value and fails there as a
      // missing value.
      if (!Value(&item)) return false;
      value->items.push_back(std::move(item));
      Blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
      return Fail("',' or ']' expected");
    }
  }

  // Escapes are checked, not decoded beyond what the checks need: \uXXXX stays as written.
  bool String(std::string* out) {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, bytes from 0x80 up, as in UTF-8 text, would be negative where char is
      // signed and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a string");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as a string without its end.
      if (at_ == text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u':
          for (int i = 0; i < 4; ++i, ++at_) {
            if (at_ == text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
              return Fail("a \\u escape without four hex digits");
            }
          }
          // at_ is now just after the fourth digit, so six back is the backslash: with it at byte
          // 10, the digits are bytes 12 to 15, at_ is 16, and bytes 10 to 15 are copied.
          out->append(text_.substr(at_ - 6, 6));
          break;
        default:
          return Fail("an unknown escape");
      }
    }
    return Fail("a string without its end");
  }

  bool Number(JsonValue* value) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // Gives false when there was no digit to take, which makes "-", "1." and "1e" errors.
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (!digits()) return Fail("a value expected");
    value->integral = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      value->integral = false;
      if (!digits()) return Fail("digits expected after '.'");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      value->integral = false;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return Fail("digits expected in an exponent");
    }
    value->type = JsonValue::Type::kNumber;
    // strtod needs a terminated string, which a view into the text is not, hence the copy.
    value->number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

// Numbers are compared by value, not by spelling, so 1 equals 1.0. Arrays must agree in order,
// objects need not.
bool SameValue(const JsonValue& a, const JsonValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case JsonValue::Type::kNull:
      return true;
    case JsonValue::Type::kBool:
      return a.boolean == b.boolean;
    case JsonValue::Type::kNumber:
      return a.number == b.number;
    case JsonValue::Type::kString:
      return a.text == b.text;
    case JsonValue::Type::kArray:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!SameValue(a.items[i], b.items[i])) return false;
      }
      return true;
    case JsonValue::Type::kObject:
      // With equal counts and unique names, finding each member of a in b is enough; b cannot hold
      // an extra one.
      if (a.members.size() != b.members.size()) return false;
      for (const auto& [name, member] : a.members) {
        const auto other = b.members.find(name);
        if (other == b.members.end() || !SameValue(member, other->second)) return false;
      }
      return true;
  }
  return false;
}

bool HasType(const JsonValue& value, std::string_view type) {
  using Type = JsonValue::Type;
  if (type == "object") return value.type == Type::kObject;
  if (type == "array") return value.type == Type::kArray;
  if (type == "string") return value.type == Type::kString;
  if (type == "boolean") return value.type == Type::kBool;
  if (type == "null") return value.type == Type::kNull;
  if (type == "number") return value.type == Type::kNumber;
  // Goes by the value and not by `integral`: 2.0 and 2e3 are integers here, 2.5 is not.
  if (type == "integer") {
    return value.type == Type::kNumber && value.number == std::floor(value.number);
  }
  // A type name not listed above fits no value, so Check reports it as a type violation.
  return false;
}

// Keeps the whole schema by reference, because a $ref met deep inside it is looked up from the
// top; the schema must outlive the checker.
class Checker {
 public:
  explicit Checker(const JsonValue& root) : root_(root) {}

  // Calls itself for each part of the value with the matching part of the schema, and only appends
  // to *out. The place grows on the way down: from "" to "/runs" for a member, then "/runs/0" for
  // its first item.
  void Check(const JsonValue& schema, const JsonValue& value, const std::string& place,
             std::vector<std::string>* out) const {
    static const std::set<std::string> kUnderstood = {
        "$schema", "$id",     "$defs",      "title",    "description",
        "type",    "enum",    "properties", "required", "additionalProperties",
        "items",   "minimum", "oneOf",      "$ref"};
    // A schema may be a plain true, which allows everything, or false, which allows nothing.
    if (schema.type == JsonValue::Type::kBool) {
      if (!schema.boolean) out->push_back(place + ": no value is allowed here");
      return;
    }
    for (const auto& [word, part] : schema.members) {
      if (!kUnderstood.contains(word))
        out->push_back(place + ": the schema's \"" + word + "\" is not understood");
    }
    const auto member = [&schema](std::string_view name) -> const JsonValue* {
      const auto found = schema.members.find(std::string(name));
      return found == schema.members.end() ? nullptr : &found->second;
    };
    if (const JsonValue* ref = member("$ref")) {
      constexpr std::string_view kDefs = "#/$defs/";
      const JsonValue* target = nullptr;
      const auto defs = root_.members.find("$defs");
      // The prefix test comes first because substr cuts off those 8 characters unseen:
      // "#/$defs/run" looks up "run".
      if (ref->text.starts_with(kDefs) && defs != root_.members.end()) {
        const auto def = defs->second.members.find(ref->text.substr(kDefs.size()));
        if (def != defs->second.members.end()) target = &def->second;
      }
      if (target == nullptr) {
        out->push_back(place + ": the schema's $ref " + ref->text + " leads nowhere");
      } else {
        // No return follows: the words beside a $ref are checked as well as its target.
        Check(*target, value, place, out);
      }
    }
    if (const JsonValue* type = member("type"); type != nullptr && !HasType(value, type->text)) {
      out->push_back(place + ": not of type " + type->text);
      // The remaining words would mostly add noise about a value of the wrong type, so the check
      // of this value ends here.
      return;
    }
    if (const JsonValue* options = member("enum")) {
      bool found = false;
      for (const JsonValue& option : options->items) found = found || SameValue(option, value);
      if (!found) out->push_back(place + ": a value the schema does not list");
    }
    // Values that are not numbers pass, and so does one equal to the minimum.
    if (const JsonValue* minimum = member("minimum"); minimum != nullptr &&
                                                      value.type == JsonValue::Type::kNumber &&
                                                      value.number < minimum->number) {
      out->push_back(place + ": below the minimum");
    }
    if (const JsonValue* options = member("oneOf")) {
      int matching = 0;
      std::optional<std::vector<std::string>> closest;
      for (const JsonValue& option : options->items) {
        // Each choice gets a list of its own, so that the violations of choices that were not
        // meant do not reach *out.
        std::vector<std::string> broken;
        Check(option, value, place, &broken);
        if (broken.empty()) ++matching;
        // broken is moved from here, so it has to be counted as a match first. On a tie the
        // earlier choice stays: with 2, 1 and 1 violations the second is kept.
        if (!closest || broken.size() < closest->size()) closest = std::move(broken);
      }
      if (matching != 1) {
        out->push_back(place + ": matches " + std::to_string(matching) +
                       " of the schema's choices, not one");
        // What keeps the nearest choice from matching tells most.
        if (matching == 0 && closest) out->insert(out->end(), closest->begin(), closest->end());
      }
    }
    if (value.type == JsonValue::Type::kObject) {
      if (const JsonValue* required = member("required")) {
        for (const JsonValue& name : required->items) {
          if (!value.members.contains(name.text)) out->push_back(place + ": no " + name.text);
        }
      }
      const JsonValue* properties = member("properties");
      const JsonValue* additional = member("additionalProperties");
      // members is a map, so violations come in the order of the names, not in that of the text.
      for (const auto& [name, item] : value.members) {
        const JsonValue* property = nullptr;
        if (properties != nullptr) {
          const auto found = properties->members.find(name);
          if (found != properties->members.end()) property = &found->second;
        }
        if (property != nullptr) {
          // A member that is not in `properties` has no schema to be checked against; it is
          // reported only where additionalProperties is false.
          Check(*property, item, place + "/" + name, out);
        } else if (additional != nullptr && additional->type == JsonValue::Type::kBool &&
                   !additional->boolean) {
          out->push_back(place + ": " + name + " is not in the schema");
        }
      }
    }
    if (const JsonValue* items = member("items");
        items != nullptr && value.type == JsonValue::Type::kArray) {
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        Check(*items, value.items[i], place + "/" + std::to_string(i), out);
      }
    }
  }

 private:
  const JsonValue& root_;
};

}  // namespace

std::optional<JsonValue> ParseJson(std::string_view text, std::string* error) {
  return Parser(text).Document(error);
}

std::vector<std::string> SchemaViolations(const JsonValue& schema, const JsonValue& value) {
  std::vector<std::string> violations;
  // The schema is passed twice: as the root for $ref and as the part to start from.
  Checker(schema).Check(schema, value, "", &violations);
  return violations;
}

std::vector<std::string> ReportSchemaViolations(std::string_view report) {
  // A file that cannot be opened gives an empty text, which ParseJson refuses with "end of text at
  // byte 0", so it needs no test of its own. Binary mode keeps the reported offsets equal to those
  // in the file.
  std::ifstream file(CONVERT_REPORT_SCHEMA, std::ios::binary);
  // The extra parentheses keep this from being read as the declaration of a function.
  const std::string schema_text((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::string error;
  const std::optional<JsonValue> schema = ParseJson(schema_text, &error);
  if (!schema) return {"the schema " + std::string(CONVERT_REPORT_SCHEMA) + ": " + error};
  const std::optional<JsonValue> value = ParseJson(report, &error);
  if (!value) return {"the report is no JSON: " + error};
  return SchemaViolations(*schema, *value);
}

}  // namespace testsupport
