/*
 * Checks how a link verb such as "depends on" is matched to one of an issue's link slots, and what
 * requests follow. A slot is one side of a link type, so the verb that applies to it depends on
 * its direction. The first tests call the matching functions directly on slots built in memory.
 * The LinksTest cases queue replies on a scripted HTTP server and inspect the recorded requests.
 * There, creating or deleting a link first reads the issue's slots and then sends one change to
 * the slot that matched.
 */
#include "vexil_client/api/links.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models_codec.hpp"

namespace {

namespace api = vexil_client::api;
using test_support::Reply;
using vexil_client::models::IssueLink;
using Opt = std::optional<std::string>;

const std::string k_slots_fields =
    "/links?fields=id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary)";

// Fills in what matching reads and leaves `verb` at its default, so resolve_link_slot has to work
// from the direction and the two side names.
IssueLink slot(std::string id, Opt direction, std::string type, Opt outward, Opt inward, Opt localized = {}) {
  IssueLink link;
  link.id = std::move(id);
  link.direction = std::move(direction);
  link.link_type.name = std::move(type);
  link.link_type.source_to_target = std::move(outward);
  link.link_type.target_to_source = std::move(inward);
  link.link_type.localized_name = std::move(localized);
  return link;
}

// One dependency type seen from both sides, a subtask type and an undirected relation.
std::vector<IssueLink> sample_slots() {
  // The order matters. d-out stands before d-in, so a lookup of "is required for" that took the
  // first slot carrying the text on either side would return the wrong one.
  return {
      slot("d-out", "OUTWARD", "Depend", "depends on", "is required for"),
      slot("d-in", "INWARD", "Depend", "depends on", "is required for"),
      slot("sub-in", "INWARD", "Subtask", "parent for", "subtask of", "Sous-tâche"),
      slot("rel", "BOTH", "Relates", "relates to", "relates to"),
  };
}

// Each entry carries a special case: an id with a slash that must be escaped in a path, a slot
// without a direction, and a slot without issues whose verb can still be asked for.
const std::string k_slots_json = R"([
  {"id":"d-out","direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"depends on",
   "targetToSource":"is required for","directed":true},"issues":[{"idReadable":"B-1","summary":"b"}]},
  {"id":"112-3/x","direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for",
   "targetToSource":"subtask of","directed":true},"issues":[{"idReadable":"P-1"},{"idReadable":"P-2"}]},
  {"id":"rel","linkType":{"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to"},
   "issues":[{"idReadable":"C-3"}]},
  {"id":"empty","direction":"OUTWARD","linkType":{"name":"Duplicate","sourceToTarget":"duplicates"},"issues":[]}
])";

class LinksTest : public ::testing::Test {
 protected:
  // Must stay declared before `client`, whose initializer asks the server for its address.
  test_support::ScriptedServer server;
  vexil_client::client::Client client{server.base_url(), "secret-token"};
};

// Exactly "INWARD" selects the inward text; lower case, a missing direction and "BOTH" all take
// the outward one. When the selected side has no text the verb stays unset: "INWARD" with just
// "parent for" gives nothing, not the text of the other side.
TEST(ResolveVerb, DirectionPicksTheSide) {
  struct Case {
    Opt direction, outward, inward, verb;
  };
  const Case cases[] = {
      {"INWARD", "parent for", "subtask of", "subtask of"},
      {"inward", "parent for", "subtask of", "parent for"},
      {{}, "parent for", "subtask of", "parent for"},
      {"OUTWARD", "parent for", "subtask of", "parent for"},
      {"INWARD", "parent for", {}, {}},
      {"BOTH", {}, "x", {}},
  };
  for (const Case& c : cases) {
    IssueLink link = slot("", c.direction, "T", c.outward, c.inward);
    link.resolve_verb();
    EXPECT_EQ(link.verb, c.verb) << c.direction.value_or("<none>");
  }
}

