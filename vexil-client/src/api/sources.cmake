# Source files of the REST operations, listed by the two halves of the operation set.
include(${CMAKE_CURRENT_LIST_DIR}/issue_ops.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/resource_ops.cmake)
