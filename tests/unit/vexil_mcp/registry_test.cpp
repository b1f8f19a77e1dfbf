// Input schemas generated from argument records, and strict decoding of call arguments.
#include "platform/json_codec.hpp"
#include "vexil_mcp/tools/registry.hpp"

#include <gtest/gtest.h>

#include "vexil_mcp/tools/util.hpp"

namespace rt {

// Checks two things derived from a plain argument struct and its platform::json::Descriptor: the
// JSON Schema that input_schema<R>() builds, and the record or error text that
// decode_arguments<R>() makes from a call. The structs in rt differ in field types and in which
// fields are std::optional, while the Descriptor specializations give fields their JSON key,
// member pointer, description and sometimes limits. Schema tests compare with parsed literal JSON;
// decoding tests go through decode_error, which wraps JSON text in a ToolCall and turns a
// DecodeError into a string. The last test covers name lookup and ordering in Router.
struct SearchArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
};

struct IssueArgs {
  std::string issue_id;
};

struct NoArgs {};

struct TimelineArgs {
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> issue_ids;
  std::optional<std::int64_t> minutes_per_day;
};

struct WorkArgs {
  std::string issue_id;
  // The initializer is no default for callers: the member is not optional, so a call without the
  // key fails with "missing field `minutes`" and the schema lists it as required.
  std::uint32_t minutes = 0;
  std::string description;
};

struct ChoiceArgs {
  std::optional<std::string> mode;
  std::optional<std::uint32_t> count;
  std::optional<bool> verbose;
};

// The order matters: the schema enum and the "unknown variant" message both list the values in
// this order.
constexpr std::string_view k_modes[] = {"a", "b"};

}  // namespace rt

// A Descriptor specialization has to precede the first use of input_schema or decode_arguments
// with its record. It stands outside rt because a specialization must be declared in a scope that
// encloses the primary template.
template <>
struct platform::json::Descriptor<rt::SearchArgs> {
  using R = rt::SearchArgs;
  static constexpr std::string_view name = "SearchArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("query", &R::query, vexil_mcp::tools::logged::value,
                            "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\nDefaults to all "
                            "visible issues when empty."),
      vexil_mcp::tools::arg("top", &R::top, vexil_mcp::tools::logged::value, "Maximum number of issues to return."),
      vexil_mcp::tools::arg("skip", &R::skip, vexil_mcp::tools::logged::value,
                            "Number of issues to skip (for paging).")};
};

template <>
struct platform::json::Descriptor<rt::IssueArgs> {
  using R = rt::IssueArgs;
  // Appears in the error text when the arguments are not an object: "expected struct IssueArgs".
  static constexpr std::string_view name = "IssueArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.")};
};

template <>
struct platform::json::Descriptor<rt::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};

template <>
struct platform::json::Descriptor<rt::TimelineArgs> {
  using R = rt::TimelineArgs;
  static constexpr std::string_view name = "TimelineArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("query", &R::query, vexil_mcp::tools::logged::value, "Query."),
      vexil_mcp::tools::arg("issue_ids", &R::issue_ids, vexil_mcp::tools::logged::count, "Explicit set of issue IDs."),
      vexil_mcp::tools::arg("minutes_per_day", &R::minutes_per_day, vexil_mcp::tools::logged::value,
                            "Working minutes per day.")};
};

template <>
struct platform::json::Descriptor<rt::WorkArgs> {
  using R = rt::WorkArgs;
  static constexpr std::string_view name = "WorkArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value, "Issue ID."),
      vexil_mcp::tools::arg("minutes", &R::minutes, vexil_mcp::tools::logged::value,
                            "Duration of the work in minutes (must be positive)."),
      vexil_mcp::tools::arg("description", &R::description, vexil_mcp::tools::logged::value, "Description.")};
};

template <>
struct platform::json::Descriptor<rt::ChoiceArgs> {
  using R = rt::ChoiceArgs;
  static constexpr std::string_view name = "ChoiceArgs";
  // The trailing braces are designated initializers, so a setting left out keeps its default.
  // default_json holds JSON text: "100" comes out in the schema as the number 100, in place of the
  // null that the other optional fields get.
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("mode", &R::mode, vexil_mcp::tools::logged::value, "Mode.", {.one_of = rt::k_modes}),
      vexil_mcp::tools::arg("count", &R::count, vexil_mcp::tools::logged::value, "Count.",
                            {.maximum = 10, .default_json = "100"}),
      vexil_mcp::tools::arg("verbose", &R::verbose, vexil_mcp::tools::logged::value, "Verbose.")};
};

