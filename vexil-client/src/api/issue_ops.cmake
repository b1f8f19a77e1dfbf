# Projects, issue records, custom fields, work items, users and articles.
target_sources(vexil_client PRIVATE
)
