# The tool families (one file per family) and their shared helpers (vexil_mcp::tools).
target_sources(vexil_mcp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending.cpp
)
