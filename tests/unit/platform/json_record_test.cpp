// Framework behaviour of the JSON records beyond what the YouTrack records show: the document's
// duplicate detection, number ranges, broken text, nesting limits, and the agreement of the direct
// text reader and writer with the document path they shortcut.
#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace probe {

using platform::json::Json;

struct Inner {
  std::string name;
  std::int64_t n = 0;
};

// A type whose codec has no text functions: from_text and to_text go through a Json value.
struct Opaque {
  std::string text;
};

// One member per reading mode and omit rule.
struct Probe {
  std::string req;
  std::int64_t def = 0;
  std::string tol;
  std::optional<std::int64_t> opt;
  Json any;
  std::optional<std::string> computed;
  std::vector<Inner> list;
  std::uint64_t big = 0;
  bool flag = false;
  std::optional<Inner> inner;
  Opaque opaque;
};

}  // namespace probe

template <>
struct platform::json::Descriptor<probe::Inner> {
  using R = probe::Inner;
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{
      field("name", &R::name, Mode::required),
      field("n", &R::n, Mode::defaulted),
  };
};

template <>
struct platform::json::Codec<probe::Opaque> {
  static probe::Opaque read(const Json& v, const ReadContext&) {
    if (!v.is_string()) {
      detail::throw_invalid_type(v, "an opaque text");
    }
    return probe::Opaque{v.get<std::string>()};
  }
  static Json write(const probe::Opaque& v) { return Json::array({v.text}); }
};

template <>
struct platform::json::Descriptor<probe::Probe> {
  using R = probe::Probe;
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields = std::tuple{
      field("req", &R::req, Mode::required),
      field("def", &R::def, Mode::defaulted),
      field("tol", &R::tol, Mode::null_tolerant),
      field("opt", &R::opt, Mode::optional, Omit::when_absent),
      field("any", &R::any, Mode::any),
      field("computed", &R::computed, Mode::never_read, Omit::when_absent),
      field("list", &R::list, Mode::defaulted, Omit::when_empty),
      field("big", &R::big, Mode::defaulted),
      field("flag", &R::flag, Mode::defaulted),
      field("inner", &R::inner, Mode::optional),
      field("opaque", &R::opaque, Mode::defaulted),
  };
};