namespace {

using platform::json::Json;
using vexil_mcp::tools::input_schema;

// Returns the root by value because the Document is a temporary that ends with the return
// statement.
Json parse(std::string_view text) { return platform::json::Document::parse(text).root(); }

TEST(InputSchema, OptionalFieldsHaveNullableTypesDefaultsAndNoRequiredList) {
  // In the raw string, \n stays as two characters until the JSON parser turns it into a line
  // break, which then matches the real one in the descriptor's text. The whole object is compared,
  // so an unexpected "required" member would fail the test too.
  const Json expected = parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {
      "query": {"description": "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\nDefaults to all visible issues when empty.",
                "type": ["string", "null"], "default": null},
      "top": {"description": "Maximum number of issues to return.",
              "type": ["integer", "null"], "format": "uint32", "minimum": 0, "default": null},
      "skip": {"description": "Number of issues to skip (for paging).",
               "type": ["integer", "null"], "format": "uint32", "minimum": 0, "default": null}
    }
  })");
  EXPECT_EQ(*input_schema<rt::SearchArgs>(), expected);
}

// JSON arrays compare by position, so the order of "required" is checked here: it follows the
// Descriptor tuple. Without std::optional the type is a single string instead of a pair with
// "null", and no default is written.
TEST(InputSchema, RequiredFieldsAreListedInDeclarationOrder) {
  const Json expected = parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {
      "issue_id": {"description": "Issue ID.", "type": "string"},
      "minutes": {"description": "Duration of the work in minutes (must be positive).",
                  "type": "integer", "format": "uint32", "minimum": 0},
      "description": {"description": "Description.", "type": "string"}
    },
    "required": ["issue_id", "minutes", "description"]
  })");
  EXPECT_EQ(*input_schema<rt::WorkArgs>(), expected);
}

// With an empty field tuple, "properties" and "required" are left out altogether, not written as
// empty containers.
TEST(InputSchema, RecordWithoutFieldsHasOnlySchemaAndType) {
  EXPECT_EQ(*input_schema<rt::NoArgs>(),
            parse(R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "type": "object"})"));
}

TEST(InputSchema, ListsSignedIntegersAndAnnotations) {
  const Json timeline = *input_schema<rt::TimelineArgs>();
  EXPECT_EQ(timeline["properties"]["issue_ids"],
            parse(R"({"description": "Explicit set of issue IDs.", "type": ["array", "null"],
                      "items": {"type": "string"}, "default": null})"));
  // Unlike uint32, a signed field gets no "minimum".
  EXPECT_EQ(timeline["properties"]["minutes_per_day"],
            parse(R"({"description": "Working minutes per day.", "type": ["integer", "null"],
                      "format": "int64", "default": null})"));

  const Json choice = *input_schema<rt::ChoiceArgs>();
  // The enum has null added after the two modes because the field is optional; without it the
  // schema would refuse the null that its own type and default permit.
  EXPECT_EQ(choice["properties"]["mode"],
            parse(R"({"description": "Mode.", "type": ["string", "null"], "enum": ["a", "b", null], "default": null})"));
  EXPECT_EQ(choice["properties"]["count"],
            parse(R"({"description": "Count.", "type": ["integer", "null"], "format": "uint32", "minimum": 0,
                      "maximum": 10, "default": 100})"));
  EXPECT_EQ(choice["properties"]["verbose"],
            parse(R"({"description": "Verbose.", "type": ["boolean", "null"], "default": null})"));
}

TEST(InputSchema, IsGeneratedOnceAndShared) {
  // Compares addresses, not contents. Both returned pointers live until the end of the full
  // expression, so two separately built schemas could not share an address by chance.
  EXPECT_EQ(input_schema<rt::SearchArgs>().get(), input_schema<rt::SearchArgs>().get());
}

