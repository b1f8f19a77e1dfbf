// Decoding and writing a large issue search answer: 1,000 issues of about 1 KB each, shaped like
// YouTrack's (every object with its `$type`, eight custom fields of the usual kinds).
// Budget: under 25 ms each way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vexil_client/models.hpp"
#include "vexil_client/models_codec.hpp"

namespace {

namespace json = platform::json;
using vexil_client::models::Issue;

// The loop bound for the generated answer. Values cycle with the issue index instead of being
// random, so each run measures the same text.
constexpr int k_issue_count = 1000;

// The name goes in twice, as `name` and as `presentation`. Nothing is escaped for JSON, so the
// arguments must hold no double quote or backslash; the apostrophe in "Won't fix" is fine. Doubled
// braces are fmt's way to write one literal brace.
std::string enum_value(std::string_view type, std::string_view name) {
  return fmt::format(R"({{"$type":"{}","name":"{}","presentation":"{}"}})", type, name, name);
}

// Renders minutes with a day of 8 hours, or 480 minutes. For 720 that gives 1 day, then 240 left
// over, so "1d 4h". Minutes short of a full hour are dropped from the text only: 90 reads "0d 1h"
// while `minutes` stays 90.
std::string period_value(std::int64_t minutes) {
  const std::int64_t days = minutes / (8 * 60);
  const std::int64_t hours = minutes % (8 * 60) / 60;
  return fmt::format(R"({{"$type":"PeriodValue","minutes":{},"presentation":"{}d {}h"}})", minutes, days, hours);
}

// `value` is pasted in as raw JSON, without quotes, so the caller passes a finished object, a
// number or the word null.
std::string custom_field(std::string_view type, std::string_view name, const std::string& value) {
  return fmt::format(R"({{"$type":"{}","name":"{}","value":{}}})", type, name, value);
}

// A search answer as YouTrack sends it: compact, `$type` on every object, member order of its own.
std::string make_search_answer() {
  // The modulus used on each table below must equal its length: 5 for states and priorities, 4 for
  // types and people. Changing a table means changing its modulus too, or entries go unused or the
  // index runs past the end.
  static constexpr std::string_view k_states[] = {"Open", "In Progress", "Fixed", "Verified", "Won't fix"};
  static constexpr std::string_view k_types[] = {"Bug", "Feature", "Task", "Usability Problem"};
  static constexpr std::string_view k_priorities[] = {"Show-stopper", "Critical", "Major", "Normal", "Minor"};
  static constexpr std::string_view k_people[][2] = {
      {"jdoe", "John Doe"}, {"amartin", "Anna Martin"}, {"kowalski", "Piotr Kowalski"}, {"lchen", "Li Chen"}};

  std::string out = "[";
  for (int i = 0; i < k_issue_count; ++i) {
    if (i > 0) {
      out += ',';
    }
    // One hour in milliseconds separates neighbouring issues. The index is widened before the
    // multiplication because 999 * 3'600'000 is about 3.6 billion, more than a 32-bit int holds.
    const std::int64_t created = 1'700'000'000'000 + std::int64_t{i} * 3'600'000;
    const auto& person = k_people[i % 4];
    // Issues 0, 7, 14 and so on have no assignee. The field is still written, with a null value,
    // so decoding meets both shapes.
    const std::string assignee =
        i % 7 == 0 ? "null"
                   : fmt::format(R"({{"$type":"User","login":"{}","fullName":"{}","name":"{}"}})", person[0],
                                 person[1], person[1]);
    // The array order is the order in the output. The due date offset, 14 * 86'400'000, is
    // computed as int and fits at 1,209,600,000; 25 days would overflow.
    const std::string fields[] = {
        custom_field("SingleEnumIssueCustomField", "Priority",
                     enum_value("EnumBundleElement", k_priorities[i % 5])),
        custom_field("SingleEnumIssueCustomField", "Type",
                     enum_value("EnumBundleElement", k_types[i % 4])),
        custom_field("StateIssueCustomField", "State",
                     enum_value("StateBundleElement", k_states[i % 5])),
        custom_field("SingleUserIssueCustomField", "Assignee", assignee),
        custom_field("SingleOwnedIssueCustomField", "Subsystem",
                     i % 3 == 0 ? "null" : enum_value("OwnedBundleElement", "Backend")),
        custom_field("PeriodIssueCustomField", "Estimation", period_value(240 + (i % 9) * 60)),
        custom_field("PeriodIssueCustomField", "Spent time", i % 2 == 0 ? "null" : period_value(90 + i % 300)),
        custom_field("DateIssueCustomField", "Due Date", std::to_string(created + 14 * 86'400'000)),
    };
    // Opens the issue object and ends in a comma, as do the pieces after it, so `customFields`
    // must come last to close the object without a stray comma.
    out += fmt::format(R"({{"$type":"Issue","id":"2-{}","idReadable":"PRJ-{}","summary":"Issue number {}: )"
                       R"(the export drops rows when the filter holds a comma",)",
                       i, i + 1, i + 1);
    // In a raw string \n stays a backslash and an n, which is the JSON escape; a real line break
    // inside a JSON string would be invalid. The row count runs from 10 to 59.
    out += fmt::format(R"("description":"Steps to reproduce:\n1. Open the report for project PRJ.\n)"
                       R"(2. Filter by \"Owner, Team\".\n3. Export as CSV.\n\nExpected {} rows, got fewer.",)",
                       i % 50 + 10);
    // Unresolved issues lack the member altogether instead of carrying null, so the decoder also
    // meets a missing field.
    if (i % 3 == 0) {
      out += fmt::format(R"("resolved":{},)", created + 86'400'000);
    }
    out += R"("customFields":[)";
    for (std::size_t f = 0; f < std::size(fields); ++f) {
      if (f > 0) {
        out += ',';
      }
      out += fields[f];
    }
    out += "]}";
  }
  out += "]";
  return out;
}

