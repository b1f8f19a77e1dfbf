# Search and queries, agile boards and sprints, attachments, links, inspection and timeline.
target_sources(vexil_client PRIVATE
)