// A slot's own verb is tried first, then the text of its other side, then the type's name or
// localized name. Outer spaces and ASCII case are ignored, so "  Depends On " finds d-out, but
// "depends" finds nothing because the whole text must match.
TEST(ResolveLinkSlot, ThreePasses) {
  const std::vector<IssueLink> slots = sample_slots();
  struct Case {
    std::string verb;
    Opt slot_id;
  };
  const Case cases[] = {
      {"  Depends On ", "d-out"},
      {"is required for", "d-in"},   // its own side beats the outward slot that also carries it
      {"IS REQUIRED FOR", "d-in"},
      {"parent for", "sub-in"},      // only the other side of the slot: second pass
      {"subtask of", "sub-in"},
      {"relates to", "rel"},
      {"depend", "d-out"},           // the type's name: first slot of that type
      {"SOUS-TÂCHE", {}},            // non-ASCII letters must match exactly
      {"sous-tâche", "sub-in"},      // the localized name
      {"depends", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::optional<IssueLink> found = api::resolve_link_slot(slots, c.verb);
    EXPECT_EQ(found ? Opt(found->id) : Opt{}, c.slot_id) << "'" << c.verb << "'";
  }
}

TEST(ResolveLinkSlot, OwnVerbOfALaterSlotBeatsOtherSideOfAnEarlierOne) {
  // The first slot's own verb is "subtask of", so "parent for" is merely its other side. The
  // second slot owns the verb and wins although it comes later.
  const std::vector<IssueLink> slots = {slot("first", "INWARD", "Subtask", "parent for", "subtask of"),
                                        slot("second", "OUTWARD", "Subtask", "parent for", "subtask of")};
  EXPECT_EQ(api::resolve_link_slot(slots, "parent for")->id, "second");
}

TEST(ResolveLinkSlot, EmptyNameMatchesOnlyInTheNamePass) {
  // The three spaces trim down to an empty verb, which equals this slot's empty type name. No
  // sample slot above has an empty name, so there the empty verb finds nothing.
  const std::vector<IssueLink> slots = {slot("blank", "OUTWARD", "", "", {})};
  EXPECT_EQ(api::resolve_link_slot(slots, "   ")->id, "blank");
}

TEST(LinkSlotNotFound, ListsEverySortedVerbOnce) {
  // "relates to" is on both sides of its type and must be listed once, while the empty and the
  // missing text of slot 3 add nothing. Both sides are offered whatever the slot's direction, and
  // the message quotes the requested verb with its spaces.
  const std::vector<IssueLink> slots = {slot("1", "OUTWARD", "Relates", "relates to", "relates to"),
                                        slot("2", "INWARD", "Depend", "depends on", "is required for"),
                                        slot("3", "INWARD", "Odd", "", {})};
  const api::ApiError error = api::link_slot_not_found(slots, " x ");
  EXPECT_EQ(error.kind(), api::ApiError::Kind::Invalid);
  EXPECT_STREQ(error.what(), "link type ' x ' not found; available verbs: depends on, is required for, relates to");
  EXPECT_STREQ(api::link_slot_not_found({}, "x").what(), "link type 'x' not found; available verbs: (none)");
}

TEST_F(LinksTest, ListIssueLinksSummarisesSlotsWithIssues) {
  server.push(Reply::json(k_slots_json));
  const auto summaries = api::list_issue_links(client, "A 1");
  EXPECT_EQ(server.requests()[0].target, "/api/issues/A%201" + k_slots_fields);
  // Four slots give three summaries, because the slot with an empty issue list is left out.
  ASSERT_EQ(summaries.size(), 3u);
  // The "rel" slot came without a direction and is reported as OUTWARD, in line with the verb
  // chosen for it.
  EXPECT_EQ(platform::json::to_text(summaries, false),
            R"([{"link_type":"Depend","direction":"OUTWARD","verb":"depends on","targets":["B-1"]},)"
            R"({"link_type":"Subtask","direction":"INWARD","verb":"subtask of","targets":["P-1","P-2"]},)"
            R"({"link_type":"Relates","direction":"OUTWARD","verb":"relates to","targets":["C-3"]}])");
}

TEST_F(LinksTest, ListLinkTypesReadsAllPages) {
  // One entry is far below the page size of 100, so a single reply is scripted. The null
  // `directed` must read as false and not fail the decoding.
  server.push(Reply::json(R"([{"name":"Depend","sourceToTarget":"depends on","directed":null}])"));
  const auto types = api::list_link_types(client);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_FALSE(types[0].directed);
  EXPECT_EQ(server.requests()[0].target,
            "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed&$top=100&$skip=0");
}

TEST_F(LinksTest, CreateLinkPostsTheTargetUnencoded) {
  // Replies are used up in order: the slot list answers the lookup, the empty object answers the
  // POST.
  server.push({Reply::json(k_slots_json), Reply::json("{}")});
  api::create_link(client, "A/1", "Subtask Of", "P 9");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/issues/A%2F1" + k_slots_fields);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/issues/A%2F1/links/112-3%2Fx/issues");
  EXPECT_EQ(requests[1].body, R"({"idReadable":"P 9"})");
}

TEST_F(LinksTest, DeleteLinkSendsTheTargetEncodedInThePath) {
  server.push({Reply::json(k_slots_json), Reply::json("")});
  // Here the target is part of the path, so its space and slash are escaped, unlike in the POST
  // body above. An empty reply body counts as success.
  api::delete_link(client, "A-1", "depends on", "B 1/2");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, "/api/issues/A-1/links/d-out/issues/B%201%2F2");
}

TEST_F(LinksTest, UnknownOrBlankVerbSendsNoChange) {
  server.push(Reply::json(k_slots_json));
  try {
    api::create_link(client, "A-1", "blocks", "B-1");
    FAIL() << "no error";
  } catch (const api::ApiError& error) {
    EXPECT_EQ(error.kind(), api::ApiError::Kind::Invalid);
    // "duplicates" is offered although its slot has no issues. That type has no inward text, so it
    // adds one verb where the two directed types add two.
    EXPECT_STREQ(error.what(),
                 "link type 'blocks' not found; available verbs: depends on, duplicates, is required for, "
                 "parent for, relates to, subtask of");
  }
  // The one request is the slot list; without a match no POST follows it.
  EXPECT_EQ(server.request_count(), 1u);

  for (const std::string blank : {"", "  \t"}) {
    try {
      api::delete_link(client, "A-1", blank, "B-1");
      // ADD_FAILURE lets the loop go on to the next blank string, where FAIL would return from the
      // test.
      ADD_FAILURE() << "accepted a blank link type";
    } catch (const api::ApiError& error) {
      EXPECT_EQ(error.kind(), api::ApiError::Kind::Invalid);
      EXPECT_STREQ(error.what(), "link type must not be empty");
    }
  }
  // Still one request: a blank verb is refused before the slots are even read.
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
