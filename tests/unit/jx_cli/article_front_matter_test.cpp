/*
 * Checks the text form of an article file, a YAML block between `---` fences followed by the body,
 * from both sides: exact output, lossless round trips, accepted variants and refusals. The format
 * tests mostly take the record from sample(), change a field, and pass it through write and read.
 * Failures are compared as one string built from the whole chain of causes. The last tests cover
 * two users of the same data: how create picks a summary and how pull picks a file name.
 */
#include "commands/article/front_matter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/article/article.hpp"
#include "platform/error.hpp"

namespace {

namespace fm = jx::commands::article::frontmatter;
using fm::ArticleFrontmatter;

// The message of the error and of each of its causes, joined by " / ".
std::string chain(const std::exception& e) {
  std::string text = e.what();
  for (const auto& cause : platform::causes_of(e)) {
    text += " / " + cause;
  }
  return text;
}

// Returns a fixed text when nothing is thrown, so a missing error shows up as a failed comparison
// with "(no error)" on one side.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return chain(e);
  }
  return "(no error)";
}

// The digest belongs to "body\n", while the tests write other bodies next to it. Reading must
// therefore hand back the stored digest and not check it against the body.
ArticleFrontmatter sample() {
  ArticleFrontmatter r;
  r.id = "226-4";
  r.id_readable = "ABC-A-4";
  r.summary = "Getting started";
  r.project = "ABC";
  r.parent = "";
  r.tags = {"docs", "how to"};
  // The value does not fit in 32 bits, so a narrower integer on either path would break the round
  // trip.
  r.updated = 1752660000000;
  r.content_sha256 = fm::sha256_hex("body\n");
  return r;
}

