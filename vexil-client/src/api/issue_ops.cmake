# Projects, issue records, custom fields, work items, users and articles.
target_sources(vexil_client PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/projects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/custom_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/users.cpp
  ${CMAKE_CURRENT_LIST_DIR}/articles.cpp
)
