# Source files of the command handlers (jx::commands).
target_sources(jx_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../presentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tracing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/logout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/shared.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/use.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth/verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board/list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/completions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config/set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config/show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config/view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/stdio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user/list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user/me.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user/show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user/user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version/check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plain_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version/shared.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version/show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version/update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version/version.cpp
)
# SHA-256 of self-update downloads; libcurl loads libcrypto anyway, so it costs no start-up time.
target_link_libraries(jx_core PRIVATE OpenSSL::Crypto)