namespace {

namespace json = platform::json;
using json::DecodeError;
using json::Document;
using json::Json;
using probe::Probe;

// What reading `text` gives: the value written compactly, or "error: " and the message.
template <class T>
std::string through_text(std::string_view text) {
  try {
    return json::to_text(json::from_text<T>(text), false);
  } catch (const DecodeError& e) {
    return std::string("error: ") + e.what();
  }
}

// The same through the document path, which the text reader and writer must agree with.
template <class T>
std::string through_document(std::string_view text) {
  try {
    const Document document = Document::parse(text);
    const T value = json::Codec<T>::read(document.root(), json::ReadContext{&document});
    return json::dump(json::to_value(value), false);
  } catch (const DecodeError& e) {
    return std::string("error: ") + e.what();
  }
}

std::string nested(std::size_t depth, std::string_view leaf = "1") {
  return std::string(depth, '[') + std::string(leaf) + std::string(depth, ']');
}

constexpr std::string_view k_full =
    R"({"$type":"P","list":[{"name":"a","n":-3},{"x":{"y":[1,2,{"z":null}]},"name":"b"}],)"
    R"("req":"r","def":12,"tol":"t","opt":7,"any":{"b":[1,2.5,"s",null,true],"a":{}},)"
    R"("computed":"ignored","big":18446744073709551615,"flag":true,"inner":{"name":"i"},"opaque":"o"})";

// Texts whose outcome is fixed here; each also runs through the document path.
struct Expectation {
  std::string_view text;
  std::string_view outcome;
};

const Expectation k_expectations[] = {
    {R"({"req":"a"})", R"({"req":"a","def":0,"tol":"","any":null,"big":0,"flag":false,"inner":null,"opaque":[""]})"},
    {k_full,
     R"({"req":"r","def":12,"tol":"t","opt":7,"any":{"b":[1,2.5,"s",null,true],"a":{}},)"
     R"("list":[{"name":"a","n":-3},{"name":"b","n":0}],"big":18446744073709551615,"flag":true,)"
     R"("inner":{"name":"i","n":0},"opaque":["o"]})"},
    // Modes.
    {R"({})", "error: missing field `req`"},
    {R"({"req":null})", "error: invalid type: null, expected a string"},
    {R"({"req":"a","def":null})", "error: invalid type: null, expected i64"},
    {R"({"req":"a","tol":null,"opt":null,"inner":null})",
     R"({"req":"a","def":0,"tol":"","any":null,"big":0,"flag":false,"inner":null,"opaque":[""]})"},
    {R"({"req":"a","list":null})", "error: invalid type: null, expected a sequence"},
    {R"({"req":"a","list":[{"n":1}]})", "error: missing field `name`"},
    {R"({"req":"a","flag":"yes"})", R"(error: invalid type: string "yes", expected a boolean)"},
    {R"({"req":"a","inner":[]})", "error: invalid type: sequence, expected struct Inner"},
    {R"({"req":"a","opaque":5})", "error: invalid type: integer `5`, expected an opaque text"},
    {R"([])", "error: invalid type: sequence, expected struct Probe"},
    {R"("x")", R"(error: invalid type: string "x", expected struct Probe)"},
    {R"(null)", "error: invalid type: null, expected struct Probe"},
    // Duplicates: listed members only, at any depth; never-read and unlisted ones may repeat.
    {R"({"req":"a","req":"b"})", "error: duplicate field `req`"},
    {R"({"req":"a","inner":{"name":"x","name":"y"}})", "error: duplicate field `name`"},
    {R"({"req":"a","list":[{"name":"x"},{"name":"x","n":1,"n":2}]})", "error: duplicate field `n`"},
    // ... also when the enclosing object goes on growing after the repeating one has closed.
    {R"({"inner":{"name":"x","name":"y"},"a":1,"b":2,"c":3,"d":4,"e":5,"req":"r"})", "error: duplicate field `name`"},
    {R"({"req":"a","computed":1,"computed":2,"$type":"A","$type":"B"})",
     R"({"req":"a","def":0,"tol":"","any":null,"big":0,"flag":false,"inner":null,"opaque":[""]})"},
    // An "any" value keeps a repeated key in its first place with its last value.
    {R"({"req":"a","any":{"k":1,"m":2,"k":3}})",
     R"({"req":"a","def":0,"tol":"","any":{"k":3,"m":2},"big":0,"flag":false,"inner":null,"opaque":[""]})"},
    // Integer ranges.
    {R"({"req":"a","def":9223372036854775807})",
     R"({"req":"a","def":9223372036854775807,"tol":"","any":null,"big":0,"flag":false,"inner":null,"opaque":[""]})"},
    {R"({"req":"a","def":-9223372036854775808})",
     R"({"req":"a","def":-9223372036854775808,"tol":"","any":null,"big":0,"flag":false,"inner":null,"opaque":[""]})"},
    {R"({"req":"a","def":9223372036854775808})", "error: invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"req":"a","def":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
    {R"({"req":"a","big":-1})", "error: invalid value: integer `-1`, expected u64"},
    // Escaped keys match their decoded text.
    {R"({"r\u0065q":"a\u00e9\ud83d\ude00"})",
     "{\"req\":\"a\xC3\xA9\xF0\x9F\x98\x80\",\"def\":0,\"tol\":\"\",\"any\":null,\"big\":0,\"flag\":false,"
     "\"inner\":null,\"opaque\":[\"\"]}"},
};

TEST(JsonRecordTest, ReadsEachModeAsSpecified) {
  for (const Expectation& e : k_expectations) {
    EXPECT_EQ(through_text<Probe>(e.text), e.outcome) << e.text;
    EXPECT_EQ(through_document<Probe>(e.text), e.outcome) << e.text;
  }
}

// Texts where only the agreement of both paths is checked: syntax, strings, numbers, nesting.
const std::string_view k_corpus[] = {
    "",
    "   ",
    "\xEF\xBB\xBF{\"req\":\"bom\"}",
    "{\"req\":\"a\"} ",
    "{\"req\":\"a\"} x",
    "{\"req\":\"a\"}{}",
    "{\"req\":\"a\",}",
    "{,\"req\":\"a\"}",
    "{\"req\" \"a\"}",
    "{\"req\":\"a\"",
    "{\"req\":\"a",
    "{\"req\":tru}",
    "{\"req\":\"a\",\"flag\":True}",
    "{\"req\":\"a\",\"def\":01}",
    "{\"req\":\"a\",\"def\":-}",
    "{\"req\":\"a\",\"def\":1.}",
    "{\"req\":\"a\",\"def\":1e}",
    "{\"req\":\"a\",\"def\":+1}",
    "{\"req\":\"a\",\"def\":-0}",
    "{\"req\":\"a\",\"def\":1e2}",
    "{\"req\":\"a\",\"def\":-9223372036854775809}",
    "{\"req\":\"a\",\"big\":-0}",
    "{\"req\":\"a\",\"big\":18446744073709551616}",
    "{\"req\":\"a\",\"any\":[1.0,-0.0,0.1,1e300,1E-5,2.5e+3,123456789012345678901234567890]}",
    "{\"req\":\"a\",\"any\":1e400}",
    "{\"req\":\"a\",\"any\":-1e400}",
    "{\"req\":\"a\",\"any\":1e-400}",
    "{\"req\":\"a\",\"unlisted\":1e400}",
    "{\"req\":\"a\",\"unlisted\":[2.5,-1e309]}",
    "{\"req\":\"a\",\"any\":[]}",
    "{\"req\":\"a\",\"any\":{\"\":{\"\":[[],{}]}}}",
    "{\"req\":\"\\u0000\\/\\b\\f\\n\\r\\t\\\"\\\\\"}",
    "{\"req\":\"\\x\"}",
    "{\"req\":\"\\u12\"}",
    "{\"req\":\"\\u12G4\"}",
    "{\"req\":\"\\ud83d\"}",
    "{\"req\":\"\\ud83dx\"}",
    "{\"req\":\"\\ud83d\\u0041\"}",
    "{\"req\":\"\\ude00\"}",
    "{\"req\":\"tab\there\"}",
    "{\"req\":\"del\x7f\"}",
    "{\"req\":\"\xC0\x80\"}",
    "{\"req\":\"\xC2\"}",
    "{\"req\":\"\xE2\x82\"}",
    "{\"req\":\"\xE2\x82\xAC\"}",
    "{\"req\":\"\xED\xA0\x80\"}",
    "{\"req\":\"\xEF\xBF\xBF\"}",
    "{\"req\":\"\xF0\x8F\xBF\xBF\"}",
    "{\"req\":\"\xF4\x8F\xBF\xBF\"}",
    "{\"req\":\"\xF4\x90\x80\x80\"}",
    "{\"req\":\"\xFF\"}",
    "{\"req\":\"a\",\"unlisted\":\"\xFF\"}",
    "{\"req\":\"a\",\"unlisted\":[1,2,}",
    "{\"req\":\"a\",\"unlisted\":{\"k\":1 \"j\":2}}",
    "{\"req\":\"a\",\"\xFF\":1}",
    "{\"req\":\"a\",\"any\":\"\xC3\xA9\"}",
    "\t{\r\n\"req\" : \"a\" ,\n\"list\" : [ ] }\n",
    "{\"req\":\"a\",\"opaque\":\"x\",\"opaque\":\"y\"}",
    "{\"req\":\"a\",\"inner\":{\"name\":\"x\",\"n\":null}}",
    // Repeated keys, plain and escaped, at several depths of an "any" value.
    "{\"req\":\"a\",\"any\":{\"a\":{\"\\u006a\":1,\"j\":[{\"x\":1},{\"\\u0078\":2,\"y\":[1,[2]],\"x\":3}],"
    "\"k\":{\"\\u006b\":0,\"k\":{}}},\"b\":\"\\u00e9\",\"\\u0061\":{\"z\":[[],{\"z\":1,\"z\":2}]},\"c\":{}}}",
    // A repeated key drops the earlier value together with the repeated keys inside it.
    "{\"req\":\"a\",\"any\":{\"a\":{\"b\":{\"x\":1,\"x\":2}},\"a\":{}}}",
    "{\"req\":\"a\",\"inner\":{\"name\":{\"x\":1,\"x\":2},\"name\":\"n\"},\"any\":[{\"a\":[{\"y\":0,\"y\":1}],\"a\":[]}]}",
};

TEST(JsonRecordTest, TextsAndDocumentsReadAlikeOnEdgeTexts) {
  for (const std::string_view text : k_corpus) {
    EXPECT_EQ(through_text<Probe>(text), through_document<Probe>(text)) << text;
  }
  for (const std::size_t digits : {std::size_t{300}, std::size_t{309}, std::size_t{310}, std::size_t{400}}) {
    const std::string text = "{\"req\":\"a\",\"unlisted\":" + std::string(digits, '9') + "}";
    EXPECT_EQ(through_text<Probe>(text), through_document<Probe>(text)) << digits << " digits";
    EXPECT_EQ(through_text<Json>(text), through_document<Json>(text)) << digits << " digits";
  }
  for (const std::string_view text : k_corpus) {
    EXPECT_EQ(through_text<Json>(text), through_document<Json>(text)) << text;
    EXPECT_EQ(through_text<std::vector<Probe>>(text), through_document<std::vector<Probe>>(text)) << text;
  }
}

TEST(JsonRecordTest, LongStringsReadAlikeWhereverTheirSpecialByteFalls) {
  // Strings are scanned several bytes at a time, fewer near the end of the text: a byte that needs
  // attention must be seen at any offset of a block, and at any distance from the end.
  const std::string_view specials[] = {"\"", "\\\"", "\\n", "\\u00e9", "\\ud83d\\ude00", "\\x", "\x01", "\x1f", "\x7f",
                                       "\xC3\xA9", "\xF0\x9F\x98\x80", "\x80", "\xFF", "\xED\xA0\x80"};
  for (const std::string_view special : specials) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string text = std::string(at, 'a') + std::string(special) + std::string(40 - at, 'b');
      const std::string record = R"({"req":")" + text + R"(","tol":"x)" + text + R"("})";
      const std::string keyed = R"({"req":"r",")" + text + R"(":1,"any":{")" + text + R"(":")" + text + R"("}})";
      const std::string last_key = R"({"req":"r",")" + text + R"(":1})";
      for (const std::string& json : {record, keyed, last_key}) {
        ASSERT_EQ(through_text<Probe>(json), through_document<Probe>(json)) << json;
        ASSERT_EQ(through_text<Json>(json), through_document<Json>(json)) << json;
      }
      const std::string alone = '"' + text + '"';
      ASSERT_EQ(through_text<std::string>(alone), through_document<std::string>(alone)) << alone;
      ASSERT_EQ(through_text<Json>(alone), through_document<Json>(alone)) << alone;
    }
  }
}

