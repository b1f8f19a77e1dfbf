# Source files of the command handlers (jx::commands).
target_sources(jx_core PRIVATE
)
