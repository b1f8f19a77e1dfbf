# Source files of the command-line grammar (jx::cli).
target_sources(jx_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/placeholder.cpp
)