TEST(JsonRecordTest, BrokenTextIsADecodeErrorNeverACrash) {
  // Every proper prefix of a valid text is truncated, hence an error; the reader must not run off its end.
  const std::string full(k_full);
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::string prefix = full.substr(0, n);
    EXPECT_EQ(through_text<Probe>(prefix).rfind("error: ", 0), 0U) << prefix;
    EXPECT_EQ(through_text<Probe>(prefix), through_document<Probe>(prefix)) << prefix;
  }
  // Random damage: both paths see the same text and must agree, whatever it became.
  std::mt19937 random(20240611);
  const std::string_view bytes = "{}[],:\"\\ 0-1e.nultrfa\x7f\xC3\xA9\xFF\xED\xF4";
  for (int round = 0; round < 3000; ++round) {
    std::string text = full;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % text.size();
      const char byte = bytes[random() % bytes.size()];
      switch (random() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.insert(at, 1, byte); break;
        default: text.erase(at, 1); break;
      }
    }
    ASSERT_EQ(through_text<Probe>(text), through_document<Probe>(text)) << text;
  }
}

TEST(JsonRecordTest, NestingIsLimited) {
  const std::string deepest_allowed = nested(json::k_max_depth);
  const std::string too_deep = nested(json::k_max_depth + 1);
  EXPECT_NO_THROW(Document::parse(deepest_allowed));
  EXPECT_EQ(through_text<Json>(deepest_allowed), deepest_allowed);
  EXPECT_EQ(through_text<Json>(too_deep), "error: nesting deeper than 128 levels");
  // Inside a record the record's own object counts as a level.
  const std::string in_record = "{\"req\":\"a\",\"unlisted\":" + nested(json::k_max_depth) + "}";
  EXPECT_EQ(through_text<Probe>(in_record), "error: nesting deeper than 128 levels");
  // Far beyond the limit, open or closed, the reader stops early instead of exhausting the stack.
  EXPECT_EQ(through_text<Json>(std::string(1'000'000, '[')), "error: nesting deeper than 128 levels");
  EXPECT_EQ(through_text<Probe>("{\"req\":\"a\",\"any\":" + nested(200'000) + "}"),
            "error: nesting deeper than 128 levels");
}

TEST(JsonRecordTest, DocumentNotesDuplicatesPerObject) {
  const Document document = Document::parse(
      R"({"id":1,"nested":{"id":2,"id":3,"other":0},"list":[{"id":4},{"id":5,"name":"a","id":6}]})");
  const Json& root = document.root();
  EXPECT_FALSE(document.is_duplicate(root, "id"));
  EXPECT_TRUE(document.is_duplicate(root["nested"], "id"));
  EXPECT_FALSE(document.is_duplicate(root["nested"], "other"));
  EXPECT_FALSE(document.is_duplicate(root["list"][0], "id"));
  EXPECT_TRUE(document.is_duplicate(root["list"][1], "id"));
  EXPECT_FALSE(document.is_duplicate(root["list"][1], "name"));
  EXPECT_FALSE(document.is_duplicate(root["list"], "id"));
  // The repeated key keeps its first place and takes its last value.
  EXPECT_EQ(json::dump(root["list"][1], false), R"({"id":6,"name":"a"})");
  EXPECT_EQ(json::dump(root["nested"], false), R"({"id":3,"other":0})");
  // An object of another value is never this document's.
  const Json copy = root["nested"];
  EXPECT_FALSE(document.is_duplicate(copy, "id"));
}

// An object of `count` members: distinct keys "k0", "k1", ..., or, when `same`, one key throughout.
std::string wide_object(std::size_t count, bool same) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    text += fmt::format(R"({}"k{}":{})", i == 0 ? "" : ",", same ? 0 : i, i);
  }
  return text + "}";
}

