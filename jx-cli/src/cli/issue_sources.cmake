# Source files of the `jx issue` grammar (owned by the issue-grammar work).
target_sources(jx_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/issue.cpp
)