// Decodes `arguments_json` (empty: a call without arguments) as record R; returns the error text or "".
template <class R>
std::string decode_error(std::string_view arguments_json, R* out = nullptr) {
  // Stays null for empty text, so the call keeps its default arguments member. That is a different
  // input from the JSON text null.
  std::shared_ptr<platform::json::Document> document;
  platform::mcp::ToolCall call;
  if (!arguments_json.empty()) {
    // {"top": 0} becomes {"arguments":{"top": 0}}. Parsing happens before the try block, so an
    // exception thrown here would leave the function; the duplicate key errors expected below must
    // therefore come from decode_arguments.
    document = std::make_shared<platform::json::Document>(
        platform::json::Document::parse("{\"arguments\":" + std::string(arguments_json) + "}"));
    // The call holds a pointer into the parsed tree, so it is given the Document as well, which
    // keeps that tree alive during decoding.
    call.arguments = &*document->root().find("arguments");
    call.document = document;
  }
  try {
    R value = vexil_mcp::tools::decode_arguments<R>(call);
    // Reached only after a successful decode; on an error the caller's record keeps its old
    // contents.
    if (out != nullptr) {
      *out = std::move(value);
    }
    return "";
  } catch (const platform::json::DecodeError& e) {
    return e.what();
  }
}

struct DecodeCase {
  std::string_view arguments;
  std::string_view error;  // "" = accepted
};

// The wording separates two failures: an integer outside 0 to 4294967295 is an "invalid value",
// while another JSON type is an "invalid type". A number written with a fraction or exponent
// counts as floating point even when it is whole, so 5.0 is refused.
TEST(DecodeArguments, UnsignedThirtyTwoBitBounds) {
  const DecodeCase cases[] = {
      {R"({"top": 0})", ""},
      {R"({"top": -0})", ""},  // a signed zero is zero
      {R"({"top": 4294967295})", ""},
      {R"({"top": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"top": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"top": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"top": 5.0})", "invalid type: floating point `5`, expected u32"},
      {R"({"top": "5"})", "invalid type: string \"5\", expected u32"},
      {R"({"top": true})", "invalid type: boolean `true`, expected u32"},
      {R"({"top": 1e30})", "invalid type: floating point `1e+30`, expected u32"},
      {R"({"query": 7})", "invalid type: integer `7`, expected a string"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode_error<rt::SearchArgs>(c.arguments), c.error) << c.arguments;
  }
  // An empty error text shows only that the input was accepted, so the largest value is decoded
  // again to check that it arrives unchanged.
  rt::SearchArgs args;
  ASSERT_EQ(decode_error<rt::SearchArgs>(R"({"top": 4294967295})", &args), "");
  EXPECT_EQ(args.top, 4294967295U);
}

TEST(DecodeArguments, NullIsAbsentAndUnknownKeysAreIgnored) {
  rt::SearchArgs args;
  ASSERT_EQ(decode_error<rt::SearchArgs>(R"({"query": null, "top": 5, "extra": {"deep": [1]}})", &args), "");
  EXPECT_FALSE(args.query.has_value());
  EXPECT_EQ(args.top, 5U);
  EXPECT_FALSE(args.skip.has_value());

  // args still holds top = 5 from the decode above; finding it absent afterwards shows that the
  // whole record is replaced, not merged.
  ASSERT_EQ(decode_error<rt::SearchArgs>("", &args), "");  // no arguments at all
  EXPECT_FALSE(args.top.has_value());
  ASSERT_EQ(decode_error<rt::SearchArgs>("null", &args), "");
  ASSERT_EQ(decode_error<rt::SearchArgs>(R"({"query": ""})", &args), "");
  EXPECT_EQ(args.query, "");  // an empty text is present, not absent
}

// A required field must be present under its exact, case-sensitive key and hold a string, but the
// string may be empty. Null, which means absent for an optional field, is a type error here.
TEST(DecodeArguments, RequiredFieldsAndShapes) {
  const DecodeCase cases[] = {
      {"", "missing field `issue_id`"},
      {"{}", "missing field `issue_id`"},
      {R"({"Issue_Id": "ABC-1"})", "missing field `issue_id`"},
      {R"({"issue_id": "ABC-1", "fields": "x"})", ""},
      {R"({"issue_id": ""})", ""},
      {R"({"issue_id": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"issue_id": null})", "invalid type: null, expected a string"},
      {R"({"issue_id": "A", "issue_id": "B"})", "duplicate field `issue_id`"},
      // One policy for the whole message: a repeated key is refused also where the record does not
      // look, in an unlisted member or deeper.
      {R"({"issue_id": "A", "extra": 1, "extra": 2})", "duplicate field `extra`"},
      {R"({"issue_id": "A", "fields": {"x": [{"y": 1, "y": 1}]}})", "duplicate field `y`"},
      {R"("ABC-1")", "invalid type: string \"ABC-1\", expected struct IssueArgs"},
      {R"(["ABC-1"])", "invalid type: sequence, expected struct IssueArgs"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode_error<rt::IssueArgs>(c.arguments), c.error) << c.arguments;
  }
}

