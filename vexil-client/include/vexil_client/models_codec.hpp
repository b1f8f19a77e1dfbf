// The codecs of the YouTrack records, for the sources that read or write them.
#pragma once

#include <vector>

#include "platform/json_codec.hpp"
#include "vexil_client/models.hpp"

// The codecs are compiled once, in models.cpp. Measured at -O2: a file reading and writing every
// record compiled in ~17 s without these declarations and ~7 s with them (~5 s of either is the
// JSON header itself).
namespace platform::json {
// Tells a source that includes this header to use codec instantiations from elsewhere in the
// program instead of generating its own. Each record is declared twice, alone and as a vector,
// because the two are separate specializations and declaring one does not cover the other. A
// declaration here is a promise: the program must hold one matching explicit instantiation
// definition, or a source that uses the codec can fail to link. So a record is added or removed
// here and in the defining source together. The block sits inside platform::json because an
// explicit instantiation must be declared in a namespace enclosing its template.
extern template struct Codec<vexil_client::models::User>;
extern template struct Codec<std::vector<vexil_client::models::User>>;
extern template struct Codec<vexil_client::models::Author>;
extern template struct Codec<std::vector<vexil_client::models::Author>>;
extern template struct Codec<vexil_client::models::CustomField>;
extern template struct Codec<std::vector<vexil_client::models::CustomField>>;
extern template struct Codec<vexil_client::models::BundleValue>;
extern template struct Codec<std::vector<vexil_client::models::BundleValue>>;
// The sprint calls use both shapes: creating or updating one reads back a single Sprint, while the
// sprints of an issue are read as a whole vector in one reply.
extern template struct Codec<vexil_client::models::Sprint>;
extern template struct Codec<std::vector<vexil_client::models::Sprint>>;
extern template struct Codec<vexil_client::models::Issue>;
extern template struct Codec<std::vector<vexil_client::models::Issue>>;
extern template struct Codec<vexil_client::models::AgileBoard>;
extern template struct Codec<std::vector<vexil_client::models::AgileBoard>>;
extern template struct Codec<vexil_client::models::Project>;
extern template struct Codec<std::vector<vexil_client::models::Project>>;
extern template struct Codec<vexil_client::models::ArticleRef>;
extern template struct Codec<std::vector<vexil_client::models::ArticleRef>>;
extern template struct Codec<vexil_client::models::ArticleProjectRef>;
extern template struct Codec<std::vector<vexil_client::models::ArticleProjectRef>>;
extern template struct Codec<vexil_client::models::ArticleTag>;
extern template struct Codec<std::vector<vexil_client::models::ArticleTag>>;
// The single form serves the replies to getting, creating and updating an article; the vector form
// serves a listing limited by a count.
extern template struct Codec<vexil_client::models::Article>;
extern template struct Codec<std::vector<vexil_client::models::Article>>;
extern template struct Codec<vexil_client::models::IssueComment>;
extern template struct Codec<std::vector<vexil_client::models::IssueComment>>;
extern template struct Codec<vexil_client::models::WorkDuration>;
extern template struct Codec<std::vector<vexil_client::models::WorkDuration>>;
extern template struct Codec<vexil_client::models::WorkItem>;
extern template struct Codec<std::vector<vexil_client::models::WorkItem>>;
extern template struct Codec<vexil_client::models::WorkItemFull>;
extern template struct Codec<std::vector<vexil_client::models::WorkItemFull>>;
extern template struct Codec<vexil_client::models::Attachment>;
// Uploading reads this vector form too, since the reply to an upload is a list of attachments even
// when one file was sent.
extern template struct Codec<std::vector<vexil_client::models::Attachment>>;
extern template struct Codec<vexil_client::models::IssueLinkType>;
extern template struct Codec<std::vector<vexil_client::models::IssueLinkType>>;
extern template struct Codec<vexil_client::models::IssueLink>;
extern template struct Codec<std::vector<vexil_client::models::IssueLink>>;
extern template struct Codec<vexil_client::models::IssueLinkSummary>;
extern template struct Codec<std::vector<vexil_client::models::IssueLinkSummary>>;
extern template struct Codec<vexil_client::models::ActivityCategory>;
extern template struct Codec<std::vector<vexil_client::models::ActivityCategory>>;
extern template struct Codec<vexil_client::models::ActivityCustomFieldRef>;
extern template struct Codec<std::vector<vexil_client::models::ActivityCustomFieldRef>>;
extern template struct Codec<vexil_client::models::ActivityField>;
extern template struct Codec<std::vector<vexil_client::models::ActivityField>>;
extern template struct Codec<vexil_client::models::Activity>;
extern template struct Codec<std::vector<vexil_client::models::Activity>>;
extern template struct Codec<vexil_client::models::VcsServer>;
extern template struct Codec<std::vector<vexil_client::models::VcsServer>>;
// A pair left out of this list still compiles, because the template is then instantiated
// implicitly in the source that uses it; the cost is build time, not behaviour.
extern template struct Codec<vexil_client::models::VcsProcessor>;
extern template struct Codec<std::vector<vexil_client::models::VcsProcessor>>;
}  // namespace platform::json
