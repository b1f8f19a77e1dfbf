# The tool families (one file per family) and their shared helpers (vexil_mcp::tools).
target_sources(vexil_mcp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issue_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issue_attachments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issue_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/projects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/articles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/users.cpp
)
