// Argument summaries and the JSON text of tool replies.
#include "platform/json_codec.hpp"
#include "vexil_mcp/tools/util.hpp"

#include <gtest/gtest.h>

namespace ut {

// A small record of one text and one number, enough to test how a described type is written as
// JSON.
struct Pair {
  std::string id;
  std::int64_t size = 0;
};

}  // namespace ut

// The specialization has to be declared before json() is first used with a Pair. It stands outside
// namespace ut because a specialization must be declared in a namespace that encloses the
// template's own.
template <>
struct platform::json::Descriptor<ut::Pair> {
  static constexpr std::string_view name = "Pair";
  // The order of this tuple sets the order of the keys in the written text: "id" first, then
  // "size".
  static constexpr auto fields = std::tuple{field("id", &ut::Pair::id, Mode::required),
                                            field("size", &ut::Pair::size, Mode::defaulted)};
};

namespace {

using vexil_mcp::tools::util::Summary;

TEST(Summary, EntriesInOrderValuesAsGiven) {
  Summary search;
  // Values are neither quoted nor escaped, so a value containing spaces and colons runs straight
  // into the next entry.
  search.opt("query", std::optional<std::string>("project: PROJ State: Open #Unresolved"));
  search.opt("top", std::optional<std::uint32_t>(5));
  // An empty optional adds no entry and no stray space; the expected text ends after top=5.
  search.opt("skip", std::optional<std::uint32_t>());
  EXPECT_EQ(search.finish(), "query=project: PROJ State: Open #Unresolved top=5");

  EXPECT_EQ(Summary().finish(), "");

  Summary comment;
  comment.add("issue_id", "ABC-1");
  // Unlike opt, a flag writes its entry in both cases, so false remains visible.
  comment.flag("has_text", false);
  EXPECT_EQ(comment.finish(), "issue_id=ABC-1 has_text=false");

  Summary create;
  create.add("project", "PROJ");
  create.opt("issue_type", std::optional<std::string>(""));  // an empty text is present
  // The largest unsigned 32-bit value shows that numbers are not passed through a signed type,
  // which would print -1.
  create.add("minutes", std::uint32_t{4294967295});
  // The size of a list is an ordinary optional number here, so an absent list can stay out of the
  // summary.
  create.opt("issue_ids", std::optional<std::uint64_t>(3));
  EXPECT_EQ(create.finish(), "project=PROJ issue_type= minutes=4294967295 issue_ids=3");
}

TEST(Json, PrettyTextOfValuesAndRecords) {
  using platform::json::Json;
  // Empty arrays and objects stay on one line even in the indented style.
  EXPECT_EQ(vexil_mcp::tools::util::json(Json::array()).text(), "[]");
  EXPECT_EQ(vexil_mcp::tools::util::json(Json::object()).text(), "{}");
  // A record goes through its descriptor and comes out with the same two-space indentation as a
  // plain JSON value.
  EXPECT_EQ(vexil_mcp::tools::util::json(ut::Pair{"A-1", 5}).text(), "{\n  \"id\": \"A-1\",\n  \"size\": 5\n}");
  EXPECT_EQ(vexil_mcp::tools::util::json(std::vector<ut::Pair>{}).text(), "[]");
  // The keys keep the order in which they were inserted; sorted by name, "ok" would come last.
  // Nested arrays are indented one more level, with one element per line.
  EXPECT_EQ(vexil_mcp::tools::util::json(Json{{"ok", true}, {"issue_id", "A-1"}, {"items", Json::array({1})}}).text(),
            "{\n  \"ok\": true,\n  \"issue_id\": \"A-1\",\n  \"items\": [\n    1\n  ]\n}");
}

}  // namespace