TEST(ArticleFrontMatter, WritesTheExactLayout) {
  ArticleFrontmatter r = sample();
  r.tags = {};
  // The empty line after the closing fence is added by write and taken away again by read, so it
  // is not part of the body.
  EXPECT_EQ(fm::write(r, "# Title\n"),
            "---\n"
            "id: 226-4\n"
            "id_readable: ABC-A-4\n"
            "summary: Getting started\n"
            "project: ABC\n"
            "parent: \"\"\n"
            "tags: []\n"
            "updated: 1752660000000\n"
            "content_sha256: " +
                r.content_sha256 +
                "\n"
                "---\n"
                "\n"
                "# Title\n");
  // With entries, the list switches from `[]` to one `- ` line per tag. An inner blank, as in "b
  // c", needs no quotes.
  r.tags = {"a", "b c"};
  r.updated = -5;
  const std::string text = fm::write(r, "");
  EXPECT_NE(text.find("tags:\n- a\n- b c\nupdated: -5\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("---\n\n")) << "an empty body leaves the empty line last";
}

// Every summary and body survives write then read unchanged, whatever YAML would make of it.
TEST(ArticleFrontMatter, RoundTripsAmbiguousTextsAndBodies) {
  // The groups are words and numbers that YAML resolves to other types, texts with blanks at the
  // edges, indicator characters, line breaks in each position, and control or multi-byte
  // characters. A new quoting rule in the writer should get its text added here.
  const std::vector<std::string> summaries = {
      "no", "No", "NO", "on", "On", "ON", "off", "y", "N", "yes", "true", "False", "null", "Null", "NULL", "~",
      "123", "-1", "1e3", "1e-3", "1:20", "0o17", "0b101", "12.5", ".5", "-.inf", "2026-07-16T10:00:00Z",
      "226-4", "9e2ec912af5dff2a", "ABC-A-4", "0x1F", ".inf", "+5", "1_000", "2026-07-16", "", " ", "  padded  ", "a: b", "a #b",
      "#hash", "- item", "---", "...", "[x]", "{x}", "'single'", "\"double\"", "key:", "*alias", "&anchor",
      "!tag", "|pipe", ">fold", "%pct", "@at", "`tick", "?q", "=", "<<", "tab\there", "line\nbreak",
      "ends\n", "two\n\n", "\nleading", "  indented\nsecond", "\n", "\n\n", "cr\r\nlf", "bell\x07",
      "del\x7f", "nel\xC2\x85", "ls\xE2\x80\xA8", "bom\xEF\xBB\xBF", "ünïcødé 看板", "back\\slash"};
  // A body may hold `---` lines of its own or start with a line break. Reading must stop at the
  // first closing fence and remove no more than the one break that write added.
  const std::vector<std::string> bodies = {"", "x", "# T\n", "\n", "\nstarts with a break", "---\ninside\n---\n",
                                           "no final break", "crlf\r\nbody\r\n", "\r\nleading crlf"};
  for (const auto& summary : summaries) {
    for (const auto& body : bodies) {
      ArticleFrontmatter r = sample();
      r.summary = summary;
      // The same text goes through as a list item, which has its own quoting context. An empty
      // summary is swapped for "t", so this loop does not cover an empty tag.
      r.tags = {summary.empty() ? "t" : summary, "plain"};
      const std::string text = fm::write(r, body);
      const auto [back, back_body] = fm::read(text);
      EXPECT_EQ(back, r) << "summary [" << summary << "] body [" << body << "]\n" << text;
      EXPECT_EQ(back_body, body) << text;
      const auto [owned, owned_body] = fm::read_owned(text);
      EXPECT_EQ(owned, r) << text;
      EXPECT_EQ(owned_body, body) << text;
    }
  }
}

TEST(ArticleFrontMatter, QuotesWhatYamlWouldReadAsAnotherTypeAndKeepsLineBreaksLiteral) {
  struct Case {
    std::string summary;
    std::string line;  // the summary's line(s) in the block
  };
  // In a block header the 2 is the indentation and `-` means that no line break ends the text.
  // "first\nsecond" therefore gets `|2-`, and "first\nsecond\n" gets `|2`, which keeps the one
  // final break.
  const std::vector<Case> cases = {
      {"no", "summary: \"no\"\n"},
      {"On", "summary: \"On\"\n"},
      {"NULL", "summary: \"NULL\"\n"},
      {"123", "summary: \"123\"\n"},
      {"", "summary: \"\"\n"},
      {"plain words", "summary: plain words\n"},
      {"first\nsecond", "summary: |2-\n  first\n  second\n"},
      {"first\nsecond\n", "summary: |2\n  first\n  second\n"},
  };
  for (const Case& c : cases) {
    ArticleFrontmatter r = sample();
    r.summary = c.summary;
    EXPECT_NE(fm::emit_yaml(r).find(c.line), std::string::npos) << fm::emit_yaml(r);
  }
}

TEST(ArticleFrontMatter, ReadsTheFencesAndBodyAsSpecified) {
  struct Case {
    std::string text;
    std::string summary;
    std::string body;
  };
  // For " --- " the indented line continues the plain text above it: YAML folds the break into one
  // blank and drops the trailing one, giving "s ---". In the "kept" case the fence line ends at
  // its own break, one of the next two is removed, and the body is "\nkept\n".
  const std::vector<Case> cases = {
      {"---\nsummary: s\n---\n", "s", ""},                          // fence is the last line
      {"---\nsummary: s\n---", "s", ""},                            // ... without a line feed
      {"---\nsummary: s\n---\nbody right after\n", "s", "body right after\n"},
      {"---\nsummary: s\n---\n\n\nkept\n", "s", "\nkept\n"},       // only one break removed
      {"---\r\nsummary: s\r\n---\r\n\r\nbody\r\n", "s", "body\r\n"},
      {"---\nsummary: s\n---\r\r\n\nb", "s", "b"},                  // any run of CR/LF after the fence
      {"---\nsummary: s\n --- \n---\nb", "s ---", "b"},             // " --- " is no fence
      {"---\nsummary: a\n---\nsummary: b\n---\n", "a", "summary: b\n---\n"},
      {"---\nid: x\n---\n", "", ""},
      {"---\n---\n", "", ""},                                       // empty block
  };
  for (const Case& c : cases) {
    const auto [r, body] = fm::read(c.text);
    EXPECT_EQ(r.summary, c.summary) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
    // The body cut out of the file's own storage is the same.
    const auto [owned_r, owned_body] = fm::read_owned(c.text);
    EXPECT_EQ(owned_r, r) << c.text;
    EXPECT_EQ(owned_body, c.body) << c.text;
  }
  // Keys that are absent leave their fields at the defaults, an empty list and 0 here, instead of
  // causing an error.
  const auto [only_id, body] = fm::read("---\nid: 1-2\n---\n");
  EXPECT_EQ(only_id.id, "1-2");
  EXPECT_TRUE(only_id.tags.empty());
  EXPECT_EQ(only_id.updated, 0);
  // An unknown key is skipped whatever its value, even a nested one.
  EXPECT_EQ(fm::read("---\nunknown: [1, {a: b}]\nid: x\n---\n").first.id, "x");
}

TEST(ArticleFrontMatter, RefusesBadFilesWithTheirMessages) {
  const std::string no_opening =
      "missing opening `---` frontmatter fence; file was not produced by `jx article pull`";
  const std::string no_closing = "missing closing `---` frontmatter fence";
  struct Case {
    std::string text;
    std::string error;
  };
  // The opening fence must be the very first bytes, so an empty line or a byte order mark before
  // it is refused. Duplicate keys are refused even when the key is unknown, as `foo` shows. Types
  // are not converted: a quoted "12" is a string and not a number.
  const std::vector<Case> cases = {
      {"", no_opening},
      {"--", no_opening},
      {"# just markdown\n", no_opening},
      {"\n---\nid: x\n---\n", no_opening},
      {"\xEF\xBB\xBF---\nid: x\n---\n", no_opening},
      {"---\n", no_closing},
      {"---\r\n", no_closing},
      {"---\nid: x\n----\n", no_closing},
      {"---\nid: x\n", no_closing},
      {"---\nsummary: a\nsummary: b\n---\n", "parse YAML frontmatter / duplicate field `summary`"},
      {"---\nfoo: 1\nfoo: 2\n---\n", "parse YAML frontmatter / duplicate field `foo`"},
      {"---\nupdated: soon\n---\n", "parse YAML frontmatter / updated: invalid value: `soon`, expected i64"},
      {"---\nupdated: \"12\"\n---\n", "parse YAML frontmatter / updated: invalid type: string, expected i64"},
      {"---\ntags: docs\n---\n", "parse YAML frontmatter / tags: invalid type: string, expected a sequence"},
      {"---\nsummary: [a]\n---\n", "parse YAML frontmatter / summary: invalid type: sequence, expected a string"},
      {"---\n- a list\n---\n", "parse YAML frontmatter / frontmatter: invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { fm::read(c.text); }), c.error) << c.text;
  }
  // Only the prefix is compared here, because the text after it describes the syntax error in
  // detail.
  EXPECT_NE(error_of([&] { fm::read("---\nsummary: [open\n---\n"); }).find("parse YAML frontmatter / "),
            std::string::npos);
  EXPECT_NE(error_of([&] { fm::read("---\nsummary: " + std::string(5000, '[') + "\n---\n"); })
                .find("parse YAML frontmatter / "),
            std::string::npos)
      << "deep nesting is refused, not a crash";
}

TEST(ArticleFrontMatter, WriteRefusesTextThatIsNotUtf8) {
  ArticleFrontmatter r = sample();
  // The byte 0xFF cannot occur anywhere in valid UTF-8.
  r.summary = "bad \xFF";
  EXPECT_EQ(error_of([&] { fm::write(r, ""); }), "serialize frontmatter / frontmatter text is not valid UTF-8");
}

TEST(ArticleFrontMatter, DigestAndSnapshotOfAnArticle) {
  EXPECT_EQ(fm::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The final line break counts towards the digest, so text must be hashed exactly as it is.
  EXPECT_NE(fm::sha256_hex("a\n"), fm::sha256_hex("a"));
  vexil_client::models::Article a;
  a.id = "1-1";
  a.id_readable = "ABC-A-1";
  a.summary = "S";
  a.content = "a";
  a.updated = 7;
  a.tags = {{"t1", "docs"}, {"t2", "wip"}};
  // The article has neither a project nor a parent yet. Both become empty strings, and the digest
  // below is that of "a", the content without an added line break.
  ArticleFrontmatter r = ArticleFrontmatter::from_article(a);
  EXPECT_EQ(r.project, "");
  EXPECT_EQ(r.parent, "");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"docs", "wip"}));
  EXPECT_EQ(r.content_sha256, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
  // Of the three project values the record takes the middle one, "ABC", neither the id nor the
  // long name.
  a.project = vexil_client::models::ArticleProjectRef{"0-1", "ABC", "Alpha"};
  a.parent_article = vexil_client::models::ArticleRef{"1-0", "ABC-A-0", "Parent"};
  r = ArticleFrontmatter::from_article(a);
  EXPECT_EQ(r.project, "ABC");
  EXPECT_EQ(r.parent, "1-0") << "the parent's database id, not its readable id";
  const std::string text = fm::write(ArticleFrontmatter::from_article(vexil_client::models::Article{}), "");
  EXPECT_NE(text.find("project: \"\"\nparent: \"\"\n"), std::string::npos) << "empty keys are still written";
}

// The sources are tried in order: a non-blank option, kept with its blanks, then the summary of
// the record, then the first usable heading in the body. If none gives a text, resolve_summary
// throws.
TEST(ArticleCreate, SummaryComesFromTheOptionTheFileOrTheFirstHeading) {
  namespace create = jx::commands::article::create;
  ArticleFrontmatter r;
  r.summary = "From file";
  struct Case {
    std::optional<std::string> option;
    const ArticleFrontmatter* record;
    std::string body;
    std::string expected;
  };
  std::string line51(50 * 2, '\n');
  for (std::size_t i = 0; i < line51.size(); i += 2) line51[i] = 'x';
  // In the "Real" case "## Sub" is a deeper level, "#NoSpace" lacks the blank and "# " has no
  // text, so the search goes on to the fourth line. An empty expected value stands for the error.
  const std::vector<Case> cases = {
      {" typed ", &r, "# H", " typed "},
      {"   ", &r, "# H", "From file"},
      {std::nullopt, nullptr, "intro\n  #   Spaced title  \n# Later", "Spaced title"},
      {std::nullopt, nullptr, "## Sub\n#NoSpace\n# \n# Real", "Real"},
      {std::nullopt, nullptr, "\r\n# Crlf title\r\n", "Crlf title"},
      {std::nullopt, nullptr, line51 + "# Too late\n", ""},
      {std::nullopt, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    if (c.expected.empty()) {
      EXPECT_NE(error_of([&] { create::resolve_summary(c.option, c.record, c.body); })
                    .find("article summary is required"),
                std::string::npos);
    } else {
      EXPECT_EQ(create::resolve_summary(c.option, c.record, c.body), c.expected);
    }
  }
}

TEST(ArticlePull, DefaultPathIsTheDisplayIdUnlessItCannotBeAFileName) {
  namespace pull = jx::commands::article::pull;
  EXPECT_EQ(pull::default_out_path("ABC-A-1", "1-1"), "ABC-A-1.md");
  EXPECT_EQ(pull::default_out_path("", "1-1"), "1-1.md");
  // The second id would make a usable name, yet a bad first one is an error and no reason to fall
  // back to it. The length 3 keeps the NUL inside the string, which would otherwise end at "a".
  for (const std::string& bad : std::vector<std::string>{"../x", "a/b", "/abs", "..", ".", std::string("a\0b", 3)}) {
    EXPECT_NE(error_of([&] { pull::default_out_path(bad, "1-1"); }).find("cannot be used as a file name"),
              std::string::npos)
        << bad;
  }
}

}  // namespace