TEST(JsonRecordTest, WideObjectsAndManyRepeatsReadWhole) {
  // Hundreds of thousands of members, distinct or one key repeated, in both readers: these took
  // time quadratic in the number of members when each key was looked for member by member.
  const std::string distinct = wide_object(200'000, false);
  const Document wide = Document::parse(distinct);
  ASSERT_EQ(wide.root().size(), 200'000U);
  EXPECT_EQ(wide.root()["k199999"], 199'999);
  EXPECT_FALSE(wide.first_duplicate().has_value());
  EXPECT_EQ(json::from_text<Json>(distinct), wide.root());

  const std::string repeated = wide_object(200'000, true);
  const Document same = Document::parse(repeated);
  EXPECT_EQ(json::dump(same.root(), false), R"({"k0":199999})");
  EXPECT_TRUE(same.is_duplicate(same.root(), "k0"));
  EXPECT_EQ(json::from_text<Json>(repeated), same.root());

  // A member of a record repeated many times is refused, whichever reader decides.
  std::string repeated_field = R"({"req":"a")";  // then the same member 50,000 times more
  for (int i = 0; i < 50'000; ++i) {
    repeated_field += R"(,"req":"x")";
  }
  EXPECT_EQ(through_text<Probe>(repeated_field + "}"), "error: duplicate field `req`");
}

TEST(JsonRecordTest, ObjectsNestedInWideObjectsReadAsTheLibraryReadsThem) {
  // Each level opens the next in the middle of its members, so shallower objects are half read
  // while deeper ones start, some of them wide enough to be indexed by hash.
  struct Case {
    int depth;
    int members;
  };
  for (const Case c : {Case{2, 40}, Case{12, 3}, Case{40, 17}, Case{6, 300}}) {
    SCOPED_TRACE(fmt::format("depth {}, {} members", c.depth, c.members));
    std::string text;
    for (int level = 0; level < c.depth; ++level) {
      text += '{';
      for (int i = 0; i < c.members / 2; ++i) {
        text += fmt::format(R"("a{}":[{},"{}"],)", i, i, level);
      }
      text += R"("next":)";
    }
    text += "null";
    for (int level = c.depth - 1; level >= 0; --level) {
      for (int i = c.members / 2; i < c.members; ++i) {
        text += fmt::format(R"(,"b{}":{{"at":{}}})", i, level);
      }
      text += '}';
    }
    const Document document = Document::parse(text);
    EXPECT_EQ(document.root(), Json::parse(text));
    EXPECT_FALSE(document.first_duplicate().has_value());
  }
}

TEST(JsonRecordTest, TheFirstRepeatedKeyIsFoundWithItsPath) {
  struct Case {
    std::string_view text;
    std::vector<std::string> path;
    std::string_view key;
  };
  const Case cases[] = {
      {R"({"id":1,"id":2})", {}, "id"},
      {R"({"a":{"b":[0,{"x":1,"x":2}]},"a2":{"y":1,"y":1}})", {"a", "b", "1"}, "x"},
      {R"([{"z":1},{"z":1,"z":2}])", {"1"}, "z"},
      // A value replaced by a repeated key takes its own repetitions with it.
      {R"({"a":{"x":1,"x":2},"a":{"x":1}})", {}, "a"},
      {R"({"a":[{"x":1,"x":2}],"a":[{"x":3}]})", {}, "a"},
      {R"({"a":{"b":{"x":1,"x":2},"c":0},"a":{"b":{"x":3}},"d":{"y":1,"y":1}})", {}, "a"},
  };
  for (const Case& c : cases) {
    const Document document = Document::parse(c.text);
    ASSERT_TRUE(document.first_duplicate().has_value()) << c.text;
    EXPECT_EQ(document.first_duplicate()->path, c.path) << c.text;
    EXPECT_EQ(document.first_duplicate()->key, c.key) << c.text;
  }
  EXPECT_FALSE(Document::parse(R"({"a":{"x":1},"b":{"x":1},"c":[{"x":1},{"x":1}]})").first_duplicate());
  // The replacing value is not taken for the one it replaced.
  const Document replaced = Document::parse(R"({"a":{"b":{"x":1,"x":2}},"a":{"b":{"x":3}}})");
  EXPECT_FALSE(replaced.is_duplicate(replaced.root()["a"]["b"], "x"));
  EXPECT_TRUE(replaced.is_duplicate(replaced.root(), "a"));
}

TEST(JsonRecordTest, LimitsForUntrustedTexts) {
  json::Limits limits;
  limits.max_members = 3;
  limits.max_bytes = 64;
  struct Case {
    std::string text;
    std::string_view outcome;  // "" when accepted
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"c":3})", ""},
      {R"({"a":1,"b":2,"c":3,"d":4})", "an object with more than 3 members"},
      {R"([{"a":1,"b":2,"c":3,"d":4}])", "an object with more than 3 members"},
      // Repeating a key adds no member.
      {R"({"a":1,"a":2,"a":3,"a":4,"a":5})", ""},
      // Arrays are bounded by the size of the text only.
      {"[1,2,3,4,5,6,7,8,9]", ""},
      {std::string(65, ' ') + "1", "a text larger than 64 bytes"},
  };
  for (const Case& c : cases) {
    std::string outcome;
    try {
      Document::parse(c.text, limits);
    } catch (const DecodeError& e) {
      outcome = e.what();
    }
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.text << ": " << outcome;
    EXPECT_EQ(outcome.empty(), c.outcome.empty()) << c.text << ": " << outcome;
  }
}

TEST(JsonRecordTest, FloatingNumbersOfTheTopLevelKeepTheirText) {
  const Document document = Document::parse(
      R"({"big":123456789012345678901234567890,"small":7,"frac":0.10,"exp":1E+2,"inner":{"deep":1.5}})");
  EXPECT_EQ(document.number_text("big"), "123456789012345678901234567890");
  EXPECT_EQ(document.number_text("frac"), "0.10");
  EXPECT_EQ(document.number_text("exp"), "1E+2");
  EXPECT_EQ(document.number_text("small"), "");  // an integer's value is its text already
  EXPECT_EQ(document.number_text("deep"), "");
  EXPECT_EQ(document.number_text("absent"), "");
}

TEST(JsonRecordTest, NegativeZeroIsZeroForUnsignedMembers) {
  for (const std::string_view text : {"-0", " -0 "}) {
    EXPECT_EQ(json::from_text<std::uint64_t>(text), 0U) << text;
    EXPECT_EQ(json::from_value<std::uint64_t>(Json::parse(text)), 0U) << text;
    EXPECT_EQ(json::from_text<std::int64_t>(text), 0) << text;
  }
  EXPECT_THROW(json::from_text<std::uint64_t>("-1"), DecodeError);
}

TEST(JsonRecordTest, ParsedValuesReadLikeTexts) {
  for (const Expectation& e : k_expectations) {
    if (e.outcome.find("duplicate field") != std::string_view::npos) {
      continue;  // a parsed value cannot hold a repeated key
    }
    std::string outcome;
    const Json value = Json::parse(e.text);
    try {
      outcome = json::to_text(json::from_value<Probe>(value), false);
    } catch (const DecodeError& error) {
      outcome = std::string("error: ") + error.what();
    }
    EXPECT_EQ(outcome, e.outcome) << e.text;
    // Reading text may move strings and values out of its own document; reading a caller's value
    // must leave it whole.
    EXPECT_EQ(value, Json::parse(e.text)) << e.text;
  }
}

// Values whose text must be exactly the serializer's, pretty and compact.
Json writer_samples() {
  Json samples = Json::array();
  std::string every_byte;
  for (int c = 1; c < 256; ++c) {
    samples.push_back(std::string(1, static_cast<char>(c)));
    every_byte += static_cast<char>(c);
  }
  samples.push_back(every_byte);
  // Strings are written several bytes at a time: a byte to escape at any offset of a block and at
  // any distance from the end, alone or next to another.
  for (const std::string_view special :
       {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\"\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF"}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      samples.push_back(std::string(at, 'a') + std::string(special) + std::string(40 - at, 'b'));
    }
  }
  // Indentation deeper than any one piece of spaces the writer keeps.
  Json deep = Json::array({1, "x"});
  for (int depth = 0; depth < 40; ++depth) {
    deep = Json::object({{"k", Json::array({deep, depth})}});
  }
  samples.push_back(deep);
  samples.push_back(std::string("nul\0inside", 10));
  samples.push_back("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF");
  samples.push_back("bad \xC3 tail \xED\xA0\x80 and \xF4\x90\x80\x80 and \xC0\x80 end \xE2\x82");
  samples.push_back(Json::object());
  samples.push_back(Json::array());
  samples.push_back(Json::parse(R"({"a":{},"b":[],"c":[{}],"d":[[],[[]]],"e":{"f":{"g":null}}})"));
  samples.push_back(Json::parse(R"([1.0,-0.0,0.1,1e300,2.5e-7,123456789012345678901234567890,-1,0,true,false])"));
  samples.push_back(Json(std::numeric_limits<double>::quiet_NaN()));
  samples.push_back(Json::binary({1, 2, 3}));
  samples.push_back(Json::object({{"bin", Json::binary({4, 5}, 7)}, {"\xFF key", "v"}}));
  return samples;
}

TEST(JsonRecordTest, RecordTextsMatchTheSerializer) {
  const Json samples = writer_samples();
  for (const Json& sample : samples) {
    for (const bool pretty : {true, false}) {
      EXPECT_EQ(json::to_text(sample, pretty), json::dump(sample, pretty)) << json::dump(sample, false);
    }
  }
  // The same values nested in records, where indentation depends on depth.
  for (const Json& sample : samples) {
    Probe value;
    value.req = sample.is_string() ? sample.get<std::string>() : "r";
    value.any = Json::object({{"deeper", Json::array({sample, sample})}});
    value.inner = probe::Inner{value.req, -5};
    value.list = {probe::Inner{"x", 1}, probe::Inner{value.req, 2}};
    value.computed = value.req;
    for (const bool pretty : {true, false}) {
      EXPECT_EQ(json::to_text(value, pretty), json::dump(json::to_value(value), pretty)) << json::dump(sample, false);
      const std::vector<Probe> list{value, Probe{}};
      EXPECT_EQ(json::to_text(list, pretty), json::dump(json::to_value(list), pretty));
    }
  }
}

// Our text is the library's own, however far a value's escapes and indentation take it past
// the room set aside for it.
TEST(JsonRecordTest, TextIsTheLibrarysOwnWhateverItsSize) {
  Json samples = writer_samples();
  samples.push_back(std::string(100'000, '\x01'));  // six bytes written for each
  samples.push_back(std::string(100'000, '"'));
  samples.push_back(Json::object({{std::string(50'000, '\n'), std::string(70'000, '\\')}}));
  Json wide = Json::array();
  for (int i = 0; i < 2'000; ++i) {
    wide.push_back(Json::object({{"n", i}, {"f", -1.5e300}, {"e", Json::array()}, {"s", "\x1f"}}));
  }
  samples.push_back(wide);
  for (const Json& sample : samples) {
    for (const bool pretty : {true, false}) {
      EXPECT_EQ(json::dump(sample, pretty), sample.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace))
          << sample.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 200);
    }
  }
}

TEST(JsonRecordTest, PrettyTextIndentsByTwoSpaces) {
  Probe value;
  value.req = "r";
  value.opt = 1;
  value.any = Json::parse(R"({"k":[1,{}],"e":[]})");
  value.list = {probe::Inner{"x", 2}};
  EXPECT_EQ(json::to_text(value),
            "{\n"
            "  \"req\": \"r\",\n"
            "  \"def\": 0,\n"
            "  \"tol\": \"\",\n"
            "  \"opt\": 1,\n"
            "  \"any\": {\n"
            "    \"k\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"e\": []\n"
            "  },\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"name\": \"x\",\n"
            "      \"n\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"big\": 0,\n"
            "  \"flag\": false,\n"
            "  \"inner\": null,\n"
            "  \"opaque\": [\n"
            "    \"\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(json::to_text(std::vector<Probe>{}), "[]");
  EXPECT_EQ(json::to_text(std::optional<Probe>{}), "null");
}

}  // namespace
