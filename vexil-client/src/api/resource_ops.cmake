# Search and queries, agile boards and sprints, attachments, links, inspection and timeline.
target_sources(vexil_client PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attachments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../sprint_resolution.cpp
)