TEST(DecodeArguments, ListsSignedIntegersRequiredNumbersAndAnnotations) {
  rt::TimelineArgs timeline;
  // An empty list is present with no elements, whereas null leaves the optional unset.
  ASSERT_EQ(decode_error<rt::TimelineArgs>(R"({"issue_ids": [], "minutes_per_day": -5})", &timeline), "");
  ASSERT_TRUE(timeline.issue_ids.has_value());
  EXPECT_TRUE(timeline.issue_ids->empty());
  EXPECT_EQ(timeline.minutes_per_day, -5);
  ASSERT_EQ(decode_error<rt::TimelineArgs>(R"({"issue_ids": null})", &timeline), "");
  EXPECT_FALSE(timeline.issue_ids.has_value());

  // Elements are checked one by one, and a lone string is not taken as a list of one.
  // 9223372036854775808 is 2^63, one above the largest int64, and the message still prints it
  // exactly.
  const std::pair<std::string_view, std::string_view> timeline_cases[] = {
      {R"({"issue_ids": ["A-1", 2]})", "invalid type: integer `2`, expected a string"},
      {R"({"issue_ids": "A-1"})", "invalid type: string \"A-1\", expected a sequence"},
      {R"({"minutes_per_day": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& [arguments, error] : timeline_cases) {
    EXPECT_EQ(decode_error<rt::TimelineArgs>(arguments), error) << arguments;
  }

  // Zero minutes decodes without error: the "must be positive" in the description is text for the
  // reader, and the u32 range begins at 0.
  EXPECT_EQ(decode_error<rt::WorkArgs>(R"({"issue_id": "A-1", "minutes": 0, "description": ""})"), "");
  EXPECT_EQ(decode_error<rt::WorkArgs>(R"({"issue_id": "A-1", "description": "d"})"), "missing field `minutes`");
  EXPECT_EQ(decode_error<rt::WorkArgs>(R"({"issue_id": "A-1", "minutes": null, "description": "d"})"),
            "invalid type: null, expected u32");

  // The annotations also bind the decoder, not just the schema. The maximum is inclusive: 10
  // passes and 11 fails.
  EXPECT_EQ(decode_error<rt::ChoiceArgs>(R"({"mode": "b", "count": 10, "verbose": false})"), "");
  EXPECT_EQ(decode_error<rt::ChoiceArgs>(R"({"mode": "c"})"), "unknown variant `c`, expected one of `a`, `b`");
  EXPECT_EQ(decode_error<rt::ChoiceArgs>(R"({"count": 11})"), "invalid value: integer `11`, expected at most 10");
  EXPECT_EQ(decode_error<rt::ChoiceArgs>(R"({"verbose": 1})"), "invalid type: integer `1`, expected a boolean");
}

TEST(Router, FindsByExactNameAndListsSortedByName) {
  vexil_mcp::tools::Router router;
  const auto body = [](const vexil_mcp::tools::Client&, rt::NoArgs) -> vexil_mcp::ToolResult { return "[]"; };
  router.add<rt::NoArgs>("list_b", "B", body);
  router.add<rt::NoArgs>("add_a", "A", body);
  router.add<rt::NoArgs>("Zeta", "Z", body);
  ASSERT_NE(router.find("add_a"), nullptr);
  // Neither a different case nor a mere prefix of a registered name matches.
  EXPECT_EQ(router.find("ADD_A"), nullptr);
  EXPECT_EQ(router.find("add_"), nullptr);

  std::vector<std::string> names;
  for (const platform::mcp::Tool& tool : router.list()) {
    names.push_back(tool.name);
  }
  // Uppercase letters have lower byte values than lowercase ones, so "Zeta" precedes "add_a".
  // Registration order was list_b, add_a, Zeta and has no effect.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "add_a", "list_b"}));  // byte order

  const std::string_view order[] = {"add_a", "list_b"};
  // Names given to order_by come first, in the given order; "Zeta", which is not among them, moves
  // from the front to the end.
  router.order_by(order);
  EXPECT_EQ(router.routes()[0].descriptor.name, "add_a");
  EXPECT_EQ(router.routes()[1].descriptor.name, "list_b");
  EXPECT_EQ(router.routes()[2].descriptor.name, "Zeta");
}

}  // namespace