// Built on the first call and then shared. The benchmarks call it ahead of their timed loops, so
// generating the text is not measured.
const std::string& search_answer() {
  static const std::string text = make_search_answer();
  return text;
}

void BM_DecodeIssueSearch(benchmark::State& state) {
  const std::string& text = search_answer();
  for (auto _ : state) {
    std::vector<Issue> issues = json::from_text<std::vector<Issue>>(text);
    benchmark::DoNotOptimize(issues.data());
  }
  // Throughput counts input bytes here, and output bytes in the writing benchmark, so the two
  // rates are not directly comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeIssueSearch)->Unit(benchmark::kMillisecond);

// The same answer read into a document first and the records taken from it.
void BM_DecodeIssueSearchViaDocument(benchmark::State& state) {
  const std::string& text = search_answer();
  for (auto _ : state) {
    // Parsing and reading are both timed. The context points at this document, so it has to stay
    // alive while the records are read.
    const json::Document document = json::Document::parse(text);
    std::vector<Issue> issues =
        json::Codec<std::vector<Issue>>::read(document.root(), json::ReadContext{&document});
    benchmark::DoNotOptimize(issues.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeIssueSearchViaDocument)->Unit(benchmark::kMillisecond);

// The floor: the library's own parser building its own tree, with no records taken from it.
void BM_ParseIssueSearchLibraryOnly(benchmark::State& state) {
  const std::string& text = search_answer();
  for (auto _ : state) {
    json::Json value = json::Json::parse(text);
    benchmark::DoNotOptimize(&value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseIssueSearchLibraryOnly)->Unit(benchmark::kMillisecond);

void BM_WriteIssueSearchPretty(benchmark::State& state) {
  // Decoded once outside the loop, so only writing is timed.
  const std::vector<Issue> issues = json::from_text<std::vector<Issue>>(search_answer());
  // Keeps the size of the last text for the counters; the same issues are written in each
  // iteration.
  std::size_t written = 0;
  for (auto _ : state) {
    std::string text = json::to_text(issues, true);
    written = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(written));
  state.counters["output_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_WriteIssueSearchPretty)->Unit(benchmark::kMillisecond);

}  // namespace
