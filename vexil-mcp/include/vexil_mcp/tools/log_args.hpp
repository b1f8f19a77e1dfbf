// The argument summaries of the tool-call log.
//
// Every argument record has one, `std::string log_summary(const Record&)`, declared in the
// record's own namespace beside the record and built with util::Summary. It shows identifiers,
// names, search queries, commands, dates, numbers and attachment file names as values, and free
// texts (summaries, descriptions, comment texts, article contents, attachment contents, file
// paths) at most as has_/from_ presence flags, so the log never carries what users wrote:
//
//   std::string log_summary(const UpdateArticleArgs& args) {
//     util::Summary summary;
//     summary.add("article_id", args.id);
//     summary.flag("has_summary", args.summary.has_value());
//     summary.flag("has_content", args.content.has_value());
//     return summary.finish();  // "article_id=KB-A-1 has_summary=true has_content=false"
//   }
//
// Records with the same fields may share one implementation; a record without fields gives "".
#pragma once

#include <concepts>
#include <string>

namespace vexil_mcp::tools::util {

// An argument record with its summary (found next to the record by argument-dependent lookup).
template <class R>
concept LogArgs = requires(const R& args) {
  { log_summary(args) } -> std::convertible_to<std::string>;
};

}  // namespace vexil_mcp::tools::util
