# Source files of the REST operations (vexil_client::api, query, sprint_resolution).
target_sources(vexil_client PRIVATE
)
